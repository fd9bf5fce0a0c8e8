#pragma once
// Wall-clock time as rows carry it: seconds since 1970 (UTC), with the fraction of a second.
// Decoders and importers that date a row by "now" are handed a WallClock, so suites can pin it.
#include <chrono>
#include <functional>

/// A moment on the wall clock, in seconds since 1970 (UTC).
using WallSeconds = double;
/// Where a decoder or importer asks for the time; an empty one means wallNow().
using WallClock = std::function<WallSeconds()>;

/// The wall clock's time now.
inline WallSeconds wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
