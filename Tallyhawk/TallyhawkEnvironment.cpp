/*
 * Maps each environment to its text and back, the way back by comparing against rawValue.
 */
#include "Tallyhawk/TallyhawkEnvironment.hpp"

std::string_view rawValue(TallyhawkEnvironment environment) {
    switch (environment) {
    case TallyhawkEnvironment::production: return "production";
    case TallyhawkEnvironment::beta: return "beta";
    case TallyhawkEnvironment::debug: return "debug";
    }
    return "production";
}

std::optional<TallyhawkEnvironment> tallyhawkEnvironmentFromRaw(std::string_view raw) {
    // The match is exact, so "Beta" finds nothing; a new environment must join this list too.
    for (auto e : {TallyhawkEnvironment::production, TallyhawkEnvironment::beta, TallyhawkEnvironment::debug})
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}
