#include "Instances/InstanceDirectory.hpp"

#include "Instances/InstanceLogText.hpp"


std::string_view caseName(InstanceDirectory::OwnKey value) {
    switch (value) {
    case InstanceDirectory::OwnKey::present: return "present";
    case InstanceDirectory::OwnKey::missing: return "missing";
    case InstanceDirectory::OwnKey::unreadable: return "unreadable";
    }
    return "present";
}

std::string_view caseName(InstanceDirectory::Search value) {
    switch (value) {
    case InstanceDirectory::Search::off: return "off";
    case InstanceDirectory::Search::looking: return "looking";
    case InstanceDirectory::Search::running: return "running";
    case InstanceDirectory::Search::notPermitted: return "notPermitted";
    }
    return "off";
}

std::string_view caseName(InstanceDirectory::Link::Kind value) {
    using Kind = InstanceDirectory::Link::Kind;
    switch (value) {
    case Kind::unreachable: return "unreachable";
    case Kind::silent: return "silent";
    case Kind::connecting: return "connecting";
    case Kind::connected: return "connected";
    case Kind::locked: return "locked";
    case Kind::incompatible: return "incompatible";
    case Kind::quit: return "quit";
    }
    return "connecting";
}

std::string InstanceDirectory::Link::shown() const {
    std::string out(caseName(kind));
    if (kind == Kind::unreachable) out += "(" + InstanceLogText::quoted(text) + ")";
    if (kind == Kind::silent) out += "(since: " + InstanceLogText::date(since) + ")";
    return out;
}
