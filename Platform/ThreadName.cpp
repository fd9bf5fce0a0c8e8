/*
 * Names threads and starts detached ones that name themselves before running their body.
 * startDetached packs name and body into a heap object whose ownership passes to the new thread,
 * where runStart frees it.
 */
#include "Platform/ThreadName.hpp"

#include <memory>
#include <pthread.h>

#include "Platform/Text.hpp"

namespace ThreadName {

std::string truncated(std::string_view name) { return std::string(Text::utf8Prefix(name, limit)); }

void set(std::string_view name) {
    // The copy supplies the terminating NUL a view may lack, and the cut matters because
    // pthread_setname_np rejects longer names.
    const std::string cut = truncated(name);
    pthread_setname_np(pthread_self(), cut.c_str());
}

namespace {
struct Start {
    std::string name;
    std::function<void()> body;
};

void* runStart(void* argument) {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    set(start->name);
    start->body();
    return nullptr;
}
}  // namespace

int startDetached(std::string name, size_t stackBytes, std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Ownership stays here until the result is known, so a refused thread leaks nothing. The later
    // release only drops the pointer, which is fine even if the thread has already freed the
    // object.
    const int failed = pthread_create(&thread, &attributes, runStart, start.get());
    pthread_attr_destroy(&attributes);
    if (failed == 0) start.release();  // the thread owns it now
    return failed;
}

std::string current() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

}  // namespace ThreadName
