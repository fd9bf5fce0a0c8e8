#pragma once
// The one error type of the instance protocol: the key file, connections, frames, requests.
#include <string>
#include <string_view>

struct InstanceError {
    enum class Kind {
        noKey,               ///< no key could be read; text: the key file's path
        keyFile,             ///< the key file cannot be created or written; text: what failed
        unreachable,         ///< the instance is out of reach; text: why
        malformed,           ///< a frame or message is unreadable; text: what was wrong
        refused,             ///< the instance refused a request; text: its reason
        listen,              ///< an instance cannot listen; text: why
        invalidKey,          ///< a key text (typed or read from a file) is not a key
        wrongKey,            ///< the peer holds another key
        timeout,             ///< no answer in time
        closed,              ///< the connection ended
        unsupportedVersion,  ///< the peer speaks another protocol version
    };

    Kind kind;
    /// Only the first six kinds carry a text; it is empty for the others.
    std::string text;

    bool operator==(const InstanceError&) const = default;

    static InstanceError noKey(std::string path) { return {Kind::noKey, std::move(path)}; }
    static InstanceError keyFile(std::string what) { return {Kind::keyFile, std::move(what)}; }
    static InstanceError unreachable(std::string why) { return {Kind::unreachable, std::move(why)}; }
    static InstanceError malformed(std::string what) { return {Kind::malformed, std::move(what)}; }
    static InstanceError refused(std::string reason) { return {Kind::refused, std::move(reason)}; }
    static InstanceError listen(std::string why) { return {Kind::listen, std::move(why)}; }
    static InstanceError invalidKey() { return {Kind::invalidKey, {}}; }
    static InstanceError wrongKey() { return {Kind::wrongKey, {}}; }
    static InstanceError timeout() { return {Kind::timeout, {}}; }
    static InstanceError closed() { return {Kind::closed, {}}; }
    static InstanceError unsupportedVersion() { return {Kind::unsupportedVersion, {}}; }

    /// True for the kinds that carry a text.
    bool hasText() const;

    /// How log lines show the error: the kind's name, and for a kind with a text that text as a
    /// quoted string in parentheses (quotes, backslashes and control characters escaped), for
    /// example `noKey("/home/a/.local/share/Lumivane/instance.key")` or `timeout`.
    std::string shown() const;

    /// How a message for a user says the error: in words, without the kind's name in code. A
    /// kind with a text leads with it ("no key at /home/a/.local/share/Lumivane/instance.key",
    /// "out of reach: Connection refused"), the others are a phrase ("timed out"); control
    /// characters in the text are escaped, so none reaches a terminal.
    std::string message() const;

    /// `raw` between double quotes, with quotes, backslashes and control characters escaped
    /// (Text::escapeControls: "\"", "\\", "\n", "\r", "\t", "\0", "\u{1B}"): how shown() writes an
    /// error's text, and how log lines write any text from outside, so neither can end a field
    /// or a line early.
    static std::string quoted(std::string_view raw);
};

/// The kind's name as written in code ("noKey", "wrongKey", ...).
std::string_view kindName(InstanceError::Kind kind);
