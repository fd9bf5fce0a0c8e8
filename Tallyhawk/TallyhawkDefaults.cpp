/*
 * Keeps settings as one JSON object, read from disk once at construction and answered from memory
 * after that. Getters and setters share one mutex, and a setter rewrites the file before releasing
 * it, so writes land in the order of the changes. Keys unknown to this code survive a rewrite,
 * since the whole object is kept.
 */
#include "Tallyhawk/TallyhawkDefaults.hpp"

#include <fstream>
#include <sstream>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"

TallyhawkDefaults::TallyhawkDefaults(std::string directory) : directory_(std::move(directory)) {
    std::ifstream in(filePath(), std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    auto parsed = Json::parse(text.str());
    // The lookups and keyed writes below need an object, so a file holding an array, say, starts
    // empty.
    values_ = parsed && parsed->is_object() ? std::move(*parsed) : Json::Value::object();
}

std::optional<bool> TallyhawkDefaults::trackingEnabled() const {
    std::lock_guard guard(lock_);
    auto it = values_.find(trackingEnabledKey);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

void TallyhawkDefaults::setTrackingEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    values_[trackingEnabledKey] = enabled;
    save();
}

std::optional<std::string> TallyhawkDefaults::installationId() const {
    std::lock_guard guard(lock_);
    auto it = values_.find(installationIdKey);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void TallyhawkDefaults::setInstallationId(const std::string& id) {
    std::lock_guard guard(lock_);
    values_[installationIdKey] = id;
    save();
}

// The caller holds lock_; locking again here would deadlock.
void TallyhawkDefaults::save() {
    // Failures leave the value in memory for this run, as the system's settings would.
    if (!Directories::ensurePrivateDirectory(directory_)) return;
    (void)AtomicFile::write(filePath(), Json::dump(values_));
}
