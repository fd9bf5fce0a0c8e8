/*
 * Builds the error for a failed system call, with strerror's words for the given code.
 */
#include "Platform/FileError.hpp"

#include <cstring>

FileError FileError::system(std::string_view action, const std::string& path, int code) {
    return {Kind::system, path, code,
            "Could not " + std::string(action) + " " + path + ": " + std::strerror(code) + "."};
}
