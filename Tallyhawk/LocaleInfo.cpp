/*
 * Derives locale names from the environment through ICU, and the time zone from the host, with a
 * fallback text wherever ICU has no answer.
 */
#include "Tallyhawk/LocaleInfo.hpp"

#include <cstdlib>
#include <memory>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Platform/Text.hpp"

LocaleInfo LocaleInfo::fromPosix(std::string_view value) {
    // "de_DE.UTF-8@euro" is cut at the dot to "de_DE"; without a dot or "@" the whole value stays.
    std::string name(value.substr(0, value.find_first_of(".@")));
    if (name.empty() || name == "C" || name == "POSIX") name = "en_US_POSIX";
    const icu::Locale locale(Text::repairUtf8(name).c_str());
    LocaleInfo info;
    info.identifier = locale.isBogus() ? name : locale.getName();
    // ICU gives an empty text for a missing part, so "de" alone has the country "unknown".
    info.language = !locale.isBogus() && *locale.getLanguage() ? locale.getLanguage() : "unknown";
    info.countryCode = !locale.isBogus() && *locale.getCountry() ? locale.getCountry() : "unknown";
    return info;
}

// A variable set to an empty text counts as unset, and the next one is tried.
LocaleInfo LocaleInfo::current() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return fromPosix(value);
    return fromPosix("");
}

std::string LocaleInfo::timeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return "Etc/Unknown";
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}
