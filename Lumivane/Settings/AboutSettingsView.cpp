/*
 * Builds the whole "About" tab once, in the constructor, from top to bottom: header with update
 * controls, usage statistics, credits and links. What the build lacks is decided then and left out
 * for good. Later only the update controls change, on the updater's signals, and the footnote
 * colours and the icon, on a new palette. The updater and the opener are held by reference and
 * must outlive the view.
 */
#include "Settings/AboutSettingsView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Settings/SettingsStyle.hpp"
#include "Support/AppIcon.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/Settings.hpp"
#include "Support/SymbolIcons.hpp"
#include "Support/UrlOpener.hpp"
#include "Update/SoftwareUpdater.hpp"
#include "Widgets/FlowLayout.hpp"

namespace {

QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

}  // namespace

// The content is moved into content_, so the body must read content_ and not the parameter. The
// settings are read only during construction.
AboutSettingsView::AboutSettingsView(AboutContent content, SoftwareUpdater& updater, Settings& settings,
                                     std::function<void(bool)> setShareTelemetry, UrlOpener& opener, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), updater_(updater), opener_(opener) {
    // A local of the constructor, while the clicks come later: each handler therefore keeps its
    // own copy of it.
    const auto open = [this](const QUrl& url) {
        // A build without the address opens nothing.
        if (!url.isEmpty()) opener_.open(url);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(0);

    // Header: icon, name, version, update controls, maker.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(32, 0, 16, 0);
    // Widgets are made without a parent here and below. They get one when their layout becomes
    // part of this widget's layout, which for the header happens at its addLayout call further
    // down.
    icon_ = new QLabel;
    icon_->setFixedSize(130, 130);
    header->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(24, 0, 0, 0);
    column->setSpacing(12);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* name = new QLabel(QString::fromStdString(content_.productName));
    name->setObjectName("about-product-name");
    name->setFont(scaled(name->font(), 2.2, QFont::Light));
    auto* version = new QLabel("v" + QString::fromStdString(content_.versionText()));
    version->setObjectName("about-version");
    version->setFont(scaled(version->font(), 1.45, QFont::Light));
    version->setForegroundRole(QPalette::PlaceholderText);
    // Lets the user select and copy the version, for example into a message.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(version);
    column->addLayout(names);
    // The update button and both boxes are made only in this branch. showUpdater() uses them
    // unchecked, so its connections must stay in here as well.
    if (updater_.available()) {
        auto* row = new QHBoxLayout;
        check_ = new QPushButton("Check for Updates");
        connect(check_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
        row->addWidget(check_);
        if (!content_.changelog().isEmpty()) {
            auto* whatsNew = new QPushButton("What's New");
            connect(whatsNew, &QPushButton::clicked, this, [this, open] { open(content_.changelog()); });
            row->addWidget(whatsNew);
        }
        row->addStretch(1);
        column->addLayout(row);
        auto* boxes = new QVBoxLayout;
        boxes->setSpacing(4);
        automatic_ = new QCheckBox("Automatically check for updates");
        beta_ = new QCheckBox("Include Beta updates");
        auto* betaRow = new QHBoxLayout;
        // The indent shows that the beta choice depends on the box above it.
        betaRow->setContentsMargins(20, 0, 0, 0);
        betaRow->addWidget(beta_);
        boxes->addWidget(automatic_);
        boxes->addLayout(betaRow);
        column->addLayout(boxes);
        // These handlers pass each toggle on to the updater, including one made by code;
        // showUpdater() therefore blocks the boxes' signals while it sets them.
        connect(automatic_, &QCheckBox::toggled, this,
                [this](bool on) { updater_.setAutomaticallyChecksForUpdates(on); });
        connect(beta_, &QCheckBox::toggled, this, [this](bool on) { updater_.setIncludeBetaUpdates(on); });
        connect(&updater_, &SoftwareUpdater::canCheckForUpdatesChanged, this, &AboutSettingsView::showUpdater);
        connect(&updater_, &SoftwareUpdater::automaticallyChecksForUpdatesChanged, this,
                &AboutSettingsView::showUpdater);
        connect(&updater_, &SoftwareUpdater::includeBetaUpdatesChanged, this, &AboutSettingsView::showUpdater);
        // Sets the first state, as the updater's signals tell only of later changes.
        showUpdater();
    } else {
        column->addWidget(SettingsStyle::caption(AboutContent::noUpdatesText));
    }
    // The maker is filled in last, so a percent sign in the name is not taken for a placeholder.
    auto* maker = new QLabel(QString("© %1 %2").arg(content_.year).arg(QString::fromStdString(content_.maker)));
    maker->setFont(scaled(maker->font(), 0.85));
    maker->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(maker);
    column->addStretch(1);
    header->addLayout(column, 1);
    layout->addLayout(header);
    layout->addSpacing(32);
    layout->addWidget(SettingsStyle::divider());

    // Usage statistics.
    auto* statistics = new QVBoxLayout;
    statistics->setContentsMargins(24, 16, 16, 0);
    statistics->setSpacing(8);
    if (content_.statisticsAvailable) {
        share_ = new QCheckBox("Share my usage statistics");
        share_->setObjectName("share-telemetry");
        // Ticked when no answer has been saved yet. This has to stay ahead of the connection
        // below: ticking a new box emits toggled, which would report a choice the user never made.
        share_->setChecked(settings.boolValue(shareKey, true));
        // Only a change by the user reaches the client; showing the tab does not.
        connect(share_, &QCheckBox::toggled, this, [setShareTelemetry = std::move(setShareTelemetry)](bool on) {
            // The callback may be empty, and calling an empty std::function throws.
            if (setShareTelemetry) setShareTelemetry(on);
        });
        statistics->addWidget(share_);
        statistics->addWidget(SettingsStyle::caption(AboutContent::statisticsText));
    } else {
        statistics->addWidget(SettingsStyle::caption(AboutContent::noStatisticsText));
    }
    auto* logsStay = SettingsStyle::caption({});
    logsStay->setTextFormat(Qt::RichText);
    // The label reads its text as markup, so both parts are escaped: an ampersand or angle bracket
    // in them shows as itself, and only the bold tags added here take effect.
    logsStay->setText("<b>" + QString(AboutContent::logsStayBold).toHtmlEscaped() + "</b>" +
                      QString(AboutContent::logsStayRest).toHtmlEscaped());
    statistics->addWidget(logsStay);
    // A link whose address this build lacks would lead nowhere: it is left out.
    if (!content_.privacy().isEmpty()) {
        auto* readPolicy = SettingsStyle::link("Read our Privacy Policy");
        readPolicy->setFont(scaled(readPolicy->font(), 0.85));
        connect(readPolicy, &QPushButton::clicked, this, [this, open] { open(content_.privacy()); });
        statistics->addWidget(readPolicy, 0, Qt::AlignLeft);
    }
    layout->addLayout(statistics);
    layout->addStretch(1);

    // Credits.
    auto* creditsBox = new QWidget;
    auto* credits = new FlowLayout(creditsBox);
    credits->setContentsMargins(0, 0, 0, 0);
    credits->setSpacings(6, 2);
    auto* builtOn = new QLabel("Built on");
    builtOn->setFont(scaled(builtOn->font(), 0.85));
    builtOn->setForegroundRole(QPalette::PlaceholderText);
    credits->addWidget(builtOn);
    // Held in a local because credits() builds a new vector at each call and the loop keeps
    // references into it.
    const auto allCredits = content_.credits();
    for (size_t i = 0; i < allCredits.size(); ++i) {
        const auto& credit = allCredits[i];
        // A name and the separator after it are one item of the flow, so the row wraps between
        // names and never starts a line with a separator.
        auto* item = new QWidget;
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(0, 0, 0, 0);
        itemRow->setSpacing(6);
        const QString help = QString::fromStdString(credit.name + " — " + credit.second);
        // The statistics service's address comes from the build's values and may be empty, so a
        // credit can end up in either branch.
        if (const QUrl address = AboutContent::address(credit.address); !address.isEmpty()) {
            auto* button = SettingsStyle::link(QString::fromStdString(credit.name));
            button->setFont(scaled(button->font(), 0.85));
            button->setToolTip(help);
            // The address belongs to this pass of the loop, so the handler copies it.
            connect(button, &QPushButton::clicked, this, [open, address] { open(address); });
            itemRow->addWidget(button);
            creditButtons_.push_back(button);
        } else {
            // Without an address the credit is a name, not a link that does nothing.
            auto* name = new QLabel(QString::fromStdString(credit.name));
            name->setObjectName("about-credit");
            name->setFont(scaled(name->font(), 0.85));
            name->setToolTip(help);
            itemRow->addWidget(name);
        }
        // No separator follows the last name: twelve credits get eleven. Written as i + 1 rather
        // than size() - 1, which would wrap round to a huge number for an empty list.
        if (i + 1 < allCredits.size()) {
            auto* dot = new QLabel("·");
            dot->setObjectName("about-credit-separator");
            dot->setFont(scaled(dot->font(), 0.85));
            dot->setForegroundRole(QPalette::PlaceholderText);
            itemRow->addWidget(dot);
            ++separators_;
        }
        credits->addWidget(item);
    }
    auto* creditsRow = new QHBoxLayout;
    creditsRow->setContentsMargins(24, 0, 16, 0);
    creditsRow->addWidget(creditsBox);
    layout->addLayout(creditsRow);
    layout->addSpacing(16);
    layout->addWidget(SettingsStyle::divider());
    layout->addSpacing(16);

    // Links.
    auto* links = new QHBoxLayout;
    links->setContentsMargins(16, 0, 16, 0);
    // Captures by reference, so it may be used only inside this constructor. The click handler it
    // makes holds copies instead, among them the member function pointer, and asks content_ for
    // the address at each click.
    const auto footnoteButton = [&](const char* text, QUrl (AboutContent::*address)() const) {
        auto* button = new QPushButton(text);
        button->setFlat(true);
        button->setFont(scaled(button->font(), 0.85));
        // Remembered so that paintFootnotes() can colour it; a flat button left out of this list
        // would keep the default colour.
        footnotes_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, open, address] { open((content_.*address)()); });
        return button;
    };
    if (!content_.privacy().isEmpty()) {
        links->addWidget(footnoteButton("Privacy Policy", &AboutContent::privacy));
        links->addSpacing(8);
    }
    if (!content_.terms().isEmpty()) links->addWidget(footnoteButton("Terms of Service", &AboutContent::terms));
    links->addStretch(1);
    if (!content_.home().isEmpty()) {
        auto* website = new QPushButton("Visit Our Website");
        connect(website, &QPushButton::clicked, this, [this, open] { open(content_.home()); });
        links->addWidget(website);
    }
    if (!content_.contact().isEmpty()) {
        auto* contact = new QPushButton("Contact Us");
        connect(contact, &QPushButton::clicked, this, [this, open] { open(content_.contact()); });
        links->addWidget(contact);
    }
    layout->addLayout(links);
    // Comes last, when every footnote button is in the list and the icon label exists.
    paintFootnotes();
}

// Needed for the first look and for each new palette. Each call replaces a button's whole style
// sheet, so any further rule for these buttons belongs in this string.
void AboutSettingsView::paintFootnotes() {
    // A style sheet keeps the colours it was given: set again for every change of look.
    const QString color = palette().color(QPalette::PlaceholderText).name();
    for (auto* button : footnotes_) button->setStyleSheet("QPushButton { border: none; color: " + color + "; }");
    // The pixmap is made for the screen's pixel ratio: the 130 x 130 label asks for 260 x 260
    // pixels at a ratio of 2, which keeps the icon sharp.
    icon_->setPixmap(AppIcon::icon().pixmap(icon_->size(), devicePixelRatio()));
}

void AboutSettingsView::changeEvent(QEvent* event) {
    // Restyling the buttons changes their palettes, not this widget's, so it does not lead back
    // here.
    if (event->type() == QEvent::PaletteChange) paintFootnotes();
    QWidget::changeEvent(event);
}

// Copies the updater's state into the controls, and is the slot for all three of its signals. It
// needs the controls to exist, so it may run only when the updater is available.
void AboutSettingsView::showUpdater() {
    check_->setEnabled(updater_.canCheckForUpdates());
    // Without the blockers, setChecked would emit toggled and send the value just read back to the
    // updater as if the user had chosen it. They hold until the function returns.
    const QSignalBlocker automaticQuiet(automatic_), betaQuiet(beta_);
    automatic_->setChecked(updater_.automaticallyChecksForUpdates());
    beta_->setChecked(updater_.includeBetaUpdates());
    // Greyed out while automatic checks are off, keeping its value.
    beta_->setEnabled(updater_.automaticallyChecksForUpdates());
}

// Finds a button at any depth by its exact text, links among the credits included; check boxes are
// not searched. Expect null for a control that was left out, such as "Contact Us" in a build
// without a mail address.
QPushButton* AboutSettingsView::button(const QString& text) const {
    for (auto* candidate : findChildren<QPushButton*>())
        if (candidate->text() == text) return candidate;
    return nullptr;
}
