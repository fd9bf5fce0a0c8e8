#pragma once
// A clipboard that only remembers: what was put there and how often.
#include <string>

#include "Support/Clipboard.hpp"

class FakeClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override {
        text_ = text;
        ++writes;
    }
    std::string text() const override { return text_; }

    int writes = 0;

private:
    std::string text_;
};
