#pragma once
// The plain values a main window's title, toolbar, source bar and status bar are drawn from, read
// off its model; the bars themselves only format them.
#include <QString>

#include "Window/SourceBar.hpp"
#include "Window/StatusBarContent.hpp"
#include "Window/WindowToolbar.hpp"

class WindowModel;

namespace WindowBars {

/// "Lumivane", or what the window shows and " — Lumivane": the file's name, "this computer"
/// or the device captured, the server's address, the followed instance's name.
QString titleFor(const WindowModel& model);

ToolbarInputs toolbarInputs(const WindowModel& model);
SourceBarInputs sourceBarInputs(const WindowModel& model);
StatusBarInputs statusBarInputs(const WindowModel& model);

}  // namespace WindowBars
