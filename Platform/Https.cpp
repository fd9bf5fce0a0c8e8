/*
 * Runs HTTPS requests on one curl multi handle per Session and reports each result through its
 * completion. start checks a request, sets up an easy handle and hands it over; wait polls, lets
 * curl work, takes ended transfers out and then calls their completions on its own thread.
 * Requests that fail before curl takes them are parked in `refused` for the next wait, so start
 * never calls a completion itself. Nothing moves unless wait is called repeatedly, as send does
 * with a session of its own.
 */
#include "Platform/Https.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <sys/socket.h>

#include <curl/curl.h>

#include "Platform/Text.hpp"

namespace Https {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line break inside a method or header would end its line and turn the rest into further header
// lines.
bool breaksTheRequest(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::optional<Error> invalid(const Request& request) {
    if (!Text::asciiLower(request.url).starts_with("https://"))
        return Error{Error::Kind::invalidRequest,
                     "Only https addresses are allowed; '" + request.url + "' is not one."};
    if (request.method.empty() || breaksTheRequest(request.method))
        return Error{Error::Kind::invalidRequest, "The request method is not valid."};
    for (const auto& [name, value] : request.headers)
        if (name.empty() || breaksTheRequest(name) || breaksTheRequest(value) || name.find(':') != std::string::npos)
            return Error{Error::Kind::invalidRequest,
                         "The request header '" + Text::repairUtf8(name) + "' is not valid."};
    return std::nullopt;
}

// curl holds plain pointers to the body, errorText and the Transfer itself, so a Transfer must
// stay at one address until its easy handle is finished.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Request request;  // owns the body and URL while curl reads them
    std::string received;
    bool overflowed = false;
    Session::Completion done;
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        // An easy handle that was added to the multi handle must have been removed before this
        // runs; wait and ~Session both see to that.
        if (easy) curl_easy_cleanup(easy);
    }
};

size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const size_t limit = transfer->request.maxResponseBytes;
    if (limit == 0) return bytes;  // read and dropped
    // With a limit of 10 and 8 bytes held, 2 more still fit; 3 more set the flag, and none of that
    // piece is kept.
    if (transfer->received.size() + bytes > limit) {
        transfer->overflowed = true;
        return 0;  // curl ends the transfer with a write error
    }
    transfer->received.append(data, bytes);
    return bytes;
}

Result outcome(Transfer& transfer, CURLcode code) {
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // curl leaves the status at 0 when it received no response code.
        if (status < 100 || status > 999)
            return std::unexpected(Error{Error::Kind::network, "The server's answer was not an HTTP response."});
        return Response{static_cast<int>(status), std::move(transfer.received)};
    }
    std::string text = transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(code);
    // Tested before the code, because curl itself reports an overflow only as a write error.
    if (transfer.overflowed)
        return std::unexpected(Error{Error::Kind::tooLarge, "The server's answer is larger than " +
                                                                std::to_string(transfer.request.maxResponseBytes) +
                                                                " bytes."});
    if (code == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(Error{Error::Kind::timeout, "The server did not answer in time: " + text + "."});
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)
        return std::unexpected(Error{Error::Kind::invalidRequest, "The address cannot be used: " + text + "."});
    return std::unexpected(Error{Error::Kind::network, "The request failed: " + text + "."});
}

curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
    // Setting the flag in the socket call leaves no moment in which a child started by another
    // thread could inherit the socket.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void openSocketsCloseOnExec(void* easy) { curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExec); }

struct Session::State {
    CURLM* multi = nullptr;
    // Keyed by the easy handle, which is what curl's end messages carry.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    // Requests refused before they reached curl; completed in the next wait().
    std::vector<std::pair<Completion, Error>> refused;
};

Session::Session() : state_(std::make_unique<State>()) {
    initialiseCurlOnce();
    state_->multi = curl_multi_init();
}

Session::~Session() {
    // curl wants easy handles taken out before either side is cleaned up. Completions still
    // outstanding are dropped without being called.
    for (auto& [easy, transfer] : state_->transfers) curl_multi_remove_handle(state_->multi, easy);
    state_->transfers.clear();
    curl_multi_cleanup(state_->multi);
}

void Session::start(Request request, Completion done) {
    if (auto error = invalid(request)) {
        state_->refused.emplace_back(std::move(done), std::move(*error));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    // Moved in before any pointer is taken, so the pointers given to curl below refer to the
    // Transfer's own copy.
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    transfer->easy = curl_easy_init();
    if (!transfer->easy) {
        state_->refused.emplace_back(std::move(transfer->done),
                                     Error{Error::Kind::network, "The request could not be prepared."});
        return;
    }
    CURL* easy = transfer->easy;
    const Request& r = transfer->request;
    openSocketsCloseOnExec(easy);
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is not followed: a 302 comes back as an ordinary Response with that status.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, r.caFile.c_str());
        // Clears the default CA folder, so that it adds no issuers to those in the given file.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM in a threaded program
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    if (r.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word. The POST options below still apply, so a PUT or DELETE
        // sends its body the same way, even an empty one.
        if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl does not copy the body. The size is given separately, so zero bytes in it do not
        // cut it short.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    for (const auto& [name, value] : r.headers)
        transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
    // Without this curl waits for a "100 Continue" before sending a larger body.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    // curl does not copy this list either; it is freed with the Transfer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (curl_multi_add_handle(state_->multi, easy) != CURLM_OK) {
        state_->refused.emplace_back(std::move(transfer->done),
                                     Error{Error::Kind::network, "The request could not be started."});
        return;
    }
    // Moving the unique_ptr leaves the Transfer where it is, so curl's pointers stay good.
    state_->transfers.emplace(easy, std::move(transfer));
}

void Session::wait(std::span<const int> readableFds, std::chrono::milliseconds timeout) {
    std::vector<curl_waitfd> extra;
    for (int fd : readableFds) extra.push_back(curl_waitfd{fd, CURL_WAIT_POLLIN, 0});
    // Waiting refusals make the poll return at once. Otherwise a negative timeout becomes 0 and
    // one above an hour becomes an hour, which also fits the int that curl takes.
    const auto ms = state_->refused.empty() ? std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 3'600'000)
                                            : 0;
    // A readable descriptor in `extra` only ends the poll early; the caller has to look at its
    // descriptors itself.
    curl_multi_poll(state_->multi, extra.data(), static_cast<unsigned>(extra.size()), static_cast<int>(ms), nullptr);

    int running = 0;
    curl_multi_perform(state_->multi, &running);
    // Codes are copied out first, since removing a handle from the multi handle invalidates its
    // message.
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(state_->multi, &queued))
        if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);

    // Completions may start new requests, so every ended one leaves the session first.
    std::vector<std::pair<Completion, Result>> finished;
    // The list is emptied before any completion runs, so a request refused during a completion
    // waits for the next call.
    for (auto& [completion, error] : std::exchange(state_->refused, {}))
        finished.emplace_back(std::move(completion), std::unexpected(std::move(error)));
    for (auto [easy, code] : ended) {
        auto it = state_->transfers.find(easy);
        if (it == state_->transfers.end()) continue;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        state_->transfers.erase(it);
        curl_multi_remove_handle(state_->multi, easy);
        // Must come while the Transfer lives: the status is read from its easy handle and the body
        // is moved out of it.
        Result result = outcome(*transfer, code);
        finished.emplace_back(std::move(transfer->done), std::move(result));
    }
    for (auto& [completion, result] : finished)
        if (completion) completion(std::move(result));
}

// Ends a curl_multi_poll that is under way; curl allows this call from another thread.
void Session::wakeup() { curl_multi_wakeup(state_->multi); }

// Refused requests count too, so a caller that waits until this is 0 also gets their completions.
size_t Session::inFlight() const { return state_->transfers.size() + state_->refused.size(); }

Result send(Request request) {
    Session session;
    std::optional<Result> result;
    // The lambda may refer to the local `result` because the loop below does not end before it has
    // run. A refused request is answered in the first wait, without delay.
    session.start(std::move(request), [&](Result r) { result = std::move(r); });
    while (!result) session.wait({}, std::chrono::milliseconds(1000));
    return std::move(*result);
}

}  // namespace Https
