#pragma once
// A main window's content outside the home screen: the followed instance's header (only while
// the window follows one), the search row, the log table and the status bar, with the inspector
// of the selected row beside them. It holds nothing of the window's state: the window hands in
// its store, search model, filter store, attached instance and the inspector switch, and the
// column shows them; edits of the search field and pivots in the inspector go back through the
// window's callbacks, which apply the search.
#include <functional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "rows/SourceDescriptor.hpp"

class AttachedInstance;
class Clipboard;
class FilterStore;
class InstanceHeader;
class LogInspectorView;
class LogStore;
class LogTableView;
class QSplitter;
class SearchBar;
class SearchBarModel;
class Settings;
class StatusBar;
class UrlOpener;

class LogColumn : public QWidget {
    Q_OBJECT
public:
    struct Services {
        Settings& settings;
        Clipboard& clipboard;
        UrlOpener& opener;
    };

    /// The search field's edits: true applies at once (a token was committed), false may wait
    /// (typing).
    using ApplySearch = std::function<void(bool now)>;
    /// A click on a value in the inspector: its search term and whether Shift was held.
    using Pivot = std::function<void(const QString& term, bool shift)>;

    /// What the column shows; the table and the inspector follow the search model's descriptor.
    struct Inputs {
        LogStore* store = nullptr;
        SearchBarModel* searchModel = nullptr;
        FilterStore* filterStore = nullptr;
        /// The followed instance; its header stands above the search row.
        AttachedInstance* attached = nullptr;
        /// Keep the newest row in view (every mode but a file).
        bool followsTail = true;
        bool inspectorShown = true;
    };

    static constexpr int inspectorMinWidth = 280;
    static constexpr int inspectorIdealWidth = 340;
    static constexpr int inspectorMaxWidth = 560;

    LogColumn(Services services, ApplySearch onApply, Pivot onPivot, QWidget* parent = nullptr);
    ~LogColumn() override;

    /// Shows `inputs`, changing only the parts whose inputs differ: the search row is made anew
    /// for another search model or filter store, the table for another descriptor id (the same
    /// id keeps the table and shows the new store in it).
    void setInputs(const Inputs& inputs);

    // The parts, for the window and for suites.
    /// Null while the window follows no instance.
    InstanceHeader* header() const { return header_; }
    /// Null before a search model and filter store were handed in.
    SearchBar* searchBar() const { return searchBar_; }
    /// Null before a store was handed in.
    LogTableView* table() const { return table_; }
    LogInspectorView& inspector() const { return *inspector_; }
    StatusBar& statusBar() const { return *statusBar_; }
    QSplitter& splitter() const { return *split_; }
    const std::string& descriptorId() const { return descriptorId_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showHeader(AttachedInstance* attached);
    void showSearch(SearchBarModel* model, FilterStore* filters);
    void showTable();
    void showInspectorRow();
    /// The search model's descriptor changed: another id gets a new table.
    void descriptorMayHaveChanged();
    SourceDescriptor descriptor() const;

    Services services_;
    ApplySearch onApply_;
    Pivot onPivot_;

    QPointer<LogStore> store_;
    QPointer<SearchBarModel> searchModel_;
    QPointer<FilterStore> filterStore_;
    QPointer<AttachedInstance> attached_;
    bool followsTail_ = true;
    std::string descriptorId_;

    QSplitter* split_ = nullptr;
    QWidget* column_ = nullptr;
    InstanceHeader* header_ = nullptr;
    QWidget* searchRow_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    LogTableView* table_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    LogInspectorView* inspector_ = nullptr;
    QMetaObject::Connection headerConnection_, selectionConnection_, descriptorConnection_, searchTextConnection_;
    bool placedInspector_ = false;
};
