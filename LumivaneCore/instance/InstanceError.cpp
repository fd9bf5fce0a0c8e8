#include "instance/InstanceError.hpp"

#include <fmt/format.h>

bool InstanceError::hasText() const {
    switch (kind) {
        case Kind::noKey:
        case Kind::keyFile:
        case Kind::unreachable:
        case Kind::malformed:
        case Kind::refused:
        case Kind::listen:
            return true;
        default:
            return false;
    }
}

std::string_view kindName(InstanceError::Kind kind) {
    using K = InstanceError::Kind;
    switch (kind) {
        case K::noKey: return "noKey";
        case K::keyFile: return "keyFile";
        case K::unreachable: return "unreachable";
        case K::malformed: return "malformed";
        case K::refused: return "refused";
        case K::listen: return "listen";
        case K::invalidKey: return "invalidKey";
        case K::wrongKey: return "wrongKey";
        case K::timeout: return "timeout";
        case K::closed: return "closed";
        case K::unsupportedVersion: return "unsupportedVersion";
    }
    return "unknown";
}

std::string InstanceError::quoted(std::string_view raw) {
    std::string out = "\"";
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:X}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

std::string InstanceError::shown() const {
    std::string out(kindName(kind));
    if (hasText()) out += "(" + quoted(text) + ")";
    return out;
}
