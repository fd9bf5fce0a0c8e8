#pragma once
// The app's saved DLT servers, most recently used first, at most 10, in the setting
// "lumivane.dlt.connections" (the JSON text of an array of {"host","port"} objects).
#include <cstdint>
#include <string>
#include <vector>

#include <QObject>

class Settings;

/// A saved DLT server; its id is "host:port" (exact text, so letter case matters).
struct DLTConnection {
    std::string host;
    uint16_t port = 0;
    std::string id() const { return host + ":" + std::to_string(port); }
    bool operator==(const DLTConnection&) const = default;
};

class DLTConnectionStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* key = "lumivane.dlt.connections";
    static constexpr size_t limit = 10;

    /// Loads the list; a stored value that is not such an array (any bad entry spoils it) is an
    /// empty list, replaced at the next remember().
    explicit DLTConnectionStore(Settings& settings, QObject* parent = nullptr);

    const std::vector<DLTConnection>& connections() const { return connections_; }
    /// Replaces the list (not saved); an equal list notifies nobody.
    void setConnections(std::vector<DLTConnection> connections);
    /// Puts the server first (one entry per id), keeps at most 10, and saves.
    void remember(const std::string& host, uint16_t port);
    void save();

Q_SIGNALS:
    void connectionsChanged();

private:
    Settings& settings_;
    std::vector<DLTConnection> connections_;
};
