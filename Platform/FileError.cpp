#include "Platform/FileError.hpp"

#include <cstring>

FileError FileError::system(std::string_view action, std::string path, int code) {
    std::string text = "Could not " + std::string(action) + " " + path + ": " + std::strerror(code) + ".";
    return {Kind::system, std::move(path), code, std::move(text)};
}
