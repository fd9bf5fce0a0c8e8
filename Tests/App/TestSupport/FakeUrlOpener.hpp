#pragma once
// An opener that records what it was asked to open or start and answers `succeeds`/`starts`;
// with `takesLines`, a file's application takes a line ("editor +<line> <path>").
#include <string>
#include <vector>

#include "Support/UrlOpener.hpp"

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return succeeds;
    }
    std::optional<std::vector<std::string>> lineCommand(const std::string& path, int64_t line) const override {
        if (!takesLines) return std::nullopt;
        return std::vector<std::string>{"editor", "+" + std::to_string(line), path};
    }
    bool start(const std::vector<std::string>& command) override {
        started.push_back(command);
        return starts;
    }

    std::vector<QUrl> opened;
    std::vector<std::vector<std::string>> started;
    bool succeeds = true;
    bool takesLines = false;
    bool starts = true;
};
