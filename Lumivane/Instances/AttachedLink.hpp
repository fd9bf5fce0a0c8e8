#pragma once
// The connection state of a window that follows an instance's log, as its header shows it.
#include <string>
#include <utility>

struct AttachedLink {
    enum class Kind { reconnecting, gone, failed, connecting, waiting, loading, live, paused };
    Kind kind = Kind::connecting;
    /// When the trouble began (reconnecting, gone), seconds since 1970.
    double since = 0;
    /// What the user is told (failed).
    std::string text;

    static AttachedLink reconnecting(double since) { return {Kind::reconnecting, since, {}}; }
    static AttachedLink gone(double since) { return {Kind::gone, since, {}}; }
    static AttachedLink failed(std::string text) { return {Kind::failed, 0, std::move(text)}; }
    static AttachedLink connecting() { return {Kind::connecting, 0, {}}; }
    static AttachedLink waiting() { return {Kind::waiting, 0, {}}; }
    static AttachedLink loading() { return {Kind::loading, 0, {}}; }
    static AttachedLink live() { return {Kind::live, 0, {}}; }
    static AttachedLink paused() { return {Kind::paused, 0, {}}; }
    bool operator==(const AttachedLink&) const = default;
};
