#include "Window/RetireLater.hpp"

#include <QCoreApplication>
#include <QTimer>

void retireLater(std::shared_ptr<QObject> object) {
    if (!object) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [object = std::move(object)] {});
}
