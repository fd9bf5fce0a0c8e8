/*
 * Shows the selected log row as a message area and a details area, or a hint when nothing is
 * selected. setRow() drives it: it digests the row with InspectorContent and hands the split pane
 * a key and two builders, so that another row gets new widgets. Values in the details send a
 * filter text out through the pivot signal, and a file name goes to openInEditor(), which turns
 * away what could run as a program. The helpers at the top make labels whose fonts and colours
 * follow the application's.
 */
#include "LogView/LogInspectorView.hpp"

#include <sys/stat.h>

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "LogView/LevelBadge.hpp"
#include "LogView/OpenValue.hpp"
#include "LogView/PivotValue.hpp"
#include "LogView/RowCopy.hpp"
#include "LogView/TimestampText.hpp"
#include "LogView/VSplitPane.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/Clipboard.hpp"
#include "Support/QtText.hpp"
#include "Support/SymbolIcons.hpp"
#include "Support/UrlOpener.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

// Local time for reading on screen, unlike isoTimestampFormatter(), which gives UTC: the same row
// can show another hour here than in a UTC text.
const DateFormatter& clockFormatter() {
    static const DateFormatter formatter("HH:mm:ss", DateFormatter::Zone::local);
    return formatter;
}
const DateFormatter& dateTimeFormatter() {
    static const DateFormatter formatter("yyyy-MM-dd HH:mm:ss", DateFormatter::Zone::local);
    return formatter;
}

// Works from the size the font already has, so text follows the user's font setting: 10 points at
// 0.85 become 8.5.
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QFont monospace(QFont font) {
    font.setFamily("monospace");
    // The hint lets Qt pick another fixed-width font where no family of that name is installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QLabel* label(const QString& text, double size, QPalette::ColorRole role = QPalette::WindowText,
              QFont::Weight weight = QFont::Normal, double alpha = 1.0) {
    auto* l = new QLabel(text);
    // Labels carry text from logs. Left to guess, QLabel would take something like "<b>x</b>" for
    // rich text and hide the tags.
    l->setTextFormat(Qt::PlainText);
    l->setFont(scaled(l->font(), size, weight));
    // Faded window text is secondary text (tertiary when fainter still): drawn in the look's
    // secondary or tertiary colour, which read at 4.5:1 where window text at that alpha would not.
    const PaletteFollow::Shade faded = alpha > 0.45 ? PaletteFollow::secondary() : PaletteFollow::tertiary();
    // As the comparison above is strict, 0.6 picks the secondary shade and 0.45 the tertiary one.
    // The role's own colour with an alpha is left to full-strength window text and to other roles.
    // The captures are by value, so the function can outlive this call.
    PaletteFollow::colour(l, [role, alpha, faded](const QPalette& p) {
        if (role == QPalette::WindowText && alpha < 1.0) return faded(p);
        QColor c = p.color(role);
        c.setAlphaF(static_cast<float>(alpha));
        return c;
    });
    return l;
}

QLabel* sectionTitle(const QString& text) {
    auto* title = label(text.toUpper(), 0.75, QPalette::WindowText, QFont::DemiBold, 0.45);
    // Starts from the label's own font, which keeps the size and weight label() has set.
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(f);
    return title;
}

QLabel* iconLabel(std::string_view symbol, int size) {
    auto* l = new QLabel;
    PaletteFollow::symbol(l, symbol, size, PaletteFollow::text());
    return l;
}

// Returns the label it was given, so calls can be nested inside addWidget(). With mouse selection
// alone, Tab does not stop at the label.
QLabel* selectable(QLabel* l) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

// Both pages are made once and stay; setRow() only switches the stack between them. They have no
// parent until addWidget() below puts them into the stack layout, which belongs to this widget.
LogInspectorView::LogInspectorView(Settings& settings, Clipboard& clipboard, UrlOpener& opener, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      clipboard_(clipboard),
      opener_(opener),
      stack_(new QStackedLayout(this)),
      empty_(new QWidget),
      split_(new VSplitPane(settings, "inspector.messagePaneHeight", 0.25, 72, 120)) {
    auto* column = new QVBoxLayout(empty_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the one after the hint share the spare height, which centres the texts
    // between them.
    column->addStretch(1);
    auto* icon = iconLabel("sidebar.right", 26);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = label("No selection", 0.95, QPalette::WindowText, QFont::Normal, 0.6);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* hint = label("Select a log entry to see its source, context, and metadata.", 0.8, QPalette::WindowText,
                       QFont::Normal, 0.45);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    stack_->addWidget(empty_);
    stack_->addWidget(split_);
    stack_->setCurrentWidget(empty_);
}

bool LogInspectorView::showsEmptyState() const { return stack_->currentWidget() == empty_; }

// The filter text for one value: the key ctx.user and the value 42 give ctx.user:"42".
QString LogInspectorView::pivotText(const QString& key, const QString& value) { return key + ":\"" + value + "\""; }

QString LogInspectorView::openHelp(const UrlOpener& opener, const std::string& path, std::optional<int64_t> line) {
    QString help = "Open " + QString::fromStdString(path);
    // The line is named only when the opener has a command for going to it, so the tooltip
    // promises no jump that plain opening cannot make.
    if (line && opener.lineCommand(path, *line)) help += ":" + QString::number(*line);
    return help;
}

bool LogInspectorView::openInEditor(UrlOpener& opener, const std::string& path, std::optional<int64_t> line) {
    // A path named by log content (possibly a remote device's) must not start a program: only
    // a plain data file goes to its default application.
    struct stat info {};
    std::string why;
    // The first reason that applies ends the chain, and the order matters: front() needs a path
    // that is not empty, and the mode is filled in only once stat() has succeeded. stat() follows
    // links, so the target's type and mode count: 0644 passes and 0755 is refused. The last test
    // looks at the resolved path as well as the given one, so a link called notes.txt that leads
    // to app.desktop is refused too.
    if (path.empty() || path.front() != '/') why = "not an absolute path";
    else if (::stat(path.c_str(), &info) != 0) why = "no such file";
    else if (!S_ISREG(info.st_mode)) why = "not a regular file";
    else if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) why = "an executable file";
    else if (QFileInfo(QString::fromStdString(path)).canonicalFilePath().endsWith(".desktop") ||
             QString::fromStdString(path).endsWith(".desktop"))
        why = "a desktop entry";
    if (!why.empty()) {
        AppLog::ui().info("inspector: not opening " + path + ": " + why);
        return false;
    }
    if (line) {
        if (const auto command = opener.lineCommand(path, *line)) {
            // A failed start is logged and falls through to the plain open below, so the user
            // still gets the file, just not at the line.
            if (opener.start(*command)) return true;
            AppLog::ui().error("inspector: could not start " + command->front() + " for " + path +
                               "; opening it without the line");
        }
    }
    if (!opener.open(QUrl::fromLocalFile(QString::fromStdString(path)))) {
        AppLog::ui().error("inspector: the desktop could not open " + path);
        return false;
    }
    return true;
}

void LogInspectorView::setRow(const std::optional<LogRow>& row, const SourceDescriptor& descriptor) {
    if (!row) {
        // With the shown row forgotten, choosing the same row again later counts as another row
        // and builds new panes.
        shownRow_.reset();
        stack_->setCurrentWidget(empty_);
        return;
    }
    // Only another row rebuilds the panes; the same row with another descriptor keeps them.
    if (!shownRow_ || !(*shownRow_ == *row)) ++contentKey_;
    // Stored only after the comparison above, which needs the row shown until now.
    shownRow_ = row;
    const bool console = descriptor.id == SourceDescriptor::console().id;
    const InspectorContent content = InspectorContent::make(*row);
    // Both builders hold locals by reference, so they are good only during this call; setContent()
    // must not keep them for later.
    split_->setContent(
        contentKey_, [&] { return buildMessageArea(content, console); },
        [&] { return buildDetails(*row, content, descriptor); });
    stack_->setCurrentWidget(split_);
}

// An app start in the console source shows name, version and start time and returns early, without
// a message field or level badge. Every other row, an app start from another source included, gets
// the heading, the badge, the time and the message. The returned widget has no parent yet; the
// split pane it is built for has to take it over.
QWidget* LogInspectorView::buildMessageArea(const InspectorContent& content, bool console) const {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(10);
    if (console && content.isAppStart) {
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(iconLabel("flag.checkered", 24));
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(selectable(
            label(qtext(content.appName.value_or(content.title)), 1.25, QPalette::WindowText, QFont::DemiBold)));
        if (content.appVersion)
            names->addWidget(selectable(
                label("Version " + qtext(*content.appVersion), 0.95, QPalette::WindowText, QFont::Normal, 0.6)));
        top->addLayout(names);
        top->addStretch(1);
        column->addLayout(top);
        auto* started = new QHBoxLayout;
        started->setSpacing(6);
        auto* text = label("App started", 0.8, QPalette::WindowText, QFont::Medium);
        PaletteFollow::colour(text, PaletteFollow::green());
        started->addWidget(text);
        started->addWidget(label("·", 0.8, QPalette::WindowText, QFont::Normal, 0.45));
        // floor() is needed because a bare cast rounds towards zero: -0.5 belongs to second -1,
        // not to second 0.
        auto* clock = label(qtext(clockFormatter().format(static_cast<int64_t>(std::floor(content.timestamp)))), 0.8,
                            QPalette::WindowText, QFont::Normal, 0.6);
        clock->setFont(monospace(clock->font()));
        started->addWidget(clock);
        started->addStretch(1);
        column->addLayout(started);
        column->addStretch(1);
        return area;
    }
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(sectionTitle("Message"));
    if (console && content.isLumivane) {
        auto* mark = iconLabel("curlybraces", 11);
        mark->setToolTip("Lumivane-aware — emitted through lv.Logger");
        header->addWidget(mark);
    }
    header->addStretch(1);
    header->addWidget(new LevelBadge(content.level));
    auto* time = label(qtext(TimestampText::microsecondTimestampText(content.timestamp, clockFormatter())), 0.8,
                       QPalette::WindowText, QFont::Normal, 0.6);
    time->setFont(monospace(time->font()));
    header->addWidget(time);
    column->addLayout(header);
    // A read-only editor rather than a label, since it wraps and scrolls a message longer than the
    // pane.
    auto* message = new QPlainTextEdit(qtext(content.title));
    message->setReadOnly(true);
    message->setFrameShape(QFrame::NoFrame);
    message->setFont(monospace(message->font()));
    message->setObjectName("message");
    // Selected with the pointer; Tab passes it by, "Copy message" copies it from the keyboard.
    message->setFocusPolicy(Qt::ClickFocus);
    message->setMinimumHeight(0);
    column->addWidget(message, 1);
    return area;
}

// Source and Context appear only when they have something to show; Metadata is there for every
// row, as it holds the time. What a click needs later is captured by value, because `content` is a
// local of setRow() and `row` and `descriptor` belong to its caller.
QWidget* LogInspectorView::buildDetails(const LogRow& row, const InspectorContent& content,
                                        const SourceDescriptor& descriptor) {
    const bool console = descriptor.id == SourceDescriptor::console().id;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to what it holds
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(20);

    // Inside, `pivot` is the new widget, so the signal of the same name has to be reached through
    // `this`.
    const auto pivotValue = [this](const QString& key, const QString& value, const QString& help) {
        auto* pivot = new PivotValue(value, help);
        pivot->setObjectName("pivot:" + key);
        connect(pivot, &PivotValue::activated, this,
                [this, key, value](bool shift) { Q_EMIT this->pivot(pivotText(key, value), shift); });
        return pivot;
    };
    // Adds the title and its grid to the column at once, so sections stand in the order of the
    // calls, and one asked for without rows would leave a bare title. Column 1 takes the spare
    // width, which keeps the icons or labels in column 0 narrow.
    const auto section = [&](const QString& title, int columnSpacing, int rowSpacing) {
        auto* box = new QVBoxLayout;
        box->setSpacing(8);
        box->addWidget(sectionTitle(title));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(columnSpacing);
        grid->setVerticalSpacing(rowSpacing);
        grid->setColumnStretch(1, 1);
        box->addLayout(grid);
        column->addLayout(box);
        return grid;
    };
    const auto rowLabel = [](const QString& text) {
        return label(text, 0.8, QPalette::WindowText, QFont::Normal, 0.6);
    };

    if (console && (content.function || content.fileName)) {
        auto* grid = section("Source", 7, 6);
        int r = 0;
        if (content.function) {
            // The row number goes up in the second addWidget() of each pair, so icon and value
            // share a row and `r` is left at the next free one.
            grid->addWidget(iconLabel("function", 12), r, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(
                pivotValue("function", qtext(*content.function), "Filter by function: " + qtext(*content.function)),
                r++, 1);
        }
        if (content.fileName) {
            grid->addWidget(iconLabel("doc", 12), r, 0, Qt::AlignLeft | Qt::AlignTop);
            const std::string path = content.filePath.value_or("");
            // The row may come from another computer, so the name can be clicked only if the path
            // exists on this one. A directory exists too, and the file can change before the
            // click, which is why openInEditor() does its own checks then.
            if (content.fileIsAbsolute && QFileInfo::exists(QString::fromStdString(path))) {
                auto* open = new OpenValue(qtext(*content.fileName), openHelp(opener_, path, content.line));
                open->setObjectName("open");
                const auto line = content.line;
                connect(open, &OpenValue::activated, this, [this, path, line] { openInEditor(opener_, path, line); });
                grid->addWidget(open, r++, 1);
            } else {
                auto* plain = selectable(label(qtext(*content.fileName), 0.95));
                plain->setFont(monospace(plain->font()));
                plain->setObjectName("file");
                plain->setToolTip("Source not resolvable on this machine: " +
                                  qtext(content.filePath.value_or(*content.fileName)));
                grid->addWidget(plain, r++, 1);
            }
        }
    }
    if (!content.context.empty()) {
        auto* grid = section("Context", 12, 7);
        int r = 0;
        for (const auto& pair : content.context) {
            grid->addWidget(rowLabel(qtext(pair.key)), r, 0, Qt::AlignLeft | Qt::AlignTop);
            // The prefix keeps a context key apart from a field of the same name: a context key
            // "process" filters as ctx.process, while the row's process field filters as process.
            grid->addWidget(pivotValue("ctx." + qtext(pair.key), qtext(pair.value),
                                       "Filter by " + qtext(pair.key) + ": " + qtext(pair.value)),
                            r++, 1);
        }
    }
    auto* meta = section("Metadata", 12, 7);
    int r = 0;
    if (console) {
        if (content.subsystem) {
            meta->addWidget(rowLabel("Subsystem"), r, 0, Qt::AlignLeft | Qt::AlignTop);
            meta->addWidget(
                pivotValue("subsystem", qtext(*content.subsystem), "Filter by subsystem: " + qtext(*content.subsystem)),
                r++, 1);
        }
        if (content.processName) {
            meta->addWidget(rowLabel("Process"), r, 0, Qt::AlignLeft | Qt::AlignTop);
            meta->addWidget(
                pivotValue("process", qtext(*content.processName), "Filter by process: " + qtext(*content.processName)),
                r++, 1);
        }
    } else {
        // Other sources bring their own fields. Those not kept in a slot are passed over, and a
        // missing or empty value gets no line. The label is for reading; the name is what goes
        // into the filter text.
        for (const auto& field : descriptor.fields) {
            if (field.column.kind != StoreColumn::Kind::slot) continue;
            const auto& value = row.slot(field.column.index);
            if (!value || value->empty()) continue;
            meta->addWidget(rowLabel(qtext(field.label)), r, 0, Qt::AlignLeft | Qt::AlignTop);
            meta->addWidget(
                pivotValue(qtext(field.name), qtext(*value), "Filter by " + qtext(field.label) + ": " + qtext(*value)),
                r++, 1);
        }
    }
    // `r` is the next free row whichever branch ran, and still 0 if neither added a line.
    meta->addWidget(rowLabel("Time"), r, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* time = selectable(
        label(qtext(TimestampText::microsecondTimestampText(content.timestamp, dateTimeFormatter())), 0.95));
    time->setFont(monospace(time->font()));
    meta->addWidget(time, r, 1);

    auto* bar = new QVBoxLayout;
    bar->setSpacing(10);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);  // a divider, not a line of text colour
    bar->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    // Puts each button into the bar as it is made, so the order of the calls below is the order on
    // screen.
    const auto button = [&](const QString& text, std::string_view symbol, const QString& name) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setIcon(SymbolIcons::icon(symbol));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setFont(scaled(b->font(), 0.85));
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    // Both texts are made now and copied into the click handlers, so a later click does not depend
    // on the row still being there. The price is that the JSON is written for each row shown,
    // copied or not.
    const std::string title = content.title;
    const std::string json = RowCopy::rowJSON(row, descriptor, true);
    connect(button("Copy message", "doc.on.doc", "copyMessage"), &QToolButton::clicked, this,
            [this, title] { clipboard_.setText(title); });
    connect(button("Copy as JSON", "curlybraces", "copyJSON"), &QToolButton::clicked, this,
            [this, json] { clipboard_.setText(json); });
    buttons->addStretch(1);
    bar->addLayout(buttons);
    column->addLayout(bar);
    column->addStretch(1);
    // The body was given its layout at the start, as QScrollArea needs: with a layout added after
    // this call it would stay invisible. The scroll area owns the body from here on.
    scroll->setWidget(body);
    return scroll;
}
