#pragma once
// An empty /run of the test's own: while the object lives, the calling thread (and the programs
// it starts) sees a fresh tmpfs on /run, in a mount namespace of its own, so /run/user/<uid> is
// whatever the test makes it, whatever the machine has there. The thread returns to its own
// mount namespace when the object goes.
#include <optional>
#include <string>

#include "Platform/UniqueFd.hpp"

namespace TestSupport {

class PrivateRun {
public:
    PrivateRun();
    ~PrivateRun();
    PrivateRun(const PrivateRun&) = delete;
    PrivateRun& operator=(const PrivateRun&) = delete;

    /// Why there is no private /run here (no root, no namespaces); none when there is.
    const std::optional<std::string>& refused() const { return refused_; }

private:
    UniqueFd previous_;
    bool entered_ = false;
    bool mounted_ = false;
    std::optional<std::string> refused_;
};

}  // namespace TestSupport
