/*
 * Turns an error into text in two forms: the kind's code name with its text quoted, or a phrase in
 * words. Both pass the text through Text::escapeControls.
 */
#include "instance/InstanceError.hpp"

#include "Platform/Text.hpp"

// Has to agree with the factories that take a text: shown() drops the text of a kind not listed
// here.
bool InstanceError::hasText() const {
    switch (kind) {
    case Kind::noKey:
    case Kind::keyFile:
    case Kind::unreachable:
    case Kind::malformed:
    case Kind::refused:
    case Kind::listen: return true;
    default: return false;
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
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return "unknown";
}

std::string InstanceError::quoted(std::string_view raw) { return "\"" + Text::escapeControls(raw, '"') + "\""; }

std::string InstanceError::shown() const {
    std::string out(kindName(kind));
    // The kind decides, not the text, so a refusal without a reason shows as refused("").
    if (hasText()) out += "(" + quoted(text) + ")";
    return out;
}

std::string InstanceError::message() const {
    using K = InstanceError::Kind;
    const std::string said = Text::escapeControls(text);
    switch (kind) {
    case K::noKey: return "no key at " + said;
    case K::keyFile: return said;
    case K::unreachable: return "out of reach: " + said;
    case K::malformed: return "unreadable data: " + said;
    // A refusal may come without a reason, and then the colon is left out too.
    case K::refused: return said.empty() ? "refused" : "refused: " + said;
    case K::listen: return "cannot listen: " + said;
    case K::invalidKey: return "not a Lumivane key";
    case K::wrongKey: return "it holds another key";
    case K::timeout: return "timed out";
    case K::closed: return "the connection ended";
    case K::unsupportedVersion: return "it speaks another version of the protocol";
    }
    return said;
}
