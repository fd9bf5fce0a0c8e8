#pragma once
// A private desktop keyring for secret suites: a session bus of its own (dbus-run-session) with
// gnome-keyring-daemon's Secret Service on it, unlocked, keeping its files under a temporary
// HOME. Nothing of the user's own keyring or bus is touched.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace TestSupport {

class KeyringSession {
public:
    /// Started and answering when this returns; `address()` is empty when it could not be
    /// started (the reason is in `problem()`).
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    /// The bus address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    const std::string& problem() const { return problem_; }
    /// The private HOME the keyring keeps its files in.
    std::string home() const { return dir_.file("home"); }

    /// Points this process at the private bus (and HOME/XDG folders) for good: libsecret
    /// connects to the session bus once per process.
    void adoptInThisProcess() const;

    /// The keyring of this process, started and adopted on first use: libsecret keeps the first
    /// session bus it connects to, so every suite of a program shares this one.
    static const KeyringSession& process();

private:
    TempDir dir_;
    std::string address_;
    std::string problem_;
    std::unique_ptr<PeerProcess> process_;
};

/// A suite over the process's keyring; its cases are skipped when none could be started.
class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KeyringSession::process(); }
    void SetUp() override {
        if (KeyringSession::process().address().empty()) GTEST_SKIP() << KeyringSession::process().problem();
    }
};

}  // namespace TestSupport
