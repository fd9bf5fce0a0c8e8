// The key sheet's state: what enables Unlock, the sentence each answer leaves, closing on
// success and on Cancel while a try goes on.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport/AppTestSupport.hpp"
#include "Instances/InstanceKeySheetModel.hpp"
#include "Support/GuiActor.hpp"

namespace instance_key_sheet_model_test {

using Kind = InstanceDirectory::Unlock::Kind;

/// An unlock action whose answers the test gives; each try waits until the test answers it.
class FakeUnlock {
public:
    // Filled when a try's coroutine begins to run, not when the action is called, so a test turns
    // the event loop before it reads this.
    std::vector<std::string> texts;

    // The action keeps a plain pointer to this fake, so the fake must outlive every try. The cases
    // declare it before the model for that reason.
    InstanceKeySheetModel::Unlock action() {
        return [this](std::string text) { return attempt(this, std::move(text)); };
    }
    /// Answers the oldest waiting try.
    void answer(Kind kind) {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return !waiting_.empty(); }));
        auto next = waiting_.front();
        waiting_.erase(waiting_.begin());
        next->kind = kind;
        // The timer is set to expire at time_point::max, so this cancel is what ends the wait. The
        // coroutine resumes on a later turn of the loop and reads the kind stored just above.
        next->timer->cancel();
        const int before = answered_;
        AppTestSupport::runUntil([&] { return answered_ > before; });
        // The count rises before the coroutine returns its result. These few milliseconds let the
        // model take that result, so a test can check the model right after answer().
        AppTestSupport::runFor(std::chrono::milliseconds(5));
    }
    size_t waiting() const { return waiting_.size(); }

private:
    // Shared by the waiting list and the coroutine: answer() drops it from the list while the
    // coroutine still has to read the kind from it.
    struct Try {
        std::shared_ptr<asio::steady_timer> timer;
        Kind kind = Kind::noAnswer;
    };
    // A static function with the pointer as a parameter keeps both in the coroutine's own frame. A
    // coroutine lambda would read its capture from the closure, which may be gone by the time it
    // resumes.
    static asio::awaitable<InstanceDirectory::Unlock> attempt(FakeUnlock* self, std::string text) {
        self->texts.push_back(text);
        auto pending = std::make_shared<Try>();
        const auto executor = co_await asio::this_coro::executor;
        pending->timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        self->waiting_.push_back(pending);
        asio::error_code ignored;
        // Cancelling completes the wait with an error. It is redirected into a variable because
        // use_awaitable alone would throw it, and the try would end without an answer.
        co_await pending->timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        ++self->answered_;
        InstanceDirectory::Unlock result;
        result.kind = pending->kind;
        if (pending->kind == Kind::opened) result.machine = "studio";
        co_return result;
    }
    std::vector<std::shared_ptr<Try>> waiting_;
    int answered_ = 0;
};

TEST(InstanceKeySheetModelTest, UnlockNeedsTextAndNoTryOnItsWay) {
    FakeUnlock fake;
    InstanceKeySheetModel model("Editor", fake.action());
    EXPECT_EQ(model.title(), "Editor");
    EXPECT_FALSE(model.canUnlock());
    model.unlock();
    // A try that was wrongly started would show in the texts only after the loop has turned, so
    // the check for none has to wait.
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(fake.texts.empty()) << "an empty field sends nothing";

    model.setKey("   ");
    EXPECT_TRUE(model.canUnlock()) << "spaces enable it; the directory decides";
    model.unlock();
    EXPECT_TRUE(model.trying());
    EXPECT_FALSE(model.canUnlock());
    model.unlock();  // Return while the try is on its way
    AppTestSupport::runUntil([&] { return !fake.texts.empty(); });
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    EXPECT_EQ(fake.texts, std::vector<std::string>{"   "}) << "the text exactly as typed, once";
    fake.answer(Kind::notAKey);
    EXPECT_FALSE(model.trying());
    EXPECT_EQ(model.problem(), "That is not a Lumivane key. A key is one line that starts with lvk1.");
    EXPECT_FALSE(model.closed());
}

TEST(InstanceKeySheetModelTest, EachFailedTryReplacesTheSentenceAndSuccessCloses) {
    FakeUnlock fake;
    InstanceKeySheetModel model("Editor", fake.action());
    // Counts the signal itself, since closed() alone could not tell one close from two.
    QSignalSpy closes(&model, &InstanceKeySheetModel::closeRequested);
    model.setKey("lvk1-wrong");
    model.unlock();
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    fake.answer(Kind::wrongKey);
    EXPECT_EQ(model.problem(),
              "That key does not open this instance. Use the key of the computer the instance runs on.");
    EXPECT_EQ(model.key(), "lvk1-wrong") << "the typed key stays for a correction";

    model.unlock();
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(model.problem().has_value()) << "the earlier sentence stays during the try";
    fake.answer(Kind::noAnswer);
    EXPECT_EQ(model.problem(), "The instance did not answer. Check that it is still running, then try again.");
    EXPECT_EQ(closes.count(), 0);

    model.unlock();
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    fake.answer(Kind::opened);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_TRUE(model.closed());
    EXPECT_FALSE(model.trying());
}

TEST(InstanceKeySheetModelTest, CancelClosesAtOnceAndTheLateAnswerChangesNothing) {
    FakeUnlock fake;
    InstanceKeySheetModel model("Editor", fake.action());
    QSignalSpy closes(&model, &InstanceKeySheetModel::closeRequested);
    QSignalSpy problems(&model, &InstanceKeySheetModel::problemChanged);
    model.setKey("lvk1");
    model.unlock();
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    model.cancel();
    EXPECT_EQ(closes.count(), 1);
    // The try is still held by the fake after the cancel, so it can be answered late. The counts
    // below must stay as the cancel left them: no problem and one close.
    fake.answer(Kind::wrongKey);
    EXPECT_EQ(problems.count(), 0);
    EXPECT_FALSE(model.problem());
    EXPECT_EQ(closes.count(), 1);

    // A sheet that is gone drops its answer.
    auto gone = std::make_unique<InstanceKeySheetModel>("Editor", fake.action());
    gone->setKey("lvk1");
    gone->unlock();
    AppTestSupport::runFor(std::chrono::milliseconds(5));
    // The model goes while its try is still waiting, so the answer below arrives with no model
    // left to take it.
    gone.reset();
    fake.answer(Kind::opened);
    EXPECT_EQ(fake.waiting(), 0u);
}

TEST(InstanceKeySheetModelTest, EveryFailureHasItsSentence) {
    // Success has no sentence because it closes the sheet instead.
    EXPECT_FALSE(InstanceKeySheetModel::problemText(Kind::opened));
    for (const auto kind : {Kind::notAKey, Kind::wrongKey, Kind::noAnswer}) {
        const auto text = InstanceKeySheetModel::problemText(kind);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->ends_with(".")) << *text;
        EXPECT_EQ(text->find("Mac"), std::string::npos) << *text;
    }
}

}  // namespace instance_key_sheet_model_test
