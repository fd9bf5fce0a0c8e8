#pragma once
// A plain file that shrank while a load read it (truncated, or rewritten shorter in place). The
// reader keeps every row it read, so nothing the file held is lost; the owner says that the file
// now holds less than what was read, or than when the load began. A file deleted or renamed
// while it is read is no cut: the reader reads on to the end of what it held.
#include <cstdint>
#include <optional>

struct FileCut {
    /// The most the file was seen to hold: its size when the load began, or more if it grew.
    uint64_t bytesBefore = 0;
    /// Its size when the reader ended.
    uint64_t bytesNow = 0;
    /// What the reader had read, and the rows decoded from it, when it first saw the file
    /// shorter: the rows read before the cut.
    uint64_t bytesReadAtCut = 0;
    uint64_t rowsReadAtCut = 0;
    /// Whether the reader had read past the file's new end: then every row it read was read
    /// before the cut, and the store holds more than the file does. Otherwise the cut lay ahead
    /// of it, and it read on to the new end: the rows stored are those of the file as it is now.
    bool readPastTheCut() const { return bytesReadAtCut > bytesNow; }
    bool operator==(const FileCut&) const = default;
};

/// Looks at the size of the file a reader reads, after each read: a size below the most the file
/// was seen to hold is a cut. A descriptor that is no regular file (a pipe, a socket) is never cut.
class FileCutWatch {
public:
    explicit FileCutWatch(int fd);
    /// After a read: `bytesRead` read and `rowsRead` decoded so far.
    void afterRead(uint64_t bytesRead, uint64_t rowsRead);
    /// The cut, if the file was seen cut by the reader's end (a last look is taken now).
    std::optional<FileCut> atEnd(uint64_t bytesRead, uint64_t rowsRead);

private:
    /// The file's size now; none when it cannot be told.
    std::optional<uint64_t> size() const;

    int fd_;
    bool regular_ = false;
    uint64_t most_ = 0;
    std::optional<FileCut> cut_;
};
