#include "Search/FileAppPickerModel.hpp"

#include <QString>

#include "LogView/LogStore.hpp"
#include "Platform/MainActor.hpp"
#include "Support/GuiActor.hpp"
#include "Search/FilterStore.hpp"
#include "Search/ValueCounts.hpp"
#include "Support/Observed.hpp"
#include "store/EventStore.hpp"
#include "diagnostics/AppLog.hpp"

FileAppPickerModel::FileAppPickerModel(LogStore& store, FilterStore& filterStore, QObject* parent)
    : QObject(parent), store_(store), filterStore_(filterStore) {}

void FileAppPickerModel::setQuery(std::string query) {
    if (Observed::assign(query_, std::move(query))) Q_EMIT queryChanged();
}

void FileAppPickerModel::setPresented(bool presented) {
    if (!Observed::assign(presented_, presented)) return;
    // Each opening shows the file's latest counts, also while it is still being read.
    if (presented_) reload();
    Q_EMIT presentedChanged(presented_);
}

void FileAppPickerModel::load() {
    ++loadGen_;
    const StoreColumn column = filterStore_.descriptor().appColumn();
    std::vector<FileApp> apps;
    auto counted = ValueCounts::of(store_)->counts(store_.db(), column, listLimit);
    // No app to pick then; the table's own failed read is in the status bar.
    if (!counted) AppLog::store().error("app picker: " + counted.error().message());
    else
        for (auto& pair : *counted) apps.push_back({std::move(pair.value), pair.count});
    if (Observed::assign(apps_, std::move(apps))) Q_EMIT appsChanged();
}

void FileAppPickerModel::reload() {
    const int64_t gen = ++loadGen_;
    // Counting a large file's values takes a while: it is read off the GUI thread, where the
    // store's own connection may not go, through a connection of its own.
    // The counts are the store's, kept between openings: only rows added since are counted again.
    auto work = [path = store_.path(), descriptor = store_.descriptor(), counts = ValueCounts::of(store_),
                 column = filterStore_.descriptor().appColumn()]() -> std::optional<std::vector<FileApp>> {
        auto db = EventStore::open(path, false, descriptor).value_or(nullptr);
        if (!db) return std::nullopt;
        // A failed read is read again, and logged, on the window's own connection.
        auto counted = counts->counts(*db, column, listLimit);
        if (!counted) return std::nullopt;
        std::vector<FileApp> apps;
        for (auto& pair : *counted) apps.push_back({std::move(pair.value), pair.count});
        return apps;
    };
    GuiActor::deliver(this, UtilityPool::offload(std::move(work)),
                      [gen](FileAppPickerModel* model, std::optional<std::vector<FileApp>> apps) {
                          if (model->loadGen_ != gen) return;
                          if (!apps) {
                              model->load();
                          } else if (Observed::assign(model->apps_, std::move(*apps))) {
                              Q_EMIT model->appsChanged();
                          }
                          Q_EMIT model->loaded();
                      });
}

std::vector<FileApp> FileAppPickerModel::visibleApps() const {
    std::string_view q = query_;
    while (!q.empty() && (q.front() == ' ' || q.front() == '\t')) q.remove_prefix(1);
    while (!q.empty() && (q.back() == ' ' || q.back() == '\t')) q.remove_suffix(1);
    if (q.empty()) return apps_;
    const QString needle = QString::fromUtf8(q.data(), static_cast<qsizetype>(q.size()));
    std::vector<FileApp> out;
    for (const auto& app : apps_)
        if (QString::fromStdString(app.name).contains(needle, Qt::CaseInsensitive)) out.push_back(app);
    return out;
}

std::string FileAppPickerModel::countText(int64_t count) {
    if (count < 1000) return std::to_string(count);
    return std::to_string(count / 1000) + "k";
}

void FileAppPickerModel::pick(std::optional<std::string> name) {
    filterStore_.setProcessScope(std::move(name));
    setQuery({});
    if (onApply_) onApply_();
    setPresented(false);
}
