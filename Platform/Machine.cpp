/*
 * Answers from the system's text files first and from a system call when they give nothing.
 * readAll() turns an unreadable file into empty text and assignmentValue() turns a missing key
 * into an empty value, so callers test only for emptiness before falling back. Nothing is cached;
 * each call reads its files again.
 */
#include "Platform/Machine.hpp"

#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "Platform/Text.hpp"

namespace Machine {
namespace {

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string assignmentValue(std::string_view fileText, std::string_view key) {
    size_t begin = 0;
    while (begin <= fileText.size()) {
        size_t end = fileText.find('\n', begin);
        if (end == std::string_view::npos) end = fileText.size();
        std::string_view line = Text::trimAsciiWhitespace(fileText.substr(begin, end - begin));
        begin = end + 1;
        // The '=' must follow the key directly, so VERSION does not match a VERSION_ID line; the
        // first matching line wins.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.substr(1, value.size() - 2);
            std::string out;
            for (size_t i = 0; i < value.size(); ++i) {
                // Only double quotes honour a backslash: "a\"b" gives a"b, while single quotes
                // keep the backslash as text.
                if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
                out += value[i];
            }
            return Text::repairUtf8(out);
        }
        return Text::repairUtf8(value);
    }
    return {};
}

std::string osReleaseText() {
    std::string text = readAll("/etc/os-release");
    if (text.empty()) text = readAll("/usr/lib/os-release");
    return text;
}

std::string displayName() {
    if (auto pretty = assignmentValue(readAll("/etc/machine-info"), "PRETTY_HOSTNAME"); !pretty.empty()) return pretty;
    char host[256] = {};
    // A truncated name may come back unterminated; the byte held back stays zero and ends it.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return Text::repairUtf8(host);
}

std::string osVersion() {
    const std::string release = osReleaseText();
    const std::string name = assignmentValue(release, "NAME");
    const std::string version = assignmentValue(release, "VERSION_ID");
    if (!name.empty()) return version.empty() ? name : name + " " + version;
    utsname info{};
    if (::uname(&info) != 0) return "Linux";
    return std::string(info.sysname) + " " + info.release;
}

}  // namespace Machine
