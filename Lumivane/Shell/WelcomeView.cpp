/*
 * Builds the home screen once, in the view's constructor, and afterwards follows WelcomeModel.
 * Clicks on cards, recent files and the clear button go to the model; its signals come back to
 * rebuild the recent rows or to open and close the setup help. The page's own texts and symbols
 * carry a tone as a widget property, and showColours() later turns tones into palette colours and
 * drawn symbols. That pass has to run after widgets are added, which showRecents() sees to at its
 * end. The clickable rows and cards share HomeButton for drawing, hover and hit testing.
 */
#include "Shell/WelcomeView.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Instances/InstanceAddressSheet.hpp"
#include "Instances/InstanceCard.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Instances/InstanceList.hpp"
#include "Instances/InstanceQuitAlert.hpp"
#include "Search/SearchPalette.hpp"
#include "Shell/SetupHelpDialog.hpp"
#include "Support/ClampedLabel.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"
#include "Support/UrlOpener.hpp"
#include "Widgets/FocusRing.hpp"

namespace {

// Text styles as scales of the body font, the same the instances list uses.
constexpr double headline = 1.0;
constexpr double title3 = InstanceCard::title3;
constexpr double subheadline = InstanceCard::subheadline;
constexpr double caption = InstanceCard::caption;
constexpr double callout = InstanceCard::callout;

// Colours are kept as tones on the widgets and worked out from the view's palette whenever it
// changes, so a switch to dark takes effect at once. Text is never faded window text, which
// reads under 4.5:1 on the cards' fills, and the tint is the link colour: the accent is a
// selection's fill, too dark for text on the dark window.
enum class Tone { primary, secondary, tertiary, tint };
constexpr const char* toneProperty = "homeTone";
constexpr const char* symbolProperty = "homeSymbol";
constexpr const char* symbolScaleProperty = "homeSymbolScale";

// Nothing is cached, so the result fits whichever palette is passed in. The return after the
// switch serves a value outside the enum and gives an invalid colour.
QColor colour(const QPalette& palette, Tone tone) {
    switch (tone) {
    case Tone::primary: return SearchPalette::primary(palette);
    case Tone::secondary: return PaletteFollow::secondary()(palette);
    case Tone::tertiary: return PaletteFollow::tertiary()(palette);
    case Tone::tint: return palette.color(QPalette::Link);
    }
    return {};
}

// Only records the tone; the colour itself arrives when recolour() next visits the widget. It
// hands back the same pointer with its own type, so calls can be nested while a layout is being
// filled.
template <class W>
W* toned(W* widget, Tone tone) {
    widget->setProperty(toneProperty, static_cast<int>(tone));
    // Inside a button a label would draw in the button's text colour, not its own.
    widget->setForegroundRole(QPalette::WindowText);
    return widget;
}

// Applies the recorded tone, and leaves a widget without one untouched. The colours come from
// `from`, the view's palette, and not from the widget's own, which an earlier pass has already
// overwritten. A symbol is a picture with its colour drawn in, so it is rendered anew; a text only
// needs its palette changed.
void recolour(QWidget* widget, const QPalette& from) {
    const QVariant tone = widget->property(toneProperty);
    if (!tone.isValid()) return;
    const QColor shade = colour(from, static_cast<Tone>(tone.toInt()));
    const QVariant symbol = widget->property(symbolProperty);
    if (auto* label = qobject_cast<QLabel*>(widget); label && symbol.isValid()) {
        // QFontInfo gives the real pixel size even when the font was set in points. The cast cuts
        // the fraction off: a 15 pixel font at a scale of 1.25 makes 18.75, so the symbol is asked
        // for at 18.
        const int size = static_cast<int>(QFontInfo(label->font()).pixelSize() *
                                          widget->property(symbolScaleProperty).toDouble());
        label->setPixmap(SymbolIcons::tinted(symbol.toString().toStdString(), size, shade));
        return;
    }
    QPalette palette = widget->palette();
    // Labels draw with WindowText through the role toned() sets, and a push button such as the
    // clear button uses ButtonText, so both roles get the shade. The change is announced to this
    // widget, not to the view, so it does not start another pass through
    // WelcomeView::changeEvent().
    palette.setColor(QPalette::WindowText, shade);
    palette.setColor(QPalette::ButtonText, shade);
    widget->setPalette(palette);
}

// The invalid colour passed here is a placeholder: recolour() sets the shade from the tone.
QLabel* oneLine(const QString& text, double scale, bool semibold, Tone tone, QWidget* parent) {
    auto* label = InstanceCard::label(text, scale, semibold, QColor(), parent);
    label->setWordWrap(false);
    return toned(label, tone);
}

// The label stays blank until recolour() draws its pixmap from the two properties stored here. Its
// width is fixed, whatever the symbol's own width, so the texts next to the symbols start at the
// same place in every row of a kind.
QLabel* symbolLabel(std::string_view symbol, double scale, Tone tone, int frameWidth, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty(symbolProperty, QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    label->setProperty(symbolScaleProperty, scale);
    label->setFixedWidth(frameWidth);
    label->setAlignment(Qt::AlignCenter);
    return toned(label, tone);
}

// The layout has no parent yet: the caller must add it to another layout or set it on a widget,
// which then owns it. The margins are zeroed so that nested stacks do not add the style's default
// margins to the page's spacing.
QVBoxLayout* stack(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// Focus comes by Tab only, so a mouse click does not move the focus ring onto the button. The
// vertical policy is Fixed, which keeps the height at the size hint of the layout a subclass
// installs; the width grows with the column.
HomeButton::HomeButton(double restOpacity, double hoverOpacity, qreal radius, bool outlined, QWidget* parent)
    : QAbstractButton(parent),
      restOpacity_(restOpacity),
      hoverOpacity_(hoverOpacity),
      radius_(radius),
      outlined_(outlined) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QLabel* HomeButton::passThrough(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Clicks count only inside the rounded shape that is drawn. With a radius of 8, the point (1, 1)
// lies about 9.9 from the corner's centre at (8, 8), so it falls outside and does not press the
// button.
bool HomeButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    return shape.contains(QPointF(pos));
}

// Paints from the bottom up: fill, outline, then the focus ring, so the ring is not covered by the
// others. A button whose resting opacity is 0 draws no fill until the pointer is over it.
void HomeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (const double opacity = fillOpacity(); opacity > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SearchPalette::primary(palette(), opacity));
        painter.drawRoundedRect(box, radius_, radius_);
    }
    if (outlined_) {
        // A 1-wide line inside the edge: its centre half a pixel in.
        painter.setPen(QPen(SearchPalette::primary(palette(), 0.1), 1));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks by the same half pixel as the box, so the line stays parallel to the
        // fill's corner: 7.5 inside a card's 8.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    }
    FocusRing::paint(painter, *this, box, radius_);
}

void HomeButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HomeButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The labels are children of the card, and each goes through passThrough(); without that a press
// on the text would reach the label first instead of the card.
StartCard::StartCard(const HomeCard& card, QWidget* parent)
    : HomeButton(restFill, hoverFill, 8, true, parent), card_(card) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(passThrough(symbolLabel(card.icon, title3, Tone::tint, 24, this)));
    auto* words = stack(2);
    words->addWidget(passThrough(oneLine(QString::fromStdString(card.title), subheadline, true, Tone::primary, this)));
    words->addWidget(
        passThrough(oneLine(QString::fromStdString(card.subtitle), caption, false, Tone::secondary, this)));
    row->addLayout(words);
    row->addStretch(1);
    // The title is drawn by a child label and the button's own text stays empty, so assistive
    // tools need the name set here.
    setAccessibleName(QString::fromStdString(card.title));
}

RecentRow::RecentRow(const std::string& path, QWidget* parent)
    : HomeButton(0, hoverFill, 6, false, parent), path_(path) {
    const auto text = WelcomeModel::recentText(path);
    setToolTip(QString::fromStdString(text.help));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(10);
    row->addWidget(passThrough(symbolLabel(text.symbol, 1.0, Tone::secondary, 22, this)));
    row->addWidget(passThrough(oneLine(QString::fromStdString(text.name), 1.0, false, Tone::tint, this)));
    folder_ = new ClampedLabel(1, Qt::ElideMiddle, this);
    folder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = folder_->font();
    // The size is scaled from the font the label already has, so it follows the body text rather
    // than a fixed number of points.
    font.setPointSizeF(font.pointSizeF() * callout);
    folder_->setFont(font);
    toned(folder_, Tone::tertiary);
    folder_->setText(QString::fromStdString(text.folder));
    // The folder gives way first: it shrinks to nothing before the row widens its column.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch gives the folder all the width that the symbol and the name leave over.
    row->addWidget(folder_, 1);
    setAccessibleName(QString::fromStdString(text.name));
}

DocLinkRow::DocLinkRow(const WelcomeModel::LearnLink& link, QUrl url, UrlOpener& opener, QWidget* parent)
    : HomeButton(0, RecentRow::hoverFill, 6, false, parent), url_(std::move(url)) {
    // Reads the member, because the `url` parameter has already been moved from. The opener is
    // captured by reference in the click handler below, so it must outlive the row.
    setToolTip(url_.toString());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(10);
    row->addWidget(passThrough(symbolLabel(link.icon, 1.0, Tone::tint, 22, this)), 0, Qt::AlignTop);
    auto* words = stack(2);
    words->addWidget(passThrough(oneLine(QString::fromStdString(link.title), 1.0, false, Tone::tint, this)));
    words->addWidget(passThrough(oneLine(QString::fromStdString(link.detail), callout, false, Tone::secondary, this)));
    row->addLayout(words);
    row->addStretch(1);
    setAccessibleName(QString::fromStdString(link.title));
    // A build without the address opens nothing; what the desktop makes of it is its own business.
    connect(this, &QAbstractButton::clicked, this, [this, &opener] {
        if (url_.isValid() && !url_.isEmpty()) opener.open(url_);
    });
}

namespace {

/// A section: its header (title and, when given, an accessory right after it), then its content.
QVBoxLayout* section(const char* title, QWidget* accessory, QVBoxLayout* column, QWidget* parent) {
    // Returns the body layout, already placed in `column`, so the caller adds the section's
    // content below the header. The trailing stretch keeps the accessory next to the title instead
    // of at the column's far edge.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(oneLine(title, headline, true, Tone::secondary, parent));
    if (accessory) header->addWidget(accessory);
    header->addStretch(1);
    auto* body = stack(10);
    body->addLayout(header);
    column->addLayout(body);
    return body;
}

}  // namespace

// The view is the model's parent and so deletes it. The clipboard and the opener are kept as
// references and must outlive the view. `services` is a private copy that is taken apart in two
// steps: the tool path here, the instances' setup further down.
WelcomeView::WelcomeView(WelcomeModel::Setup setup, Services services, QWidget* parent)
    : QWidget(parent),
      model_(new WelcomeModel(std::move(setup), this)),
      clipboard_(services.clipboard),
      opener_(services.opener),
      toolPath_(std::move(services.toolPath)) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes straight to the cards; the page scrolls to whatever takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scroll);

    // Made without a parent, because the scroll area takes ownership in setWidget(). As the area
    // is resizable, the page follows its width and scrolls only when the content needs more room.
    auto* page = new QWidget;
    page->setBackgroundRole(QPalette::Window);
    page->setAutoFillBackground(true);
    scroll->setWidget(page);
    auto* content = new QVBoxLayout(page);
    content->setContentsMargins(56, 48, 56, 48);
    content->setSpacing(40);

    const ProductConfig& config = model_->config();
    auto* header = stack(6);
    name_ = oneLine(QString::fromStdString(config.productName), 1.0, true, Tone::primary, page);
    QFont nameFont = name_->font();
    // Replaces the scaled size with a fixed one in pixels. Starting from the label's own font
    // keeps the weight that oneLine() asked for.
    nameFont.setPixelSize(38);
    name_->setFont(nameFont);
    header->addWidget(name_);
    tagline_ = toned(InstanceCard::label(QString::fromStdString(config.tagline), title3, false, QColor(), page),
                     Tone::secondary);
    header->addWidget(tagline_);
    content->addLayout(header);

    auto* columns = new QWidget(page);
    columns->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both columns at their widest plus the gap between them: 2 × 460 + 56 = 976. On a page with
    // 1100 free inside its margins, 124 stay empty on the right.
    columns->setMaximumWidth(2 * columnMaxWidth + 56);
    auto* columnsRow = new QHBoxLayout(columns);
    columnsRow->setContentsMargins(0, 0, 0, 0);
    columnsRow->setSpacing(56);
    left_ = new QWidget(columns);
    left_->setMaximumWidth(columnMaxWidth);
    left_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    right_ = new QWidget(columns);
    right_->setMinimumWidth(rightColumnMinWidth);
    right_->setMaximumWidth(columnMaxWidth);
    right_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columnsRow->addWidget(left_, 1, Qt::AlignTop);
    columnsRow->addWidget(right_, 1, Qt::AlignTop);
    // The columns take the width up to their most; what is left stays empty on the right.
    auto* columnsLine = new QHBoxLayout;
    columnsLine->setContentsMargins(0, 0, 0, 0);
    columnsLine->setSpacing(0);
    columnsLine->addWidget(columns, 1);
    columnsLine->addStretch(0);
    content->addLayout(columnsLine);
    content->addStretch(1);

    auto* leftStack = stack(32);
    left_->setLayout(leftStack);
    auto* start = section(WelcomeModel::startTitle, nullptr, leftStack, left_);
    auto* cardStack = stack(12);
    for (const HomeCard& card : config.homeCards) {
        auto* view = new StartCard(card, left_);
        // The card is captured by value, so the handler does not depend on the configuration's
        // list staying as it is.
        connect(view, &QAbstractButton::clicked, this, [this, card] { model_->chooseCard(card); });
        cardStack->addWidget(view);
        cards_.push_back(view);
    }
    start->addLayout(cardStack);

    // Made before its section, which takes it as the accessory beside the title.
    clear_ = new QPushButton(tr(WelcomeModel::clearText), left_);
    clear_->setFlat(true);
    clear_->setCursor(Qt::PointingHandCursor);
    QFont clearFont = clear_->font();
    clearFont.setPointSizeF(clearFont.pointSizeF() * callout);
    clear_->setFont(clearFont);
    toned(clear_, Tone::tint);
    clear_->setStyleSheet("QPushButton { border: none; padding: 0; }");
    connect(clear_, &QPushButton::clicked, this, [this] { model_->clearRecents(); });
    // This layout holds the header, then the "no recents" text, then the rows. showRecents()
    // relies on that order, since it appends rows at the end; a hidden text takes up no room.
    recentsLayout_ = section(WelcomeModel::recentTitle, clear_, leftStack, left_);
    noRecents_ = oneLine(tr(WelcomeModel::noRecentsText), 1.0, false, Tone::tertiary, left_);
    noRecents_->setContentsMargins(0, 2, 0, 2);
    recentsLayout_->addWidget(noRecents_);

    auto* rightStack = stack(32);
    right_->setLayout(rightStack);
    InstanceListModel::Setup instances = std::move(services.instances);
    // Replaces whatever open handler came with the services, so that opening an instance goes
    // through this window's model.
    instances.onOpen = model_->onOpenInstance();
    instances_ = new InstanceList(std::move(instances), clipboard_, right_);
    rightStack->addWidget(instances_);
    // A build without the maker's website has nowhere for the Learn links to go: no section.
    if (const QUrl& website = model_->makerWebsite(); website.isValid() && !website.isEmpty()) {
        auto* learn = section(WelcomeModel::learnTitle, nullptr, rightStack, right_);
        for (const auto& link : WelcomeModel::learnLinks()) {
            // The rows differ in symbol and words; each keeps its own copy of the same website
            // address.
            auto* row = new DocLinkRow(link, website, opener_, right_);
            learn->addWidget(row);
            learnRows_.push_back(row);
        }
    }

    connect(model_, &WelcomeModel::recentsChanged, this, &WelcomeView::showRecents);
    connect(model_, &WelcomeModel::showMCPSetupChanged, this, &WelcomeView::showSetupHelp);
    // Stays last: besides filling the recent files, this call gives every widget made above its
    // first colours and symbols.
    showRecents();
}

// Rebuilds the rows from scratch instead of comparing lists. Old rows go through deleteLater()
// because a click on a row calls openRecent(); if that changes the list, this runs while the row
// is still emitting its signal, and deleting it at once would destroy the sender.
void WelcomeView::showRecents() {
    for (auto* row : recentRows_) {
        recentsLayout_->removeWidget(row);
        row->deleteLater();
    }
    recentRows_.clear();
    const auto& recents = model_->recents();
    clear_->setVisible(model_->showsClear());
    noRecents_->setVisible(recents.empty());
    for (const auto& path : recents) {
        auto* row = new RecentRow(path, left_);
        // The path is copied into the handler, as the reference points into the model's list,
        // which may change while the file opens.
        connect(row, &QAbstractButton::clicked, this, [this, path] { model_->openRecent(path); });
        recentsLayout_->addWidget(row);
        recentRows_.push_back(row);
    }
    showColours();
}

void WelcomeView::showColours() {
    // The search is recursive, so it also reaches inside the instances list and an open setup
    // help. Widgets there without the tone property are left alone by recolour().
    for (auto* widget : findChildren<QWidget*>()) recolour(widget, palette());
}

void WelcomeView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) showColours();
    QWidget::changeEvent(event);
}

// Brings the dialog in line with the model's flag, in both directions. The guarded pointer turns
// null when the closed dialog is deleted, and a dialog that is already up is not made twice.
void WelcomeView::showSetupHelp() {
    if (!model_->showMCPSetup()) {
        if (setupHelp_) setupHelp_->close();
        return;
    }
    if (setupHelp_) return;
    setupHelp_ = new SetupHelpDialog(toolPath_, clipboard_, opener_, this);
    setupHelp_->setAttribute(Qt::WA_DeleteOnClose);
    setupHelp_->setWindowModality(Qt::WindowModal);
    // However the help closes ("Done", Escape, the window's close button), it is no longer showing.
    connect(setupHelp_, &QDialog::finished, model_, [this] { model_->setShowMCPSetup(false); });
    // open() returns at once, unlike exec(), which is why the end of the dialog is learnt through
    // its signal.
    setupHelp_->open();
}
