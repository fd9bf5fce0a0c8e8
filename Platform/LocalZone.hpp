#pragma once
// The local time zone as the C library applies it (TZ, else /etc/localtime), named for people:
// texts that say in which zone a time without a zone of its own was read.
#include <string>

namespace LocalZone {

/// The zone's name: the TZ variable's value when set, else the name /etc/localtime links to
/// (as "Europe/Berlin"), else "UTC" when neither says anything.
std::string name();

/// The zone's offset from UTC at `at` (seconds since 1970), as "UTC+09:00" or "UTC-03:30".
std::string offsetAt(double at);

/// The local year of `at`.
int yearAt(double at);

}  // namespace LocalZone
