#pragma once
// A file that changes while a load reads it, at a moment the suite chooses: a decoder that hands
// its bytes to the real one and, once it has been given `after` bytes of the file, changes the
// file (cuts it to a size, removes or renames it, makes it grow) before the reader reads on. The
// reader reads a regular file 64 KiB at a time, so a multiple of that is where a read ends.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "decoders/RowDecoder.hpp"

namespace TestSupport {

class ChangingDecoder : public RowDecoder {
public:
    ChangingDecoder(std::unique_ptr<RowDecoder> inner, uint64_t after, std::function<void()> change)
        : inner_(std::move(inner)), after_(after), change_(std::move(change)) {}
    std::vector<LogRow> consume(std::string_view bytes) override {
        auto rows = inner_->consume(bytes);
        given_ += bytes.size();
        if (!changed_ && given_ >= after_) {
            changed_ = true;
            change_();
        }
        return rows;
    }
    std::vector<LogRow> finish() override { return inner_->finish(); }
    Losses losses() const override { return inner_->losses(); }

private:
    std::unique_ptr<RowDecoder> inner_;
    uint64_t after_;
    std::function<void()> change_;
    uint64_t given_ = 0;
    bool changed_ = false;
};

/// Decoders of `inner`'s kind that make `change` once they were given `after` bytes.
inline RowDecoderFactory changingDecoders(RowDecoderFactory inner, uint64_t after, std::function<void()> change) {
    return [inner = std::move(inner), after, change = std::move(change)]() -> std::unique_ptr<RowDecoder> {
        return std::make_unique<ChangingDecoder>(inner(), after, change);
    };
}

/// The file at `path` cut to `bytes` in place, as `truncate` does.
inline std::function<void()> cutTo(std::string path, uint64_t bytes) {
    return [path = std::move(path), bytes] { (void)::truncate(path.c_str(), static_cast<off_t>(bytes)); };
}

/// How many whole lines (ended by a line feed) the first `bytes` of `text` hold.
inline int64_t wholeLines(std::string_view text, uint64_t bytes) {
    const auto head = text.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes, text.size())));
    return static_cast<int64_t>(std::count(head.begin(), head.end(), '\n'));
}

}  // namespace TestSupport
