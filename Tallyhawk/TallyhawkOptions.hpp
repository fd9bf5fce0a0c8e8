#pragma once
// The client's configuration that the app passes at launch.
#include <optional>

#include "Tallyhawk/TallyhawkEnvironment.hpp"

struct TallyhawkOptions {
    TallyhawkEnvironment environment = TallyhawkEnvironment::production;

    /// A given environment is used; without one, production (a Linux build has no store
    /// receipt that could mark it as a beta).
    explicit TallyhawkOptions(std::optional<TallyhawkEnvironment> environment = std::nullopt)
        : environment(environment.value_or(TallyhawkEnvironment::production)) {}

    /// true gives debug, false production; without a value, as the constructor without one.
    static TallyhawkOptions forDebug(std::optional<bool> isDebug) {
        if (!isDebug) return TallyhawkOptions();
        return TallyhawkOptions(*isDebug ? TallyhawkEnvironment::debug : TallyhawkEnvironment::production);
    }

    bool operator==(const TallyhawkOptions&) const = default;
};
