/*
 * Holds the settings as one JSON object in memory, read once at construction. Getters look a key
 * up and give the caller's fallback when it is missing or has the wrong type. Setters all go
 * through `store`, which skips an unchanged value and otherwise updates memory, writes the whole
 * file and then emits `changed`; `remove` keeps the same order. A failed write is logged and the
 * new value still holds in memory.
 */
#include "Support/Settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

// "/a/b.json" gives "/a"; a path without a slash gives an empty text.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Settings::Settings(std::string path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    if (!path_.empty()) load();
}

std::string Settings::defaultPath() { return Directories::configHome() + "/Lumivane/settings.json"; }

Settings& Settings::shared() {
    static Settings settings(defaultPath());
    return settings;
}

void Settings::load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // no file yet: every key reads as its default
    std::stringstream bytes;
    bytes << in.rdbuf();
    // With exceptions turned off, bad input, an empty file included, yields a discarded value.
    // Valid JSON of another kind, such as `[1]`, parses but fails the object check, which the key
    // lookups rely on.
    auto parsed = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Keep the unreadable file for the user to look at, and start afresh rather than fail.
    const std::string aside = path_ + ".corrupt";
    // On POSIX, rename replaces an earlier ".corrupt" file, so only the latest one is kept.
    // `values_` is still the empty object, and the next change writes a new file.
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
        AppLog::ui().error("settings: " + path_ + " is not a JSON object; set aside as " + aside);
    } else {
        AppLog::ui().error("settings: " + path_ + " is not a JSON object and could not be set aside (" +
                           std::strerror(errno) + ")");
    }
}

void Settings::save() const {
    if (path_.empty()) return;
    // The directory must exist before the write; on a first run it may not.
    if (auto dir = Directories::ensurePrivateDirectory(parentOf(path_)); !dir) {
        AppLog::ui().error("settings: could not save " + path_ + ": " + dir.error().text);
        return;
    }
    if (auto written = AtomicFile::write(path_, values_.dump(2) + "\n"); !written)
        AppLog::ui().error("settings: could not save " + path_ + ": " + written.error().text);
}

// The pointer leads into `values_` and must not be kept across a change to the store; the callers
// here read it at once.
const nlohmann::json* Settings::find(std::string_view key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

bool Settings::contains(std::string_view key) const { return find(key) != nullptr; }

bool Settings::boolValue(std::string_view key, bool fallback) const {
    const auto* value = find(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

int64_t Settings::integer(std::string_view key, int64_t fallback) const {
    const auto* value = find(key);
    if (!value) return fallback;
    // The JSON parser stores non-negative whole numbers as unsigned, so a 5 read from the file
    // arrives here. One above INT64_MAX, such as 9223372036854775808, would not survive the cast
    // and reads as the fallback. A value written as 3.0 is no integer and does too.
    if (value->is_number_unsigned()) {
        const auto u = value->get<uint64_t>();
        return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u) : fallback;
    }
    return value->is_number_integer() ? value->get<int64_t>() : fallback;
}

double Settings::real(std::string_view key, double fallback) const {
    const auto* value = find(key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

std::string Settings::text(std::string_view key, const std::string& fallback) const {
    const auto* value = find(key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

// An empty array is a valid value and gives an empty list, not the fallback.
std::vector<std::string> Settings::list(std::string_view key, const std::vector<std::string>& fallback) const {
    const auto* value = find(key);
    if (!value || !value->is_array()) return fallback;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) return fallback;
        out.push_back(element.get<std::string>());
    }
    return out;
}

void Settings::setBool(std::string_view key, bool value) { store(key, value); }
void Settings::setInteger(std::string_view key, int64_t value) { store(key, value); }
void Settings::setReal(std::string_view key, double value) { store(key, value); }
void Settings::setText(std::string_view key, const std::string& value) { store(key, value); }
void Settings::setList(std::string_view key, const std::vector<std::string>& value) { store(key, value); }

void Settings::store(std::string_view key, nlohmann::json value) {
    // nlohmann compares numbers across types (3 == 3.0); a change of type is a change.
    if (const auto* old = find(key); old && old->type() == value.type() && *old == value) return;
    // Memory, then file, then signal: an observer that reads the key inside its handler must find
    // the new value.
    values_[std::string(key)] = std::move(value);
    save();
    Q_EMIT changed(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

// Removing a missing key neither writes nor signals. After a removal the getters give their
// fallbacks again, and observers of the key are told as for any change.
void Settings::remove(std::string_view key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    save();
    Q_EMIT changed(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

// One signal serves all keys, so the lambda lets through only its own. `context` is the receiver:
// Qt drops the connection when it is destroyed, and the returned handle can end it sooner.
// `onChange` gets no value and has to read the setting again.
QMetaObject::Connection Settings::observe(std::string key, QObject* context, std::function<void()> onChange) {
    return connect(this, &Settings::changed, context,
                   [key = QString::fromStdString(key), onChange = std::move(onChange)](const QString& changedKey) {
                       if (changedKey == key) onChange();
                   });
}
