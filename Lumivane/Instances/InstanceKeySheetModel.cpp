/*
 * Runs one try at a time: unlock starts it, answer takes its result and either closes the sheet or
 * leaves a sentence. State is changed before its signal goes out, so a listener that reads the
 * model back sees the new values.
 */
#include "Instances/InstanceKeySheetModel.hpp"

#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"

InstanceKeySheetModel::InstanceKeySheetModel(std::string title, Unlock unlock, QObject* parent)
    : QObject(parent), title_(std::move(title)), unlock_(std::move(unlock)) {}

void InstanceKeySheetModel::setKey(std::string key) {
    if (Observed::assign(key_, std::move(key))) Q_EMIT keyChanged();
}

void InstanceKeySheetModel::unlock() {
    // Enter in the key field calls this directly, past the disabled button, so the guard belongs
    // here. canUnlock doesn't look at closed_, hence the second test.
    if (!canUnlock() || closed_) return;
    if (Observed::assign(trying_, true)) Q_EMIT tryingChanged();
    // The action takes its text by value, so editing the field during a try doesn't change the key
    // being tried.
    GuiActor::deliver(this, unlock_(key_),
                      [](InstanceKeySheetModel* self, InstanceDirectory::Unlock result) { self->answer(result); });
}

void InstanceKeySheetModel::answer(const InstanceDirectory::Unlock& result) {
    // A sheet that was cancelled shows nothing more; the directory has used a good key anyway.
    if (closed_) return;
    if (Observed::assign(trying_, false)) Q_EMIT tryingChanged();
    if (result.kind == InstanceDirectory::Unlock::Kind::opened) {
        if (!result.notKept) return close();
        // An earlier failure's sentence goes first, so it can't stand beside the news that the key
        // opened. Once notKept_ is set, canUnlock stays false.
        if (Observed::assign(problem_, std::optional<std::string>())) Q_EMIT problemChanged();
        notKept_ = notKeptText(*result.notKept);
        Q_EMIT notKeptChanged();
        return;
    }
    if (Observed::assign(problem_, problemText(result.kind))) Q_EMIT problemChanged();
}

void InstanceKeySheetModel::cancel() { close(); }

void InstanceKeySheetModel::close() {
    if (closed_) return;
    // Set before the signal, so a listener that calls cancel again returns at once and
    // closeRequested goes out only once.
    closed_ = true;
    Q_EMIT closeRequested();
}

std::string InstanceKeySheetModel::notKeptText(const std::string& why) {
    return "The key opened the instance, but your keyring could not keep it: " + why +
           ". Lumivane uses it until it quits and asks for it again next time.";
}

std::optional<std::string> InstanceKeySheetModel::problemText(InstanceDirectory::Unlock::Kind kind) {
    using Kind = InstanceDirectory::Unlock::Kind;
    switch (kind) {
    case Kind::opened: return std::nullopt;
    case Kind::notAKey: return "That is not a Lumivane key. A key is one line that starts with lvk1.";
    case Kind::wrongKey:
        return "That key does not open this instance. Use the key of the computer the instance runs on.";
    // Leaves the switch for the shared sentence below.
    case Kind::noAnswer: break;
    }
    return "The instance did not answer. Check that it is still running, then try again.";
}
