#pragma once
// An opener that records what it was asked to open and answers `succeeds`.
#include <vector>

#include "Support/UrlOpener.hpp"

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return succeeds;
    }

    std::vector<QUrl> opened;
    bool succeeds = true;
};
