#pragma once
// What the store could not do, and the result types its reads and writes answer.
#include <expected>
#include <string>

/// What the store could not do: a read it could not answer (a busy, corrupt or unreadable file,
/// or a statement SQLite refused), a write it could not make, or a file it could not open. An
/// empty answer always means an empty store, never a failed read.
struct StoreError {
    int code = 0;         // SQLite's extended result code
    std::string reading;  // what was being read, for example "matching rows" or "opening <path>"; empty for a write
    std::string text;     // SQLite's message; for a write, what failed and SQLite's message
    /// One sentence for a person or an agent: what failed and why.
    std::string message() const;
    /// The same as a clause that follows another: "the log store could not be read (…): …".
    std::string clause() const;
    /// The kinds of failure whose remedies differ: a full disk wants room, a damaged file a new store.
    static bool diskFull(int code);
    static bool damaged(int code);
    bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreRead = std::expected<T, StoreError>;
/// A write that was made, or why it was not.
using StoreWrite = std::expected<void, StoreError>;
