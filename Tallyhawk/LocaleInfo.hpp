#pragma once
// The user's locale and time zone as signals report them, read when each signal is built.
#include <string>
#include <string_view>

struct LocaleInfo {
    /// Such as "de_DE".
    std::string identifier;
    /// Such as "de", or "unknown".
    std::string language;
    /// Such as "DE", or "unknown".
    std::string countryCode;
    bool operator==(const LocaleInfo&) const = default;

    /// From a POSIX locale value such as "de_DE.UTF-8@euro"; "C", "POSIX" and an empty
    /// value are ICU's "en_US_POSIX".
    static LocaleInfo fromPosix(std::string_view value);
    /// The messages locale: LC_ALL, else LC_MESSAGES, else LANG, the first that is set.
    static LocaleInfo current();
    /// The host's time zone identifier, such as "Europe/Berlin".
    static std::string timeZoneIdentifier();
};
