#pragma once
// A tmpfs of the test's own on a folder: while the object lives, the calling thread (and the
// threads and programs it starts) sees a fresh tmpfs there, in a mount namespace of its own,
// whatever the machine has in that place. The thread returns to its own mount namespace when the
// object goes, so the object must go on the thread that made it.
#include <optional>
#include <string>

#include "Platform/UniqueFd.hpp"

namespace TestSupport {

class PrivateMount {
public:
    /// `options` as mount(8) takes them for tmpfs ("mode=0755", "size=400k").
    PrivateMount(const std::string& folder, const std::string& options);
    ~PrivateMount();
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;

    /// Why there is no tmpfs of the test's own here (no root, no namespaces); none when there is.
    const std::optional<std::string>& refused() const { return refused_; }

private:
    std::string folder_;
    UniqueFd previous_;
    bool entered_ = false;
    bool mounted_ = false;
    std::optional<std::string> refused_;
};

/// An empty /run of the test's own, so /run/user/<uid> is whatever the test makes it.
class PrivateRun : public PrivateMount {
public:
    PrivateRun() : PrivateMount("/run", "mode=0755") {}
};

}  // namespace TestSupport
