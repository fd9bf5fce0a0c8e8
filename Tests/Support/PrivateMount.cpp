/*
 * Moves the calling thread into a mount namespace of its own and mounts a tmpfs on the folder,
 * recording the step that fails. The destructor undoes only what entered_ and mounted_ mark as
 * done.
 */
#include "Support/PrivateMount.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

namespace TestSupport {

PrivateMount::PrivateMount(const std::string& folder, const std::string& options)
    : folder_(folder), previous_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    const auto refuse = [this](const char* what, const std::string& where = {}) {
        // Saved first, since building the string may change errno.
        const int code = errno;
        refused_ = what + where + " (" + std::strerror(code) + ")";
    };
    if (!previous_) {
        refuse("this thread's mount namespace cannot be opened");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        refuse("no mount namespace of its own; needs root");
    } else {
        entered_ = true;
        // Without this, a shared root would pass the tmpfs on to the namespace the thread left.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("mounts cannot be made private");
        else if (::mount("lumivane-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            refuse("no tmpfs could be mounted on ", folder_);
        else mounted_ = true;
    }
}

PrivateMount::~PrivateMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    // The unshare gave the thread a file-system context of its own, so it may join another namespace.
    if (entered_) ::setns(previous_.get(), CLONE_NEWNS);
}

}  // namespace TestSupport
