/*
 * Turns a refused path into a load alert, checking the disk to pick the title.
 */
#include "Window/WindowAlert.hpp"

#include <filesystem>
#include <system_error>

WindowAlert WindowAlert::unrecognized(const std::string& path, const std::string& refusal) {
    std::error_code error;
    // With `error` passed, a failed check gives false instead of throwing, so the file title is
    // used.
    const bool folder = std::filesystem::is_directory(path, error);
    return {Kind::loadError, QString::fromLatin1(folder ? folderErrorTitle : loadErrorTitle),
            QString::fromStdString(refusal)};
}
