#pragma once
// The key sheet's state without widgets: the typed key, the try on its way and the sentence a
// failed try leaves. It hands the text to the unlock action it was given and, on success, asks
// to be closed; Cancel closes at once while a try goes on, and the late answer changes nothing.
// A key that opened the instance but that the keyring did not keep leaves the sheet open with
// why, since the sheet promised it would be kept.
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <asio.hpp>

#include "Instances/InstanceDirectory.hpp"

class InstanceKeySheetModel : public QObject {
    Q_OBJECT
public:
    using Unlock = std::function<asio::awaitable<InstanceDirectory::Unlock>(std::string text)>;

    /// `title`: which instance the key is for.
    InstanceKeySheetModel(std::string title, Unlock unlock, QObject* parent = nullptr);

    const std::string& title() const { return title_; }
    const std::string& key() const { return key_; }
    void setKey(std::string key);
    const std::optional<std::string>& problem() const { return problem_; }
    bool trying() const { return trying_; }
    /// Unlock is offered while the field holds anything, no try is on its way and no key opened.
    bool canUnlock() const { return !key_.empty() && !trying_ && !notKept_; }
    /// After a key opened the instance but the keyring did not keep it: the sentence that says
    /// so and why. The sheet then only closes.
    const std::optional<std::string>& notKept() const { return notKept_; }
    bool closed() const { return closed_; }

    /// Sends the key exactly as typed; the earlier problem stays on screen during the try.
    void unlock();
    /// Closes the sheet; a try on its way goes on, unseen.
    void cancel();

    /// The sentence a failed try shows; none for `opened`.
    static std::optional<std::string> problemText(InstanceDirectory::Unlock::Kind kind);
    /// The sentence for a key that opened but was not kept, with the keyring's reason.
    static std::string notKeptText(const std::string& why);

Q_SIGNALS:
    void keyChanged();
    void problemChanged();
    void tryingChanged();
    void notKeptChanged();
    /// The sheet should close (an opened key, or Cancel).
    void closeRequested();

private:
    void answer(const InstanceDirectory::Unlock& result);
    void close();

    std::string title_;
    Unlock unlock_;
    std::string key_;
    std::optional<std::string> problem_;
    std::optional<std::string> notKept_;
    bool trying_ = false;
    bool closed_ = false;
};
