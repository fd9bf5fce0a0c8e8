#pragma once
// The pieces every toolbar popup list is made of: a section header, a selectable row and a
// capsule search field. They hold no model: each user hands in the texts, the icon, the
// selection and the actions, and updates them as its own state changes.
#include <functional>
#include <optional>

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace SourceListPopup {

/// A small semibold title over a group of rows, in the secondary text colour.
QLabel* sectionHeader(const QString& title, QWidget* parent = nullptr);

/// One choice of a popup list: a checkmark slot (kept empty when not selected, so titles line
/// up), an 18-px icon, the title on one line and an optional trailing text shortened in the
/// middle. The whole widget, its 8-px margins included, takes the click.
class Row : public QWidget {
    Q_OBJECT
public:
    Row(bool isSelected, QString title, std::optional<QString> trailing, QIcon icon, std::function<void()> action,
        QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    const QString& title() const { return title_; }
    const std::optional<QString>& trailing() const { return trailing_; }
    bool hovering() const { return hovering_; }

    void setSelected(bool selected);
    void setTitle(const QString& title);
    void setTrailing(std::optional<QString> trailing);
    void setIcon(const QIcon& icon);
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    /// What the row shows of its trailing text at its current width (empty without one).
    QString shownTrailing() const;
    /// The highlight's rectangle: the row less its side margins.
    QRect highlightRect() const;
    /// The highlight's fill: the accent colour when selected, a faint wash of the text colour
    /// while hovered, else transparent.
    QColor highlightColour() const;
    /// The title's colour: white on the accent, else the text colour. The trailing text takes
    /// it on the accent and is secondary text elsewhere.
    QColor textColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int margin = 8;
    static constexpr int iconSize = 18;
    static constexpr int checkSlot = 13;
    static constexpr int spacing = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Layout {
        QRect check, icon, title, trailing;
    };
    Layout layout() const;
    QFont checkFont() const;

    bool isSelected_;
    QString title_;
    std::optional<QString> trailing_;
    QIcon icon_;
    std::function<void()> action_;
    bool hovering_ = false;
    bool pressed_ = false;
};

/// The filter field at the head of a popup list: a funnel symbol and a borderless line edit on
/// a filled capsule with a separator-coloured edge. Return runs `onSubmit`.
class SearchField : public QWidget {
    Q_OBJECT
public:
    SearchField(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent = nullptr);

    QString text() const;
    /// Sets the text without moving the cursor when it is already that text.
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return edit_; }

Q_SIGNALS:
    /// The user changed the text (typing, pasting, clearing).
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect capsuleRect() const;

    QLabel* funnel_;
    QLineEdit* edit_;
    std::function<void()> onSubmit_;
};

/// A whole popup list: the search field at the head, the rows in a scroll area without
/// visible scroll bars (1 px apart, 4 px of room above and below), and an optional footer
/// under a divider. The rows are replaced as a whole whenever the list's data changes.
class ListContent : public QWidget {
    Q_OBJECT
public:
    ListContent(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent = nullptr);

    SearchField* searchField() const { return field_; }
    /// Takes the widgets (rows and headers) in order; the old ones are deleted once control
    /// returns to the event loop, since one of them may be running the click that led here.
    void setRows(const std::vector<QWidget*>& rows);
    /// The rows shown now, in order.
    const std::vector<QWidget*>& rows() const { return rows_; }
    /// Puts `footer` under a divider at the bottom.
    void setFooter(QWidget* footer);

private:
    SearchField* field_;
    QWidget* body_;
    std::vector<QWidget*> rows_;
};

}  // namespace SourceListPopup
