/*
 * Builds one row of cut-to-fit labels and a button bar once, then refills the same widgets on each
 * update. The constructor creates the labels, the spinner and the bar's holder and ends in
 * update(), which sets the words and derives the bar from the entry through InstanceRowActions.
 * showBar() replaces the buttons only when that bar changed. Clicks and double clicks leave
 * through the one callback run_, and the double click is judged by the entry stored last.
 */
#include "Instances/InstanceRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Settings/SettingsStyle.hpp"
#include "Support/QtText.hpp"

namespace {

// One line that shortens its text when it does not fit, so a long text never widens the list;
// the whole text stays the label's own.
class ElidedLabel final : public QLabel {
public:
    // Plain text keeps the size hints measured on the same characters paintEvent() draws, should a
    // title or folder contain markup.
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) { setTextFormat(Qt::PlainText); }
    // A minimum width of zero lets the layout squeeze the label below its text; the height stays
    // QLabel's, so the line is not clipped vertically.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        // Elided anew at each paint for the width of that moment, so a resize needs no handling
        // and text() stays whole.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), mode_, area.width()));
    }

private:
    Qt::TextElideMode mode_;
};

PaletteFollow::Shade tintShade(InstanceRowLook::Tint tint) {
    switch (tint) {
    case InstanceRowLook::Tint::accent: return PaletteFollow::role(QPalette::Highlight);
    case InstanceRowLook::Tint::secondary: return InstanceCard::secondary();
    // Leaves the switch for the return below, which also gives a value outside the enum a shade.
    case InstanceRowLook::Tint::orange: break;
    }
    return PaletteFollow::fixed(InstanceCard::orange());
}

}  // namespace

// update() touches all the labels and the bar, so it runs last, after they exist. canOpen_ is set
// here and does not change in later updates.
InstanceRow::InstanceRow(const InstanceDirectory::Entry& entry, bool canOpen, const InstanceRowText& texts, Run run,
                         QWidget* parent)
    : InstanceCard("ellipsis.circle", InstanceCard::secondary(), parent),
      entry_(entry),
      canOpen_(canOpen),
      run_(std::move(run)) {
    title_ = new ElidedLabel(Qt::ElideRight, this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * subheadline);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    content().addWidget(title_);

    folder_ = new ElidedLabel(Qt::ElideMiddle, this);
    QFont small = folder_->font();
    small.setPointSizeF(small.pointSizeF() * caption);
    folder_->setFont(small);
    PaletteFollow::colour(folder_, secondary());
    content().addWidget(folder_);

    state_ = label({}, caption, false, this);
    content().addWidget(state_);
    facts_ = label({}, caption, false, secondary(), this);
    content().addWidget(facts_);
    problem_ = label({}, caption, false, orange(), this);
    content().addWidget(problem_);

    barHolder_ = new QWidget(this);
    barLayout_ = new QHBoxLayout(barHolder_);
    barLayout_->setContentsMargins(0, 2, 0, 0);
    barLayout_->setSpacing(8);
    progress_ = spinner(barHolder_);
    barLayout_->addWidget(progress_);
    // The stretch comes last and showBar() inserts from index 0, so the bar reads buttons,
    // spinner, then free space.
    barLayout_->addStretch(1);
    content().addWidget(barHolder_);

    update(entry, texts);
}

void InstanceRow::update(const InstanceDirectory::Entry& entry, const InstanceRowText& texts) {
    // Stored first because a double click is checked against this copy, not against the buttons
    // shown.
    entry_ = entry;
    const auto look = InstanceRowLook::forTone(texts.tone);
    setSymbol(look.symbol, tintShade(look.tint));

    title_->setText(qtext(texts.title));
    // An instance started outside any folder reports none: no empty line for it.
    folder_->setVisible(texts.folder.has_value() && !texts.folder->empty());
    folder_->setText(qtext(texts.folder.value_or("")));
    // The tooltip holds the folder as reported, neither cut nor shortened to "~" as the label's
    // text is.
    folder_->setToolTip(entry.status ? qtext(entry.status->projectFolder) : QString());
    // State and facts share the hint; without one the empty string removes the tooltips of an
    // earlier update.
    const QString hint = qtext(texts.hint.value_or(""));
    state_->setText(qtext(texts.state));
    state_->setToolTip(hint);
    facts_->setVisible(!texts.facts.empty());
    facts_->setText(qtext(texts.facts));
    facts_->setToolTip(hint);
    problem_->setVisible(entry.problem.has_value());
    problem_->setText(qtext(entry.problem.value_or("")));

    auto bar = InstanceRowActions::actions(entry, canOpen_);
    // An unchanged bar keeps its buttons, so frequent updates do not replace one under the pointer
    // or the focus. The check for no buttons matters on the first call: an idle entry that offers
    // no actions equals the default bar_, yet showBar() must still run to hide the spinner and
    // holder.
    if (bar != bar_ || buttons_.empty()) showBar(bar);
    bar_ = std::move(bar);
}

void InstanceRow::showBar(const InstanceRowActions::Bar& bar) {
    // A button may be the one whose click led here: it goes once the click is over.
    for (auto* button : buttons_) {
        // deleteLater() acts only once control is back in the event loop; hiding takes the old
        // button out of sight and out of the layout's space until then.
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    // Counting from the front puts the new buttons in bar order, ahead of the spinner and of old
    // buttons still awaiting deletion.
    int at = 0;
    for (const auto& spec : bar.buttons) {
        QPushButton* button = spec.link ? SettingsStyle::link(qtext(spec.label), barHolder_)
                                        : new QPushButton(qtext(spec.label), barHolder_);
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * callout);
        button->setFont(small);
        button->setEnabled(spec.enabled);
        button->setToolTip(qtext(spec.help));
        // The action is captured by value, so the click does not depend on the spec, which belongs
        // to the caller's bar.
        connect(button, &QPushButton::clicked, this, [this, action = spec.action] {
            if (run_) run_(action);
        });
        barLayout_->insertWidget(at++, button);
        buttons_.push_back(button);
    }
    progress_->setVisible(bar.busy);
    // With neither buttons nor spinner the whole holder goes, so its margins leave no gap under
    // the text.
    barHolder_->setVisible(!bar.buttons.empty() || bar.busy);
}

QAbstractButton* InstanceRow::button(const QString& text) const {
    for (auto* button : buttons_)
        if (button->text() == text) return button;
    return nullptr;
}

// isHidden() reads the spinner's own flag, so the answer is right even while the row or its window
// is not on screen.
bool InstanceRow::progressShown() const { return !progress_->isHidden(); }

void InstanceRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (InstanceRowActions::opensOnDoubleClick(entry_, canOpen_) && run_) run_(InstanceRowActions::Action::open);
    InstanceCard::mouseDoubleClickEvent(event);
}
