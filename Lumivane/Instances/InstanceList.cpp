/*
 * Draws the instances list and keeps it in step with its model. The constructor builds the fixed
 * parts once and connects the model's signals; after that showContent updates rows, cards and
 * notices from the model's content, while three further handlers open or close the quit alert and
 * the two sheets. User input goes the other way, from buttons, rows and dialogs into the model,
 * whose signals then bring the result back to the widgets. Rows are matched to entries by origin,
 * so a row's widget survives an update. Showing and hiding the list tells the model whether it is
 * on screen.
 */
#include "Instances/InstanceList.hpp"

#include <QCheckBox>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Instances/InstanceAddressSheet.hpp"
#include "Instances/InstanceCard.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Instances/InstanceQuitAlert.hpp"
#include "Instances/InstanceRow.hpp"
#include "Settings/SettingsStyle.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/QtText.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/CodeBlock.hpp"

InstanceList::InstanceList(InstanceListModel::Setup setup, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), model_(new InstanceListModel(std::move(setup), this)), clipboard_(clipboard) {
    const PaletteFollow::Shade secondary = InstanceCard::secondary();
    // Parts are added in the order they appear from top to bottom. Those that come and go are
    // hidden rather than removed, except the rows and the empty card, which are made as needed.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(InstanceCard::label("Instances", 1.0, true, secondary, this), 0, Qt::AlignVCenter);
    add_ = SettingsStyle::link("Add by Address…", this);
    QFont callout = add_->font();
    callout.setPointSizeF(callout.pointSizeF() * InstanceCard::callout);
    add_->setFont(callout);
    header->addWidget(add_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    stack->addLayout(header);

    // A layout of its own lets showRows add and remove rows without disturbing the parts below.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(10);
    stack->addLayout(rowsLayout_);

    looking_ = new QWidget(this);
    auto* lookingRow = new QHBoxLayout(looking_);
    lookingRow->setContentsMargins(0, 2, 0, 2);
    lookingRow->setSpacing(8);
    lookingRow->addWidget(InstanceCard::spinner(looking_), 0, Qt::AlignVCenter);
    lookingRow->addWidget(InstanceCard::label(InstanceListModel::lookingText, 1.0, false, secondary, looking_), 1);
    stack->addWidget(looking_);

    searchNotice_ = InstanceCard::label({}, InstanceCard::caption, false, secondary, this);
    searchNotice_->setObjectName("instance-search-notice");
    searchNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(searchNotice_);

    // Holds the place of the empty card, which is built later by showEmptyCard and would otherwise
    // land at the end of the stack.
    emptyHolder_ = new QVBoxLayout;
    emptyHolder_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(emptyHolder_);

    // On Linux the search is refused by avahi-daemon, not by a privacy setting: the card says
    // so and has no settings button.
    permission_ = new InstanceCard("network.slash", PaletteFollow::fixed(InstanceCard::orange()), this);
    permission_->content().addWidget(InstanceCard::label("Lumivane is not allowed to look for instances",
                                                         InstanceCard::subheadline, true, permission_));
    permission_->content().addWidget(InstanceCard::label(
        "avahi-daemon, the system's service discovery, refused Lumivane's search, and that includes the instances "
        "on this computer. Allow Lumivane in avahi-daemon's configuration; Lumivane looks again when you come back "
        "to it.",
        InstanceCard::caption, false, secondary, permission_));
    permission_->content().addWidget(InstanceCard::label(
        "Without it, Add by Address still reaches an instance on this computer or behind a forwarded port.",
        InstanceCard::caption, false, secondary, permission_));
    stack->addWidget(permission_);

    ownKey_ = new QWidget(this);
    auto* ownKeyRow = new QHBoxLayout(ownKey_);
    ownKeyRow->setContentsMargins(0, 0, 0, 0);
    ownKeyRow->setSpacing(6);
    auto* warningIcon = new QLabel(ownKey_);
    // QFontInfo gives the pixel size in use even when the font is set in points. The cast drops
    // the fraction: 13 px at a factor of 0.85 is 11.05, so the icon is 11 px.
    const int captionPixels = static_cast<int>(QFontInfo(font()).pixelSize() * InstanceCard::caption);
    warningIcon->setPixmap(SymbolIcons::tinted("exclamationmark.triangle", captionPixels, InstanceCard::orange()));
    ownKeyRow->addWidget(warningIcon, 0, Qt::AlignTop);
    ownKeyText_ = InstanceCard::label({}, InstanceCard::caption, false, InstanceCard::orange(), ownKey_);
    ownKeyText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ownKeyRow->addWidget(ownKeyText_, 1);
    stack->addWidget(ownKey_);

    network_ = new QCheckBox("Also look on the local network", this);
    network_->setFont(callout);
    network_->setToolTip("Finds instances that other computers announce. Off: only this computer is asked.");
    stack->addWidget(network_);
    // Takes up the spare height, so the parts stay together at the top.
    stack->addStretch(1);

    connect(add_, &QPushButton::clicked, model_, &InstanceListModel::showAddressSheet);
    // Only the user's clicks reach the directory; showing its value does not.
    connect(network_, &QCheckBox::clicked, model_, &InstanceListModel::setSearchesNetwork);
    connect(model_, &InstanceListModel::contentChanged, this, &InstanceList::showContent);
    connect(model_, &InstanceListModel::quittingChanged, this, &InstanceList::showQuitAlert);
    connect(model_, &InstanceListModel::unlockingChanged, this, &InstanceList::showKeySheet);
    connect(model_, &InstanceListModel::addingAddressChanged, this, &InstanceList::showAddressSheet);
    // The signals report later changes only, so the first content is drawn by hand.
    showContent();
}

// Brings the parts in line with the model's content and can be called at any time, since it
// depends on no earlier call. An absent text hides its part and is also cleared, so an old message
// does not linger in the label.
void InstanceList::showContent() {
    const auto& content = model_->content();
    showRows();
    looking_->setVisible(content.looking);
    showEmptyCard(content.emptyCard);
    permission_->setVisible(content.permissionCard);
    searchNotice_->setVisible(content.searchNotice.has_value());
    searchNotice_->setText(qtext(content.searchNotice.value_or("")));
    // Hides the holder and not just the label, so the warning icon goes with the text.
    ownKey_->setVisible(content.ownKeyWarning.has_value());
    ownKeyText_->setText(qtext(content.ownKeyWarning.value_or("")));
    network_->setChecked(content.searchesNetwork);
}

// Reuses the widget of an origin that is still listed and makes one for a new origin. With A, B, C
// shown and C, A, D wanted, C and A are updated, D is made, and B is left over in rowWidgets_ to
// be deleted. The entries' ids must be distinct, because the map keeps one widget per id.
void InstanceList::showRows() {
    const auto& entries = model_->content().rows;
    std::unordered_map<InstanceOrigin, InstanceRow*> kept;
    std::vector<InstanceRow*> order;
    for (const auto& entry : entries) {
        const auto texts = model_->rowTexts(entry);
        InstanceRow* row = nullptr;
        if (auto it = rowWidgets_.find(entry.id); it != rowWidgets_.end()) {
            row = it->second;
            // Taking reused rows out of the map is what leaves only the vanished ones for the loop
            // below.
            rowWidgets_.erase(it);
            row->update(entry, texts);
        } else {
            // The callback keeps the id and not the entry, which may be out of date by the time of
            // a click. canOpen is passed only here, so a reused row keeps the value it was made
            // with.
            row = new InstanceRow(
                entry, model_->canOpen(), texts,
                [this, id = entry.id](InstanceRowActions::Action action) { model_->run(id, action); }, this);
        }
        kept.emplace(entry.id, row);
        order.push_back(row);
    }
    // A row that went may be the one whose button led here: it goes once the click is over.
    for (auto& [id, row] : rowWidgets_) {
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rowWidgets_ = std::move(kept);
    // The layout is touched only when the sequence of widgets changed, so a plain update of texts
    // moves nothing. rowOrder_ may still name rows dropped above: they are alive until control
    // returns to the event loop, and removing a widget the layout no longer holds does nothing.
    if (order != rowOrder_) {
        for (auto* row : rowOrder_) rowsLayout_->removeWidget(row);
        for (auto* row : order) rowsLayout_->addWidget(row);
    }
    rowOrder_ = std::move(order);
    // A new child of a list already on screen starts hidden. For rows that are visible the call
    // changes nothing.
    for (auto* row : rowOrder_) row->show();
}

// Rebuilds the card only when its content differs from what is shown, so other updates leave it,
// and any text selected in it, alone. With no card wanted, the old one is just taken away.
void InstanceList::showEmptyCard(const std::optional<InstanceListModel::EmptyCard>& card) {
    if (card == emptyShown_) return;
    emptyShown_ = card;
    if (empty_) {
        emptyHolder_->removeWidget(empty_);
        empty_->hide();
        empty_->deleteLater();
        // Cleared at once, so emptyCard() does not return a card that is waiting to be deleted.
        empty_ = nullptr;
    }
    if (!card) return;
    const PaletteFollow::Shade secondary = InstanceCard::secondary();
    empty_ = new InstanceCard("moon.zzz", secondary, this);
    auto& content = empty_->content();
    content.addWidget(InstanceCard::label(qtext(card->title), InstanceCard::subheadline, true, empty_));
    content.addWidget(InstanceCard::label(
        "An instance is a running copy of the free lumivane tool. An AI agent that uses Lumivane starts one for each "
        "session, and you can start one yourself that keeps running.",
        InstanceCard::caption, false, secondary, empty_));
    // The install step appears only when the model supplies a command for it; the command that
    // starts an instance is part of every card.
    if (card->installCommand) {
        content.addWidget(InstanceCard::label(
            "Install the tool, if it is not on this computer yet:", InstanceCard::caption, false, secondary, empty_));
        content.addWidget(new CodeBlock(qtext(*card->installCommand), clipboard_, empty_, CodeBlock::Overflow::wrap));
    }
    content.addWidget(
        InstanceCard::label("Start an instance that keeps running:", InstanceCard::caption, false, secondary, empty_));
    // Commands to type are read whole: on a narrow card they wrap beside the copy button.
    content.addWidget(new CodeBlock(qtext(card->serveCommand), clipboard_, empty_, CodeBlock::Overflow::wrap));
    emptyHolder_->addWidget(empty_);
}

// The model closes a piece of transient state in answer to the widget's own close as well: a
// widget that is already closed is not closed (and answered) again.
void InstanceList::showQuitAlert() {
    const auto confirmation = model_->quitConfirmation();
    if (!confirmation) {
        if (quitAlert_ && quitAlert_->isVisible()) quitAlert_->done(QMessageBox::Cancel);
        return;
    }
    // Lets one alert stand at a time. quitAlert_ is a QPointer, so it turns null by itself when
    // the closed alert is deleted, and the next request can open a new one.
    if (quitAlert_) return;
    auto* alert = new InstanceQuitAlert(
        *confirmation,
        [this](bool confirmed) {
            if (confirmed) model_->confirmQuit();
            else model_->cancelQuit();
        },
        this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    quitAlert_ = alert;
    // open() returns at once and blocks only the parent window, so the lines go on polling while
    // the alert waits.
    alert->open();
}

// Works as showQuitAlert does, with the sheet's finished signal in place of a callback. That
// signal comes however the sheet ends, so the model's unlocking state does not outlive it.
void InstanceList::showKeySheet() {
    if (!model_->unlocking()) {
        if (keySheet_ && keySheet_->isVisible()) keySheet_->done(QDialog::Rejected);
        return;
    }
    if (keySheet_) return;
    // The texts are read once, when the sheet is made; later changes in the model do not reach an
    // open sheet.
    auto* sheet = new InstanceKeySheet(model_->keySheetTitle(), model_->keySheetUnlock(), model_->keyCommand(),
                                       clipboard_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, model_, &InstanceListModel::closeKeySheet);
    keySheet_ = sheet;
    sheet->open();
}

void InstanceList::showAddressSheet() {
    if (!model_->addingAddress()) {
        if (addressSheet_ && addressSheet_->isVisible()) addressSheet_->done(QDialog::Rejected);
        return;
    }
    if (addressSheet_) return;
    // An entered address goes straight to the model, apart from the closing of the sheet, which is
    // reported through finished whether or not an address was given.
    auto* sheet = new InstanceAddressSheet(
        [model = model_](const InstanceAddress& address) { model->addAddress(address); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, model_, &InstanceListModel::closeAddressSheet);
    addressSheet_ = sheet;
    sheet->open();
}

// Returns a copy of the order, but the list still owns the widgets: a pointer may be dead after a
// later content change, so callers should ask again.
std::vector<InstanceRow*> InstanceList::rows() const { return rowOrder_; }

// A window that is minimised and restored sends spontaneous events: the list stays a watcher.
void InstanceList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_->setOnScreen(true);
}

// Being hidden by the program, as when another page takes the list's place, ends the watch that
// showEvent began.
void InstanceList::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) model_->setOnScreen(false);
}
