#include "capture/FileContents.hpp"

#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace FileContents {

std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        uint64_t skippedBytes) {
    const std::string& kind = store.descriptor().id;
    if (kind == SourceDescriptor::dlt().id) {
        if (rows >= 1 || skippedBytes == 0) return std::nullopt;
        return fileName + " holds no DLT message: none of its " + std::to_string(skippedBytes) +
               " byte(s) is one — it is no DLT capture, or it is damaged throughout.";
    }
    if (kind != SourceDescriptor::logcat().id || rows < 1) return std::nullopt;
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
           "format (such as `-v year` or `-v long`), or no logcat.";
}

}  // namespace FileContents
