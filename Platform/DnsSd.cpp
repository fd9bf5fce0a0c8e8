/*
 * Ties the DnsSd interface to Avahi: error texts come from avahi_strerror, and system() makes one
 * AvahiDnsSd on first use and returns that same object from then on.
 */
#include "Platform/DnsSd.hpp"

#include <avahi-common/error.h>

#include "Platform/AvahiDnsSd.hpp"

std::string DnsSd::errorText(int code) {
    const char* text = avahi_strerror(code);
    return text ? std::string(text) : std::string();
}

DnsSd& DnsSd::system() {
    // Never destroyed: handles may still be held by objects that outlive static destruction.
    static auto* instance = new AvahiDnsSd();
    return *instance;
}

// The header repeats these numbers as plain literals; a differing Avahi value stops the build
// here.
static_assert(DnsSd::errorTimeout == AVAHI_ERR_TIMEOUT);
static_assert(DnsSd::errorAccessDenied == AVAHI_ERR_ACCESS_DENIED);
static_assert(DnsSd::errorDisconnected == AVAHI_ERR_DISCONNECTED);
static_assert(DnsSd::errorNoDaemon == AVAHI_ERR_NO_DAEMON);
static_assert(DnsSd::errorNotPermitted == AVAHI_ERR_NOT_PERMITTED);
