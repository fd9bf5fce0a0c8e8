#pragma once
// What the store could not do, and the result types its reads and writes answer.
#include <expected>
#include <string>

/// What the store could not do: a read it could not answer (a busy, corrupt or unreadable file,
/// or a statement SQLite refused), a write it could not make, or a file it could not open. An
/// empty answer always means an empty store, never a failed read.
struct StoreError {
    /// The failures whose remedies differ, so that code outside the store tells them apart by
    /// name: another connection holds the lock, the file cannot be opened, the file is no store,
    /// its pages are damaged, the disk is full, memory ran out; every other failure is `other`.
    enum class Kind { other, busy, cannotOpen, notAStore, corrupt, full, outOfMemory };

    int code = 0;         // SQLite's extended result code
    std::string reading;  // what was being read, for example "matching rows" or "opening <path>"; empty for a write
    std::string text;     // SQLite's message; for a write, what failed and SQLite's message
    /// The error of a failure of `kind` that the store's user tells itself, with `reading` and
    /// `text` as above.
    static StoreError of(Kind kind, std::string reading, std::string text);
    /// The kind of SQLite's (extended) result `code`.
    static Kind kindOf(int code);
    Kind kind() const { return kindOf(code); }
    /// A damaged file wants a new store: its pages are corrupt, or it is no store at all.
    static bool damaged(Kind kind) { return kind == Kind::corrupt || kind == Kind::notAStore; }
    /// One sentence for a person or an agent: what failed and why.
    std::string message() const;
    /// The same as a clause that follows another: "the log store could not be read (…): …".
    std::string clause() const;
    bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreRead = std::expected<T, StoreError>;
/// A write that was made, or why it was not.
using StoreWrite = std::expected<void, StoreError>;
