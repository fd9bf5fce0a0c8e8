#pragma once
// The app's one directory of instances: every instance the search found or an address names,
// one entry and one line (a connection of the directory's own) per origin.
#include <optional>
#include <string>
#include <string_view>

#include "Instances/InstanceOrigin.hpp"
#include "instance/InstanceStatus.hpp"

class InstanceDirectory {
public:
    /// State of the directory's connection to one instance.
    struct Link {
        enum class Kind {
            unreachable,   ///< never gave a status and the last attempt failed; `text` says why
            silent,        ///< gave a status before, no answer since `since`
            connecting,    ///< listed, no answer yet
            connected,     ///< the last status request succeeded
            locked,        ///< none of the keys held opens the instance
            incompatible,  ///< turned the connection down or speaks another version; no more tries
            quit,          ///< confirmed a quit request
        };
        Kind kind = Kind::connecting;
        /// `unreachable`: why.
        std::string text;
        /// `silent`: seconds since 1970 of the first unanswered moment.
        double since = 0;

        bool operator==(const Link&) const = default;

        static Link unreachable(std::string why) { return {Kind::unreachable, std::move(why), 0}; }
        static Link silent(double since) { return {Kind::silent, {}, since}; }
        static Link connecting() { return {Kind::connecting, {}, 0}; }
        static Link connected() { return {Kind::connected, {}, 0}; }
        static Link locked() { return {Kind::locked, {}, 0}; }
        static Link incompatible() { return {Kind::incompatible, {}, 0}; }
        static Link quit() { return {Kind::quit, {}, 0}; }

        /// For log lines: the case name, `unreachable("why")` with the text quoted and escaped,
        /// `silent(since: 2026-12-16 16:08:40 +0000)`.
        std::string shown() const;
    };

    /// One listed instance.
    struct Entry {
        /// How the instance was found; unique among the entries.
        InstanceOrigin id;
        Link link = Link::connecting();
        /// The last status reported (or returned by a stopped capture); none until the first.
        std::optional<InstanceStatus> status;
        /// The key that opened the instance is this computer's own key.
        bool thisMac = true;
        /// A stop-capture or quit request is on its way.
        bool busy = false;
        /// Why the last such request failed; cleared when the next one starts.
        std::optional<std::string> problem;

        bool operator==(const Entry&) const = default;
    };

    /// What the last read of this computer's key file found.
    enum class OwnKey { present, missing, unreadable };
    /// State of the DNS-SD search.
    enum class Search { off, looking, running, notPermitted };
};

std::string_view caseName(InstanceDirectory::OwnKey value);
std::string_view caseName(InstanceDirectory::Search value);
std::string_view caseName(InstanceDirectory::Link::Kind value);
