#pragma once
// The inspector panel: for the selected row, the message on top and below it where it was logged
// from, its context pairs and its metadata. Every value filters by itself (pivot); a source file
// that exists here opens in its default application; two buttons copy the message or the row's
// JSON. Rebuilt from its inputs: the row, the window's descriptor.
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "LogView/InspectorContent.hpp"
#include "rows/SourceDescriptor.hpp"

class Clipboard;
class QStackedLayout;
class Settings;
class UrlOpener;
class VSplitPane;

class LogInspectorView : public QWidget {
    Q_OBJECT
public:
    LogInspectorView(Settings& settings, Clipboard& clipboard, UrlOpener& opener, QWidget* parent = nullptr);

    /// Shows `row` (none: the empty state) as a row of `descriptor`'s source.
    void setRow(const std::optional<LogRow>& row, const SourceDescriptor& descriptor);

    /// The search term of a pivot: key, colon, the value in double quotes (nothing escaped).
    static QString pivotText(const QString& key, const QString& value);
    /// Opens an existing regular, non-executable file that is no desktop entry in its default
    /// application, at `line` when that application takes one (UrlOpener::lineCommand); anything
    /// else is not opened and the reason is logged.
    static bool openInEditor(UrlOpener& opener, const std::string& path, std::optional<int64_t> line);
    /// The Open link's help: "Open <path>:<line>" only when the file's application goes to the line.
    static QString openHelp(const UrlOpener& opener, const std::string& path, std::optional<int64_t> line);

    VSplitPane* splitPane() const { return split_; }
    bool showsEmptyState() const;

Q_SIGNALS:
    /// A pivot: the search term and whether Shift was held.
    void pivot(const QString& term, bool shift);

private:
    QWidget* buildMessageArea(const InspectorContent& content, bool console) const;
    QWidget* buildDetails(const LogRow& row, const InspectorContent& content, const SourceDescriptor& descriptor);

    Settings& settings_;
    Clipboard& clipboard_;
    UrlOpener& opener_;
    QStackedLayout* stack_;
    QWidget* empty_;
    VSplitPane* split_;
    std::optional<LogRow> shownRow_;
    std::string shownDescriptorId_;
    uint64_t contentKey_ = 0;
};
