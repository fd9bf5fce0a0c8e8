/*
 * Turns a batch of signals into one HTTP request and the response into a SendOutcome. send encodes
 * the batch with body, wraps it with request and starts it on the session, whose callback maps the
 * result through outcome. A batch that cannot be encoded also passes through the session, so done
 * is reached by a session callback either way.
 */
#include "Tallyhawk/TallyhawkTransport.hpp"

#include <memory>

#include <curl/curl.h>

#ifndef TALLYHAWK_INGEST_URL
#error "TALLYHAWK_INGEST_URL must be defined by the build"
#endif

const std::string& TallyhawkTransport::defaultIngestURL() {
    static const std::string url = TALLYHAWK_INGEST_URL;
    return url;
}

bool TallyhawkTransport::isUsableIngestURL(std::string_view url) {
    if (url.empty()) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        // An absent part makes curl_url_get fail; the checks below read that as no user, query and
        // so on.
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string text = value;
        curl_free(value);
        return text;
    };
    // libcurl may report "/" for an address without a path, so "/" counts as none.
    const auto path = part(CURLUPART_PATH);
    return part(CURLUPART_SCHEME) == "https" && part(CURLUPART_HOST).value_or("").size() > 0 && !part(CURLUPART_USER) &&
           !part(CURLUPART_PASSWORD) && !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT) &&
           (!path || *path == "/" || path->empty());
}

std::optional<std::string> TallyhawkTransport::body(const std::string& appId, const std::vector<Signal>& signals) {
    std::string text;
    for (size_t i = 0; i < signals.size(); ++i) {
        Json::Value line = signals[i].toJson();
        line["app_id"] = appId;
        // dump throws on invalid UTF-8, and one such signal gives up the whole batch.
        try {
            if (i > 0) text += '\n';
            text += line.dump();
        } catch (const Json::Value::exception&) {
            return std::nullopt;  // text that is not UTF-8
        }
    }
    return text;
}

SendOutcome TallyhawkTransport::outcome(const Https::Result& result) {
    if (!result) return SendOutcome::networkError;
    const int status = result->status;
    if (status >= 200 && status <= 299) return SendOutcome::sent;
    // For example, 429 is rejected, while 404 and 500 both fall through to serverError.
    if (status == 429 || status == 402 || status == 401 || status == 403) return SendOutcome::rejected;
    return SendOutcome::serverError;
}

Https::Request TallyhawkTransport::request(std::string body) const {
    Https::Request r;
    r.method = "POST";
    r.url = ingestURL;
    r.headers = {
        {"Content-Type", "application/x-ndjson"},
        {"Authorization", "Bearer " + ingestionKey},
        {"X-Tallyhawk-Environment", std::string(rawValue(options.environment))},
        {"X-Tallyhawk-Dev", options.environment == TallyhawkEnvironment::debug ? "true" : "false"},
    };
    r.body = std::move(body);
    r.timeout = timeout;
    r.caFile = caFile;
    return r;
}

void TallyhawkTransport::send(const std::string& appId, const std::vector<Signal>& signals, Done done) {
    auto text = body(appId, signals);
    if (!text) {
        // Nothing goes out; the outcome still comes later, as the interface promises.
        Https::Request refused;
        refused.url = "invalid:";
        // The result is ignored: outcome would call a missing response networkError, but the batch
        // itself is at fault here.
        session_.start(refused, [done = std::move(done)](Https::Result) { done(SendOutcome::serverError); });
        return;
    }
    // The callback holds done but not this, since outcome is static, so it does not touch the
    // transport when it runs.
    session_.start(request(std::move(*text)),
                   [done = std::move(done)](Https::Result result) { done(outcome(result)); });
}
