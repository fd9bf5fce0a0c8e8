#pragma once
// Delivers a batch to the statistics service: one HTTPS POST of newline-separated JSON, the
// ingestion key as bearer token. Requests run on the owner's Https::Session.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Https.hpp"
#include "Tallyhawk/SignalTransport.hpp"
#include "Tallyhawk/TallyhawkOptions.hpp"

class TallyhawkTransport : public SignalTransport {
public:
    TallyhawkTransport(std::string ingestURL, std::string ingestionKey, TallyhawkOptions options,
                       Https::Session& session)
        : ingestURL(std::move(ingestURL)), ingestionKey(std::move(ingestionKey)), options(options), session_(session) {}

    void send(const std::string& appId, const std::vector<Signal>& signals, Done done) override;

    /// The build's ingestion address (LUMIVANE_TALLYHAWK_URL); empty when the build has none.
    static const std::string& defaultIngestURL();
    /// An https address of a host (a port may follow), with no user, path, query or fragment.
    static bool isUsableIngestURL(std::string_view url);

    /// One compact JSON line per signal with "app_id" added, joined by single line feeds, no
    /// line feed at the end. No value when a signal cannot be encoded.
    static std::optional<std::string> body(const std::string& appId, const std::vector<Signal>& signals);
    static SendOutcome outcome(const Https::Result& result);
    /// The request for `body` as it goes out.
    Https::Request request(std::string body) const;

    std::string ingestURL;  // used as it is, nothing appended
    std::string ingestionKey;
    TallyhawkOptions options;
    std::chrono::milliseconds timeout{10'000};
    /// Tests only: the authority the loopback server's certificate comes from.
    std::string caFile;

private:
    Https::Session& session_;
};
