/*
 * Gives the calling thread a mount namespace of its own with an empty tmpfs on /run, and puts the
 * thread back at the end. A step runs only if the one before it worked; the failure is kept in
 * refused_.
 */
#include "Support/PrivateRun.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

namespace TestSupport {

PrivateRun::PrivateRun() : previous_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    const auto refuse = [this](const char* what) { refused_ = std::string(what) + " (" + std::strerror(errno) + ")"; };
    if (!previous_) {
        refuse("this thread's mount namespace cannot be opened");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        refuse("no mount namespace of its own; needs root");
    } else {
        // Set before the mounts, so the destructor returns the thread even when one of them fails.
        entered_ = true;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refuse("mounts cannot be made private");
        else if (::mount("lumivane-test", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            refuse("no tmpfs could be mounted on /run");
        else
            mounted_ = true;
    }
}

PrivateRun::~PrivateRun() {
    if (mounted_) ::umount2("/run", MNT_DETACH);
    // The unshare gave the thread a file-system context of its own, so it may join another namespace.
    if (entered_) ::setns(previous_.get(), CLONE_NEWNS);
}

}  // namespace TestSupport
