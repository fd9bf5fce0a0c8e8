#pragma once
// What a reader lost, added to its session's sums as it goes: rows a write failed to keep, and
// what its decoder passed over.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "capture/CaptureSession.hpp"
#include "decoders/RowDecoder.hpp"
#include "store/StoreWriter.hpp"

class ReaderLosses {
public:
    ReaderLosses(std::shared_ptr<CaptureSession::LossBox> lost, std::string dbPath)
        : lost_(std::move(lost)), dbPath_(std::move(dbPath)) {}

    /// Counts the rows of a failed write; logged once when writes begin to fail and once when
    /// they work again.
    void noteWrite(const StoreWrite& written, size_t rows);
    /// Adds what the decoder lost since `counted` to the session's sums.
    void noteDecoder(const RowDecoder* decoder, RowDecoder::Losses& counted);

private:
    std::shared_ptr<CaptureSession::LossBox> lost_;
    std::string dbPath_;
    bool failing_ = false;
    uint64_t lostInThisFailure_ = 0;
};
