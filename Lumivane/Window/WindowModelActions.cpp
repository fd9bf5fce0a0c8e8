#include "Window/WindowModel.hpp"

#include "Instances/InstanceAttachment.hpp"

void WindowModel::goHome() {}

void WindowModel::openNewWindow() {}

void WindowModel::togglePause() {}

void WindowModel::clearWindow() {}

void WindowModel::toggleInspector() {}

void WindowModel::switchSource(const SourceRef&) {}

void WindowModel::openInstance(const InstanceAttachment&) {}

void WindowModel::scheduleSearchApply() {}

void WindowModel::applySearchNow() {}

void WindowModel::pivotSearch(const std::string&, bool) {}

void WindowModel::startLiveCapture() {}

void WindowModel::startLive(const LiveSourceSpec&) {}

void WindowModel::captureDevice(const SourceRef&) {}

void WindowModel::captureEnded() {}

void WindowModel::openFilePanel() {}

void WindowModel::autoConnectAndroid() {}
