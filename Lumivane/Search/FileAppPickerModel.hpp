#pragma once
// The file app picker's data: the most frequent values of an opened file's app column with
// their row counts, the filter text typed over them, and the pick that sets the window's
// process scope. Widget-free; the window applies its query through `onApply`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

class FilterStore;
class LogStore;

struct FileApp {
    std::string name;
    int64_t count = 0;
    bool operator==(const FileApp&) const = default;
};

class FileAppPickerModel : public QObject {
    Q_OBJECT
public:
    static constexpr int listLimit = 12;

    FileAppPickerModel(LogStore& store, FilterStore& filterStore, QObject* parent = nullptr);

    const std::vector<FileApp>& apps() const { return apps_; }
    const std::string& query() const { return query_; }
    bool presented() const { return presented_; }
    LogStore& store() const { return store_; }
    FilterStore& filterStore() const { return filterStore_; }

    void setQuery(std::string query);
    /// The popover's flag; turning it on loads the list afresh (see reload).
    void setPresented(bool presented);
    /// The window's apply action (its query to the log store at once).
    void setOnApply(std::function<void()> onApply) { onApply_ = std::move(onApply); }

    /// The app column's most frequent non-empty values, most frequent first, ties by value.
    void load();
    /// The same read on the utility pool through a connection of its own, so that the popover
    /// opens at once on a large file; the list follows when the count is done (`loaded`). A
    /// reload started later wins. Falls back to load() when the file cannot be opened there.
    void reload();
    /// `apps` whose name contains the query, trimmed of spaces and tabs, ignoring case.
    std::vector<FileApp> visibleApps() const;
    /// A row's count: the number below 1000, else whole thousands and "k".
    static std::string countText(int64_t count);

    /// Sets the process scope (none: all apps), empties the filter text, applies and closes.
    void pick(std::optional<std::string> name);

Q_SIGNALS:
    void appsChanged();
    void queryChanged();
    void presentedChanged(bool presented);
    /// A reload has put its list in place.
    void loaded();

private:
    LogStore& store_;
    FilterStore& filterStore_;
    std::vector<FileApp> apps_;
    std::string query_;
    bool presented_ = false;
    int64_t loadGen_ = 0;
    std::function<void()> onApply_;
};
