#pragma once
// What a window lets go of (a source, a picker, a store) may still be running the signal that
// led to letting it go: it is deleted on a later turn of the event loop instead.
#include <memory>

#include <QObject>

/// Deletes `object` (its last owner here) on a later turn of the event loop; nothing for none.
void retireLater(std::shared_ptr<QObject> object);
