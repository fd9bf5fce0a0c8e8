/*
 * Forwards the app's static calls to one shared client, or does nothing when the build has no
 * usable ingestion address. Each operation fetches the client through shared(), so whichever call
 * comes first creates it. The operations that return a future give one that is already fulfilled
 * when there is no client, so a caller that waits is not held up.
 */
#include "Tallyhawk/Tallyhawk.hpp"

#include "Tallyhawk/TallyhawkClient.hpp"
#include "Tallyhawk/TallyhawkTransport.hpp"

namespace {

// Made on first use and kept to the end of the process: its worker may still be writing
// while static objects are torn down at exit.
TallyhawkClient* shared() {
    // The language runs this initialiser once even when several threads arrive together, and a
    // null result is kept as well, so the address is not checked again here.
    static TallyhawkClient* client = Tallyhawk::available() ? new TallyhawkClient(TallyhawkClient::Settings::standard())
                                                            : nullptr;
    return client;
}

}  // namespace

bool Tallyhawk::available() { return TallyhawkTransport::isUsableIngestURL(TallyhawkTransport::defaultIngestURL()); }

void Tallyhawk::configure(const std::string& appId, const std::string& ingestionKey, const TallyhawkOptions& options) {
    if (auto* client = shared()) client->configure(appId, ingestionKey, options);
}

void Tallyhawk::signal(const std::string& type, const std::optional<Metadata>& metadata) {
    if (auto* client = shared()) client->signal(type, std::nullopt, metadata);
}

void Tallyhawk::screen(const std::string& screenName) {
    if (auto* client = shared()) client->signal("screen_view", screenName, std::nullopt);
}

void Tallyhawk::trackConfig(const Metadata& configuration) {
    if (auto* client = shared()) client->trackConfig(configuration);
}

std::future<void> Tallyhawk::error(const std::string& name, const std::optional<Metadata>& metadata) {
    if (auto* client = shared()) return client->error(name, metadata);
    return TallyhawkClient::ready();
}

std::future<void> Tallyhawk::critical(const std::string& type, const std::optional<Metadata>& metadata) {
    if (auto* client = shared()) return client->critical(type, std::nullopt, metadata);
    return TallyhawkClient::ready();
}

void Tallyhawk::setTrackingEnabled(bool enabled) {
    if (auto* client = shared()) client->setTrackingEnabled(enabled);
}

bool Tallyhawk::isTrackingEnabled() {
    auto* client = shared();
    // The null test comes first, so that no client reads as tracking off.
    return client && client->isTrackingEnabled();
}
