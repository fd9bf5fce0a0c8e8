#pragma once
// What the instances list's suites share: plain row words (the suites test the list, not how
// the words are written) and a list setup over a directory of the faked seams.
#include <string>

#include "DirectoryTesting.hpp"
#include "Instances/InstanceListModel.hpp"

namespace ListTesting {

inline InstanceOrigin addressOrigin(const std::string& host, uint16_t port) {
    return InstanceOrigin::address({host, port});
}

inline InstanceLaunchOptions searchOff() {
    InstanceLaunchOptions options;
    options.search = false;
    return options;
}

/// Runs an awaitable on the GUI thread to its end.
template <class T>
T await(asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(GuiActor::executor(), std::move(work), [&](std::exception_ptr, T value) { result = std::move(value); });
    DirectoryTesting::settle([&] { return result.has_value(); });
    return std::move(*result);
}

/// Title: the host app or the origin; state: the link's case name; tone from the link.
inline InstanceRowTexts plainTexts(const InstanceDirectory::Entry& entry, const std::string& home, double) {
    using Kind = InstanceDirectory::Link::Kind;
    using Tone = InstanceRowTexts::Tone;
    InstanceRowTexts texts;
    texts.title = entry.status && !entry.status->hostApp.empty() ? entry.status->hostApp : entry.id.logText();
    if (entry.status) texts.folder = entry.status->projectFolder + " in " + home;
    texts.state = std::string(caseName(entry.link.kind));
    texts.facts = entry.status ? std::to_string(entry.status->rows) + " rows" : "";
    switch (entry.link.kind) {
    case Kind::connected: texts.tone = entry.status && entry.status->capturing ? Tone::capturing : Tone::idle; break;
    case Kind::connecting: texts.tone = Tone::waiting; break;
    case Kind::locked: texts.tone = Tone::locked; break;
    case Kind::quit: texts.tone = Tone::idle; break;
    default: texts.tone = Tone::trouble;
    }
    return texts;
}

inline InstanceListModel::Setup listSetup(InstanceDirectory& directory, InstanceListModel::OnOpen onOpen = {}) {
    InstanceListModel::Setup setup;
    setup.directory = &directory;
    setup.onOpen = std::move(onOpen);
    setup.rowTexts = &plainTexts;
    setup.home = "/home/me";
    setup.now = [] { return 1'800'000'000.0; };
    setup.installerUrl = "https://lumivane.example/install.sh";
    return setup;
}

}  // namespace ListTesting
