#pragma once
// The byte cap of a capture's store, from the user's storage setting: attached instance windows
// and device captures share it.
#include <cstdint>

class Settings;

/// "lumivane.storage.maxSizeGB" in gigabytes of 1000000000 bytes. Missing, or not readable as a
/// number: 10 GB. Not above 0 (or not a number at all, NaN): 0, no cap. Beyond what a signed
/// 64-bit count holds (infinity included): INT64_MAX, the largest cap there is.
int64_t storageLimitBytes(const Settings& settings);
/// The setting in gigabytes as the rule above reads it: 10 when missing or unreadable.
double storageLimitGigabytes(const Settings& settings);
/// The byte cap of `gigabytes` by the same rule.
int64_t storageLimitBytes(double gigabytes);
