/*
 * Finds the record locks that other processes hold on a file by matching the kernel's lock table
 * against the device and inode that stat reports. One function gathers the file's identity and the
 * table's text, the other filters that text line by line, and this process's own locks are removed
 * last. Nothing is kept between calls, so the result describes only the moment of reading.
 */
#include "Platform/RecordLocks.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Platform/IntegerText.hpp"

namespace RecordLocks {

std::vector<Lock> parse(const std::string& list, uint32_t major, uint32_t minor, uint64_t inode) {
    std::vector<Lock> locks;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        // "1: POSIX  ADVISORY  READ 2702 fe:00:1095 123 123", or "1: -> POSIX …" for a waiter.
        std::istringstream words(line);
        std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
        // A waiter's arrow shifts the later words by one, so it must be tested before words are
        // picked by position.
        if (word.size() < 8 || word[1] == "->") continue;
        const std::string& file = word[5];
        const auto first = file.find(':'), second = file.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // Device numbers are hexadecimal but the inode is decimal: "fe:00:1095" gives major 254,
        // minor 0, inode 1095.
        const auto fileMajor = IntegerText::parse<uint32_t>(file.substr(0, first), {.base = 16});
        const auto fileMinor = IntegerText::parse<uint32_t>(file.substr(first + 1, second - first - 1), {.base = 16});
        const auto fileInode = IntegerText::parse<uint64_t>(file.substr(second + 1));
        if (fileMajor != major || fileMinor != minor || fileInode != inode) continue;
        // Without the minus sign allowed, a holder listed as -1 would fail to parse and its lock
        // would be dropped.
        const auto pid = IntegerText::parse<int32_t>(word[4], {.signs = IntegerText::Signs::minus});
        const auto start = IntegerText::parse<int64_t>(word[6]);
        if (!pid || !start) continue;
        Lock lock{.pid = *pid, .write = word[3] == "WRITE", .start = *start, .end = std::nullopt};
        // Both ends are inclusive, so "123 123" covers one byte.
        if (word[7] != "EOF") {
            const auto end = IntegerText::parse<int64_t>(word[7]);
            if (!end) continue;
            lock.end = *end;
        }
        locks.push_back(lock);
    }
    return locks;
}

std::expected<std::vector<Lock>, std::string> others(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return std::unexpected(std::system_category().message(errno));
    std::ifstream kernel("/proc/locks");
    if (!kernel) return std::unexpected("/proc/locks cannot be read");
    // Files in /proc report size 0, so the text is read until the stream ends.
    const std::string list((std::istreambuf_iterator<char>(kernel)), {});
    auto locks = parse(list, ::major(file.st_dev), ::minor(file.st_dev), static_cast<uint64_t>(file.st_ino));
    // A POSIX lock is its process's, whichever thread took it.
    std::erase_if(locks, [self = static_cast<int32_t>(::getpid())](const Lock& lock) { return lock.pid == self; });
    return locks;
}

}  // namespace RecordLocks
