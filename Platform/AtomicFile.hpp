#pragma once
// Replacing a file so that nobody, not even the next start after a crash or a power cut, finds
// it half written: a temporary file beside it is written, synced and renamed over it.
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "Platform/FileError.hpp"

namespace AtomicFile {

/// Replaces (or creates) `path` with `contents`, which then has the permission bits `mode`.
/// Readers see either the old file or the whole new one. On failure the old file is untouched,
/// no temporary file is left behind and the error names the step that failed and errno's reason.
std::expected<void, FileError> write(const std::string& path, std::string_view contents, mode_t mode = 0600);

}  // namespace AtomicFile
