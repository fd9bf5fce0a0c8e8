#include "ThreadName.hpp"

#include <pthread.h>

namespace ThreadName {

std::string truncated(std::string_view name) {
    if (name.size() <= limit) return std::string(name);
    size_t end = limit;
    // Back up over continuation bytes so a multi-byte character is not cut in half.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

void set(std::string_view name) {
    const std::string cut = truncated(name);
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

}  // namespace ThreadName
