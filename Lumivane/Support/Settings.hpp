#pragma once
// The app's one typed settings store: a JSON file (~/.config/Lumivane/settings.json) written
// atomically on every change. Values keep their types, unlike QSettings' INI form: a value of
// the wrong type reads as the caller's default. Every key announces its own changes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

class Settings : public QObject {
    Q_OBJECT
public:
    /// Reads the file at `path` now (a missing file is an empty store; a file that does not read
    /// as a JSON object is renamed to `path` + ".corrupt" and logged) and writes it on every
    /// change. An empty path keeps the values in memory only: the tests' stand-in.
    explicit Settings(std::string path, QObject* parent = nullptr);

    /// ~/.config/Lumivane/settings.json (under $XDG_CONFIG_HOME when set).
    static std::string defaultPath();

    /// The app's store at defaultPath(), made on first use (on the GUI thread). Every part of the
    /// app uses this one: a second store on the same file would write its own stale copy of the
    /// keys over changes the first made since it loaded.
    static Settings& shared();

    const std::string& path() const { return path_; }

    bool contains(std::string_view key) const;
    bool boolValue(std::string_view key, bool fallback) const;
    int64_t integer(std::string_view key, int64_t fallback) const;
    /// Integers read as doubles too.
    double real(std::string_view key, double fallback) const;
    std::string text(std::string_view key, const std::string& fallback) const;
    /// A list of texts; any other element makes the whole value read as `fallback`.
    std::vector<std::string> list(std::string_view key, const std::vector<std::string>& fallback = {}) const;

    // Writing a value equal (and of the same type) to the stored one changes nothing: no write,
    // no signal.
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setReal(std::string_view key, double value);
    void setText(std::string_view key, const std::string& value);
    void setList(std::string_view key, const std::vector<std::string>& value);
    void remove(std::string_view key);

    /// Calls `onChange` after each change of `key`, on the GUI thread, while `context` lives.
    QMetaObject::Connection observe(std::string key, QObject* context, std::function<void()> onChange);

Q_SIGNALS:
    void changed(const QString& key);

private:
    void store(std::string_view key, nlohmann::json value);
    const nlohmann::json* find(std::string_view key) const;
    void load();
    void save() const;

    std::string path_;
    nlohmann::json values_ = nlohmann::json::object();
};
