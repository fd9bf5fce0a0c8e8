/*
 * Runs two text functions over tables of inputs: complaint picks one message out of a block of
 * error output, and advice turns a failure text into a hint for the user, or into nothing. Both
 * give an optional, so a table row can expect no answer as well as an exact one. The two tests
 * share no state, and a failed row prints its input while the loop goes on.
 */
#include <gtest/gtest.h>

#include "GoIOS.hpp"

namespace {

TEST(GoIOSTest, ComplaintIsTheLastPlainLineOrWarningOrError) {
    struct Case {
        std::string errors;
        std::optional<std::string> complaint;
    };
    // Level names compare case-sensitively, so a lowercase error counts no more than info. The
    // WARN about the go-ios agent is passed over, which leaves the ERROR before it as the answer,
    // and err is taken before error when both are present.
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"\n\r\n\n", std::nullopt},
        {R"({"level":"ERROR","msg":"no device","err":"Is it attached"})" "\n", "no device: Is it attached"},
        {R"({"level":"ERROR","msg":"no device","err":"Is it attached"})" "\nplain text after  \n", "plain text after  "},
        {R"({"level":"info","msg":"a"})" "\n" R"({"level":"error","msg":"b"})" "\n", std::nullopt},
        {R"({"level":"ERROR","msg":"real"})" "\n" R"({"level":"WARN","msg":"go-ios agent is not running, start it"})", "real"},
        {R"({"level":"WARN","msg":"m","err":"first","error":"second"})", "m: first"},
        {R"({"level":"WARN","msg":"m","error":"second"})", "m: second"},
        {R"({"level":"ERROR","err":"no msg"})", std::nullopt},
        {R"({"level":"ERROR","msg":null,"err":"x"})", std::nullopt},
        // Lines that are not such an object are plain text: another type, not an object, not JSON.
        {R"({"level":"ERROR","msg":5})", R"({"level":"ERROR","msg":5})"},
        {"[1,2]", "[1,2]"},
        {R"({"level":"ERROR","msg":"x"} trailing)", R"({"level":"ERROR","msg":"x"} trailing)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GoIOS::complaint(c.errors), c.complaint) << c.errors;
}

TEST(GoIOSTest, AdviceForPairingAndLockProblems) {
    const std::string retry = "start the capture again";
    const std::string locked = "the device is locked \u2014 unlock it and start the capture again";
    const std::string untrusted = "the device does not trust this Mac \u2014 unlock it, tap Trust on it and start the capture again";
    struct Case {
        std::string text;
        std::optional<std::string> advice;
    };
    // PasswordProtected wins even when UserDeniedPairing stands before it in the text. Case
    // matters: the lowercase spelling gets no advice.
    const std::vector<Case> cases{
        {"x: PasswordProtected", locked},
        {"UserDeniedPairing and PasswordProtected", locked},
        {"failed: is the device paired?", untrusted},
        {"InvalidHostID", untrusted},
        {"PairingDialogResponsePending", untrusted},
        {"UserDeniedPairing", untrusted},
        {"device not found. Is it attached to this machine?", "the device is not connected by USB"},
        {"passwordprotected", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GoIOS::advice(c.text, retry), c.advice) << c.text;
}

}  // namespace
