// The settings window with its four tabs over fakes of the app's seams: the toolbar, the fixed
// size, selecting tabs by label, each tab's main interactions and a picture of each tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeClock.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Settings/AboutSettingsView.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/AppearanceSettingsView.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Settings/StorageLimitModel.hpp"
#include "Sources/DiagnosticsView.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Update/SoftwareUpdater.hpp"

namespace settings_window_test {

namespace {

// Keeps the machine's own colour scheme out of the tests: with no preference, the system choice
// paints light.
class QuietDesktop final : public DesktopColorScheme {
public:
    std::optional<AppStyle::Appearance> preference() const override { return std::nullopt; }
};

// An update mechanism the test drives by hand.
class ManualBackend final : public UpdateBackend {
public:
    bool available() const override { return isAvailable; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void checkForUpdates() override { ++checks; }
    // Updates the flag before the signal, so that a listener that asks back gets the value it was
    // just told.
    void publish(bool value) {
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged(value);
    }
    bool isAvailable = true;
    // Starts false, so the check button is disabled until a test publishes true.
    bool canCheck = false;
    bool automatic = true;
    int checks = 0;
};

// Members are built in the order they are declared and destroyed in reverse, so settings, desktop
// and looks come before the appearance that uses them. Tests create the updater first and the
// window second, which makes the window go before the updater it was given.
class SettingsWindowTest : public testing::Test {
protected:
    SettingsWindowTest()
        : settings(""), appearance(settings, desktop, [this](AppStyle::Appearance look) {
              // Records the look for the assertions and also repaints the application, so that a
              // test can compare the colours a window really has.
              looks.push_back(look);
              qApp->setPalette(AppStyle::palette(look));
          }) {}
    // The palette belongs to the application and not to the fixture, so a dark one would carry
    // over into the next test.
    ~SettingsWindowTest() override { qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light)); }

    // The updater owns the backend it gets from this factory. The fixture keeps a plain pointer to
    // it, which is valid only while that updater lives.
    std::unique_ptr<SoftwareUpdater> makeUpdater(bool available = true) {
        return std::make_unique<SoftwareUpdater>(settings, false, [this, available](bool, UpdateBackendDelegate&) {
            auto made = std::make_unique<ManualBackend>();
            // Set before the updater receives the backend, so that it never sees another answer.
            made->isAvailable = available;
            backend = made.get();
            return made;
        });
    }

    // With statistics false this describes a build that sends none; tests change further fields on
    // the returned copy.
    AboutContent about(bool statistics = true) const {
        AboutContent content;
        content.shortVersion = "2.1";
        content.buildVersion = "57";
        content.website = "https://lumivane.invalid";
        content.contactMail = "hello@lumivane.invalid";
        content.statisticsWebsite = "https://tallyhawk.invalid";
        content.statisticsAvailable = statistics;
        return content;
    }

    // The two lambdas read and write the fixture when they are called, so a test can change
    // largest after the window exists and still affect it.
    std::unique_ptr<SettingsWindow> makeWindow(SoftwareUpdater& updater, AboutContent content) {
        return std::make_unique<SettingsWindow>(
            SettingsWindow::Services{settings, updater, appearance, clipboard, opener, std::move(content),
                                     [this](bool on) { shareCalls.push_back(on); }, [this] { return largest; }});
    }

    Settings settings;
    QuietDesktop desktop;
    // Looks painted so far, oldest first.
    std::vector<AppStyle::Appearance> looks;
    ApplicationAppearance appearance;
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    // Null until the updater's factory has run.
    ManualBackend* backend = nullptr;
    // One entry for each change of the statistics switch, holding the value passed on.
    std::vector<bool> shareCalls;
    // Size in bytes reported as that of the largest log store; 0 stands for no store, and then no
    // limit needs a confirmation.
    int64_t largest = 0;
};

TEST_F(SettingsWindowTest, FourExclusiveTabsAndOneSizeThatFitsASmallScreen) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    QStringList labels;
    for (auto* action : window->tabActions()) labels << action->text();
    EXPECT_EQ(labels, (QStringList{"General", "Appearance", "Diagnostics", "About"}));
    const auto bars = window->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->actions().size(), 4);
    EXPECT_EQ(window->currentTab(), "General");
    EXPECT_TRUE(window->tabActions()[0]->isChecked());
    // Lets the layout settle, because the size taken next is what each tab is compared with.
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    const QSize size = window->size();
    // Frame and all within the suite's 1024 by 640 screen, the smallest the app is laid out for.
    const QRect area = window->screen()->availableGeometry();
    // An ASSERT, since the bounds below would mean little on a screen of another size.
    ASSERT_EQ(area.size(), QSize(1024, 640));
    EXPECT_LE(window->frameGeometry().height(), area.height());
    EXPECT_LE(window->frameGeometry().width(), area.width());
    for (const char* label : SettingsWindow::tabLabels) {
        ASSERT_TRUE(selectSettingsTab(label));
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        EXPECT_EQ(window->currentTab(), label);
        EXPECT_EQ(window->windowTitle(), "Lumivane Settings") << "the app's settings, whichever tab";
        // The window must not resize on a switch, even though the tabs hold different amounts of
        // content.
        EXPECT_EQ(window->size(), size) << label;
        EXPECT_EQ(window->tab(label)->size(), QSize(540, 560)) << label;
        // Each checked action adds 1, so a sum of 1 proves that the previous tab's action was
        // released.
        int checked = 0;
        for (auto* action : window->tabActions()) checked += action->isChecked();
        EXPECT_EQ(checked, 1);
        AppTestSupport::saveScreenshot(*window, std::string("settings-") + QString(label).toLower().toStdString());
    }
}

// Labels must match exactly, case included: "about" fails and logs "Could not find the about
// settings tab" as an error.
TEST_F(SettingsWindowTest, AnUnknownTabIsLoggedAndChangesNothing) {
    SystemLog::Recorder log;
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    // Moves off General, the tab a new window starts on, so that a fallback to the first tab would
    // be noticed.
    selectSettingsTab("About");
    for (const char* label : {"about", "Advanced", ""}) {
        EXPECT_FALSE(selectSettingsTab(label));
        const auto lines = log.matching(std::string("Could not find the ") + label + " settings tab");
        ASSERT_EQ(lines.size(), 1u) << label;
        EXPECT_EQ(lines[0].level, SystemLog::Level::error);
        EXPECT_EQ(lines[0].category, "ui");
    }
    EXPECT_EQ(window->currentTab(), "About");
}

// Opening and showing happen within the call, but the tab switch comes later, so the tests run the
// event loop until the tab has changed.
TEST_F(SettingsWindowTest, TheOpenerMakesOneWindowAndSwitchesItATurnLater) {
    auto updater = makeUpdater();
    int made = 0;
    // Counts the windows built; the count must still be 1 after a close and a second opening.
    SettingsOpener opener([&] {
        ++made;
        return makeWindow(*updater, about());
    });
    opener.openSettingsTab("About");
    ASSERT_NE(opener.window(), nullptr);
    EXPECT_TRUE(opener.window()->isVisible());
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return opener.window()->currentTab() == "About"; }));
    // Closing hides the window without destroying it, which is why the next call shows the same
    // one again.
    opener.window()->close();
    opener.openSettingsTab("Appearance");
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return opener.window()->currentTab() == "Appearance"; }));
    EXPECT_TRUE(opener.window()->isVisible());
    EXPECT_EQ(made, 1);
}

TEST_F(SettingsWindowTest, EveryTabsControlsShowTheirFocusAndEscapeClosesTheWindow) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    for (const char* label : SettingsWindow::tabLabels) {
        SCOPED_TRACE(label);
        // Needed on each pass, because Escape closed the window at the end of the pass before.
        window->show();
        window->activateWindow();
        // Keyboard focus goes to widgets of the active window only, so the checks have to wait for
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(selectSettingsTab(label));
        // From the tab's first control when it has one, else from the window itself.
        QWidget* target = window.get();
        // Takes the first widget that is visible, enabled and reachable with Tab; the window
        // itself remains the target when a tab has none.
        for (auto* widget : window->tab(label)->findChildren<QWidget*>())
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
                target = widget;
                break;
            }
        target->setFocus(Qt::OtherFocusReason);
        if (target != window.get()) {
            // An empty description means no stop was found without a focus mark; otherwise the
            // message names the ones that lack it.
            EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(*window->tab(label))), "")
                << "each stop shows the focus";
            AppTestSupport::saveScreenshot(*window,
                                           std::string("settings-focused-") + QString(label).toLower().toStdString());
        }
        // Asks again for the focused widget, since the walk over the stops may have moved the
        // focus. Escape has to work from wherever it ended up.
        target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible()) << target->metaObject()->className();
    }
    // Shown again, it keeps its tab.
    window->show();
    // About was the last tab the loop selected, and closing the window did not reset it.
    EXPECT_EQ(window->currentTab(), "About");
}

// Follows one limit through both answers to the confirmation, then a choice that needs none.
TEST_F(SettingsWindowTest, GeneralAppliesOrAsksFirst) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    // The cast is unchecked, so the label has to be the one whose tab really is this type.
    auto* general = static_cast<GeneralSettingsView*>(window->tab("General"));
    EXPECT_EQ(general->picker()->currentText(), "10 GB");
    EXPECT_FALSE(general->applyButton()->isEnabled());
    // 300'000'000 bytes is more than the 0.1 GB (100'000'000 bytes) chosen next, so applying has
    // to ask.
    largest = 300'000'000;
    // setCurrentIndex alone doesn't emit activated, which Qt keeps for a choice made by the user,
    // so the test emits it as well.
    general->picker()->setCurrentIndex(0);
    Q_EMIT general->picker()->activated(0);
    EXPECT_TRUE(general->applyButton()->isEnabled());
    general->applyButton()->click();
    ASSERT_NE(general->confirmation(), nullptr);
    EXPECT_EQ(general->confirmation()->windowTitle(), "Delete oldest logs to fit?");
    EXPECT_NE(general->confirmation()->text().indexOf("to 0.1 GB means"), -1);
    AppTestSupport::saveScreenshot(*general->confirmation(), "settings-general-confirmation");
    // Return answers with the default button, which keeps the data; deleting takes a click.
    ASSERT_NE(general->confirmation()->defaultButton(), nullptr);
    // Pins the harmless button as the default, so that a hasty Return can't delete logs.
    EXPECT_EQ(general->confirmation()->defaultButton(), general->confirmation()->button(QMessageBox::Cancel));
    QTest::keyClick(general->confirmation(), Qt::Key_Return);
    // The answered box goes away in a later turn of the event loop, not within the key press.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return general->confirmation() == nullptr; }));
    // The fallback -1 is no valid limit, so getting it back shows that nothing is stored under the
    // key.
    EXPECT_EQ(settings.real(StorageLimitModel::key, -1), -1) << "nothing applied";
    // Cancelling left the choice in the picker, so Apply is still enabled and asks a second time.
    general->applyButton()->click();
    ASSERT_NE(general->confirmation(), nullptr) << "asked again";
    // Found by its text, because it is not one of the standard buttons that the box can look up.
    QPushButton* destroy = nullptr;
    for (auto* button : general->confirmation()->findChildren<QPushButton*>())
        if (button->text() == "Apply and delete oldest") destroy = button;
    ASSERT_NE(destroy, nullptr);
    destroy->click();
    EXPECT_EQ(settings.real(StorageLimitModel::key, -1), 0.1);
    // The choice now equals the stored limit, so there is nothing left to apply.
    EXPECT_FALSE(general->applyButton()->isEnabled());

    // "No limit" applies at once.
    general->picker()->setCurrentIndex(8);
    Q_EMIT general->picker()->activated(8);
    general->applyButton()->click();
    EXPECT_EQ(settings.real(StorageLimitModel::key, -1), 0);
}

// Segment 0 is System and segment 2 is Dark. A click has to store the choice, paint it and reach
// the open window without a separate apply step.
TEST_F(SettingsWindowTest, DarkTakesEffectAtOnce) {
    SystemLog::Recorder log;
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    selectSettingsTab("Appearance");
    auto* view = static_cast<AppearanceSettingsView*>(window->tab("Appearance"));
    EXPECT_EQ(view->picker()->objectName(), "appearance-picker");
    EXPECT_EQ(view->picker()->accessibleName(), "Appearance");
    ASSERT_EQ(view->segments().size(), 3u);
    EXPECT_TRUE(view->segments()[0]->isChecked()) << "System at first";
    view->segments()[2]->click();
    EXPECT_EQ(settings.text(AppearanceChoices::key, ""), "dark");
    EXPECT_EQ(looks.back(), AppStyle::Appearance::dark);
    AppTestSupport::runFor(std::chrono::milliseconds(20));  // palette changes reach widgets as events
    EXPECT_EQ(window->palette().color(QPalette::Window),
              AppStyle::palette(AppStyle::Appearance::dark).color(QPalette::Window));
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(*window, "settings-appearance-dark");
    selectSettingsTab("About");
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(*window, "settings-about-dark");
    selectSettingsTab("Appearance");
    // Counts the log lines before the repeated click, so that a second apply of the same choice
    // would show as one line more.
    const size_t lines = log.matching("Appearance set to").size();
    view->segments()[2]->click();
    EXPECT_EQ(log.matching("Appearance set to").size(), lines) << "the chosen segment again does nothing";
    view->segments()[0]->click();
    EXPECT_EQ(settings.text(AppearanceChoices::key, ""), "system");
    // The quiet desktop has no preference, so going back to System paints light.
    EXPECT_EQ(looks.back(), AppStyle::Appearance::light);
}

// Every text of the About tab, the secondary ones (version, captions, maker, "Built on")
// included, reads at 4.5:1 or more on what it is drawn on, in both looks.
TEST_F(SettingsWindowTest, AboutsTextsReadInBothLooks) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    selectSettingsTab("About");
    auto* view = window->tab("About");
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        // Sets the palette directly and not through the appearance, so the stored choice plays no
        // part here.
        qApp->setPalette(AppStyle::palette(look));
        // The palette reaches the widgets as events; a picture taken at once could still show the
        // previous look.
        AppTestSupport::runFor(std::chrono::milliseconds(50));
        const QImage shot = window->grab().toImage();
        AppTestSupport::saveScreenshot(*window, std::string("settings-about-contrast-") + name);
        int read = 0;
        for (const QLabel* label : view->findChildren<QLabel*>()) {
            // Empty and hidden labels draw nothing that could be measured.
            if (label->text().isEmpty() || !label->isVisible()) continue;
            // The background: what the label's corner shows; the ink: its text colour over it.
            const QColor background = shot.pixelColor(label->mapTo(window.get(), QPoint(0, 0)));
            const QColor text = label->palette().color(label->foregroundRole());
            // The text colour may be translucent, so it is blended over the background before it
            // is measured. Black at half strength on white counts as mid grey, which comes to
            // about 4:1 and would fail.
            EXPECT_GE(AppTestSupport::contrast(AppTestSupport::over(text, background), background), 4.5)
                << name << ": " << label->text().left(40).toStdString() << " "
                << text.name(QColor::HexArgb).toStdString() << " on " << background.name().toStdString();
            // As drawn: small and light type reaches its full colour in few pixels, if any.
            EXPECT_GE(AppTestSupport::drawnContrast(shot, AppTestSupport::areaIn(*label, *window)), 4.5)
                << name << " as drawn: " << label->text().left(40).toStdString();
            ++read;
        }
        // Without a minimum, the loop would pass even if it had found no visible label.
        EXPECT_GE(read, 6) << name;
        // The links (the credits, the privacy policy) and the footnote buttons, from their pixels.
        int links = 0;
        for (const QPushButton* button : view->findChildren<QPushButton*>()) {
            // Flat buttons are the ones drawn as links; framed buttons are left out of this check.
            if (!button->isFlat() || !button->isVisible()) continue;
            EXPECT_GE(AppTestSupport::drawnContrast(shot, AppTestSupport::areaIn(*button, *window)), 4.5)
                << name << ": " << button->text().toStdString();
            ++links;
        }
        EXPECT_GE(links, 4) << name;
        const QLabel* version = view->findChild<QLabel*>("about-version");
        ASSERT_NE(version, nullptr);
        // Ties the version to the palette's PlaceholderText colour for the look in use, so a
        // colour fixed in the label would fail in one of them.
        EXPECT_EQ(version->palette().color(version->foregroundRole()),
                  AppStyle::palette(look).color(QPalette::PlaceholderText))
            << "the version is secondary text";
    }
}

// The expected text is compared whole, so a change to the command has to be made here too.
TEST_F(SettingsWindowTest, DiagnosticsCopiesItsOneCommand) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    selectSettingsTab("Diagnostics");
    auto* view = static_cast<DiagnosticsView*>(window->tab("Diagnostics"));
    ASSERT_EQ(view->copyButtons().size(), 1);
    view->copyButtons()[0]->click();
    EXPECT_EQ(clipboard.text(), "pgrep -af 'lumivane-log|go-ios'");
}

// Goes through the tab from top to bottom: version, updates, statistics, credits and links. The
// steps build on each other, for instance the beta box is ticked before automatic checks are
// turned off.
TEST_F(SettingsWindowTest, AboutFollowsTheUpdaterAndTheStatisticsSwitch) {
    auto updater = makeUpdater();
    auto window = makeWindow(*updater, about());
    window->show();
    selectSettingsTab("About");
    auto* view = static_cast<AboutSettingsView*>(window->tab("About"));
    EXPECT_EQ(view->findChild<QLabel*>("about-version")->text(), "v2.1 (57)");
    EXPECT_EQ(view->findChild<QLabel*>("about-product-name")->text(), "Lumivane");

    // The backend can't check yet; the button follows its signal and not a value read once.
    EXPECT_FALSE(view->checkButton()->isEnabled());
    backend->publish(true);
    EXPECT_TRUE(view->checkButton()->isEnabled());
    view->checkButton()->click();
    EXPECT_EQ(backend->checks, 1);

    EXPECT_TRUE(view->automaticBox()->isChecked());
    view->betaBox()->click();
    EXPECT_TRUE(settings.boolValue("updateBetaChannelOn", false));
    // Turns automatic checks off, which has to arrive in the backend and not just in the box.
    view->automaticBox()->click();
    EXPECT_FALSE(backend->automatic);
    EXPECT_FALSE(view->betaBox()->isEnabled()) << "greyed out while automatic checks are off";
    EXPECT_TRUE(view->betaBox()->isChecked()) << "but keeps its value";

    ASSERT_NE(view->shareBox(), nullptr);
    EXPECT_TRUE(view->shareBox()->isChecked()) << "never stored: on";
    EXPECT_TRUE(shareCalls.empty()) << "showing the tab calls nothing";
    // The box was on, so one click passes on a single false.
    view->shareBox()->click();
    EXPECT_EQ(shareCalls, std::vector<bool>{false});

    // Twelve names in a row have eleven gaps, hence eleven separators.
    ASSERT_EQ(view->creditButtons().size(), 12u);
    EXPECT_EQ(view->separatorCount(), 11);
    // The credits wrap between names: no line starts with a separator, each follows a name.
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    const auto separators = view->findChildren<QLabel*>("about-credit-separator");
    ASSERT_EQ(separators.size(), 11);
    // Names and separators are both mapped into the view's coordinates, since their own positions
    // are relative to their parents.
    std::vector<QRect> names;
    for (auto* button : view->creditButtons())
        names.push_back(QRect(button->mapTo(view, QPoint(0, 0)), button->size()));
    // Holds the middle height of each separator, so its size is the number of lines that have one.
    std::set<int> lines;
    for (auto* dot : separators) {
        const QRect at(dot->mapTo(view, QPoint(0, 0)), dot->size());
        lines.insert(at.center().y());
        EXPECT_TRUE(std::ranges::any_of(names,
                                        [&](const QRect& name) {
                                            // A name counts when it ends left of the separator and
                                            // the separator's middle lies within its height. A
                                            // name at x 10 and 40 wide has right() 49, so a
                                            // separator at 50 passes, while one that begins a line
                                            // has no such name.
                                            return name.right() < at.left() && name.top() < at.center().y() &&
                                                   at.center().y() < name.bottom();
                                        }))
            << "a separator at " << at.x() << "," << at.y() << " starts its line";
    }
    EXPECT_GE(lines.size(), 2u) << "the tab is narrow enough to wrap the credits";
    EXPECT_EQ(view->creditButtons().back()->text(), "Tallyhawk");
    EXPECT_EQ(view->creditButtons().back()->toolTip(), "Tallyhawk — Sarnwick");
    // Index 5 pins the place of this credit in the row as well as its licence text.
    EXPECT_EQ(view->creditButtons()[5]->toolTip(), "fmt — Expat with embedded exception");

    const std::pair<const char*, const char*> links[] = {
        {"What's New", "https://lumivane.invalid/changelog"},
        {"Read our Privacy Policy", "https://lumivane.invalid/privacy"},
        {"Privacy Policy", "https://lumivane.invalid/privacy"},
        {"Terms of Service", "https://lumivane.invalid/terms"},
        {"Visit Our Website", "https://lumivane.invalid"},
        {"Contact Us", "mailto:hello@lumivane.invalid"},
    };
    // The first three addresses with a path are built from the website, and the mail address
    // becomes a mailto link.
    for (const auto& [text, address] : links) {
        auto* button = view->button(text);
        ASSERT_NE(button, nullptr) << text;
        button->click();
        // Stops here if nothing was opened, because back() on an empty list is undefined.
        ASSERT_FALSE(opener.opened.empty());
        EXPECT_EQ(opener.opened.back().toString(), address) << text;
    }
    // The last credit takes its address from statisticsWebsite, not from the website.
    view->creditButtons().back()->click();
    EXPECT_EQ(opener.opened.back().toString(), "https://tallyhawk.invalid");
}

// The same tab with its optional parts taken away: what is missing is either replaced by a
// sentence or left out, and the rest has to keep working.
TEST_F(SettingsWindowTest, ABuildWithoutUpdatesOrStatisticsSaysSo) {
    auto updater = makeUpdater(false);
    AboutContent content = about(false);
    content.buildVersion.reset();
    // Removes the address that four of the links below are built from.
    content.website.clear();
    content.statisticsWebsite = "not an address";
    auto window = makeWindow(*updater, content);
    window->show();
    selectSettingsTab("About");
    auto* view = static_cast<AboutSettingsView*>(window->tab("About"));
    // The button is absent, not just disabled, so code using checkButton() or shareBox() has to
    // allow for null.
    EXPECT_EQ(view->checkButton(), nullptr);
    EXPECT_EQ(view->shareBox(), nullptr);
    QStringList texts;
    for (auto* label : view->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Updates are not available in this build."));
    EXPECT_TRUE(texts.contains("This build sends no usage statistics."));
    EXPECT_TRUE(texts.contains("v2.1")) << "no build number, no parentheses";
    // Links whose address this build lacks are left out; the mail link has its address.
    for (const char* text : {"Read our Privacy Policy", "Privacy Policy", "Terms of Service", "Visit Our Website"})
        EXPECT_EQ(view->button(text), nullptr) << text;
    ASSERT_NE(view->button("Contact Us"), nullptr);
    // A credit whose address is not one is named, not offered as a link.
    EXPECT_EQ(view->creditButtons().size(), 11u);
    // One link fewer than with a usable address, but the name stays in the row as a label, so the
    // separators still number eleven.
    EXPECT_EQ(view->separatorCount(), 11);
    const auto* tallyhawk = view->findChild<QLabel*>("about-credit");
    ASSERT_NE(tallyhawk, nullptr);
    EXPECT_EQ(tallyhawk->text(), "Tallyhawk");
    EXPECT_EQ(tallyhawk->toolTip(), "Tallyhawk — Sarnwick");
    // Clicks the credits that are still links; eleven opened addresses show that each one led
    // somewhere.
    for (auto* button : view->creditButtons()) button->click();
    EXPECT_EQ(opener.opened.size(), 11u);
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(*window, "settings-about-without-updates-or-statistics");
    // The fixture's destructor puts the light palette back afterwards.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(*window, "settings-about-without-updates-or-statistics-dark");
}

}  // namespace

}  // namespace settings_window_test
