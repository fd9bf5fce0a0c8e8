#include "capture/FileContents.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "Platform/UniqueFd.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"
#include "transports/FileTransport.hpp"

namespace FileContents {

namespace {

std::optional<std::string> dltShortfall(const std::string& fileName, int64_t rows, uint64_t skippedBytes,
                                        uint64_t cutBytes, uint64_t fileBytes) {
    const uint64_t bytes = std::max(fileBytes, skippedBytes);
    const std::string kind = " — it is no DLT capture, or it is damaged throughout.";
    // A copy taken while the file was written ends inside a message; what is before it is whole.
    const std::string cut = fileName + " ends in a cut DLT message: its last " + std::to_string(cutBytes) +
                            " byte(s) begin a message whose rest is missing (the file was copied or rotated while it "
                            "was written), so that message is not read.";
    if (rows < 1) {
        if (skippedBytes == 0) return std::nullopt;  // empty
        if (cutBytes == skippedBytes) return cut;
        return fileName + " holds no DLT message: none of its " + std::to_string(bytes) + " byte(s) is one" + kind;
    }
    // Noise holds a header that looks right now and then: most of it skipped, some "messages".
    const uint64_t damaged = skippedBytes - std::min(cutBytes, skippedBytes);
    if (damaged * 2 > bytes - std::min(cutBytes, bytes))
        return fileName + " holds almost no DLT message: " + std::to_string(damaged) + " of its " +
               std::to_string(bytes) + " byte(s) are none, and the " + std::to_string(rows) +
               " message(s) read from the rest may be noise" + kind;
    if (cutBytes > 0) return cut;
    return std::nullopt;
}

std::optional<std::string> logcatShortfall(EventStore& store, const std::string& fileName, int64_t rows) {
    if (rows < 1) return std::nullopt;
    // A line that parses keeps its tag; one that does not is stored as a bare message. Counting
    // stops as soon as there are enough, so a real dump costs a look at its first rows only.
    const int64_t enough = rows / threadtimeShare + 1;
    const Bind limit[] = {Bind::int_(enough)};
    const auto parsed = store.readValue("SELECT count(*) FROM (SELECT 1 FROM events WHERE s0 IS NOT NULL LIMIT ?)",
                                        limit);
    if (!parsed || *parsed * threadtimeShare >= rows) return std::nullopt;
    const std::string share = *parsed == 0 ? " holds no logcat threadtime line: none of its " + std::to_string(rows) +
                                                  " line(s) reads as one"
                                            : " holds almost no logcat threadtime line: only " +
                                                  std::to_string(*parsed) + " of its " + std::to_string(rows) +
                                                  " line(s) read as one";
    return fileName + share +
           " (\"MM-DD hh:mm:ss.mmm  pid  tid L tag: message\", as `logcat -v threadtime` writes) — it is in another "
           "format (such as `-v year` or `-v long`), or no logcat. Lines that are not threadtime are kept as messages "
           "without tag, pid, tid or a time of their own.";
}

}  // namespace

bool looksLikeLogcat(const std::string& path) {
    auto opened = FileTransport::openRegularFile(path);
    if (!opened) return false;
    UniqueFd file(opened->fd);
    std::string head(8192, '\0');
    size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t n = ::read(file.get(), head.data() + filled, head.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            filled = 0;  // a read error counts as no bytes
            break;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    head.resize(filled);
    return LogcatDecoder::looksLikeThreadtime(head);
}

std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        uint64_t skippedBytes, uint64_t cutBytes, uint64_t fileBytes) {
    const std::string& kind = store.descriptor().id;
    if (kind == SourceDescriptor::dlt().id) return dltShortfall(fileName, rows, skippedBytes, cutBytes, fileBytes);
    if (kind == SourceDescriptor::logcat().id) return logcatShortfall(store, fileName, rows);
    return std::nullopt;
}

}  // namespace FileContents
