/*
 * Runs ApplicationAppearance over a settings store, a fake desktop preference and a painter that
 * only records, then compares the looks painted, the text stored and the lines logged. A look
 * starts from the stored choice; when that choice is system, the desktop's preference decides, and
 * light stands in when there is none. The desktop's first value must be in place before
 * restoreAtLaunch, because that call paints from it. Later changes go through the fake's signal.
 */
#include <gtest/gtest.h>

#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"

namespace application_appearance_test {

namespace {

using Look = AppStyle::Appearance;

// Writing value directly is silent, while set() also announces the change, so a test can prepare a
// desktop before launch or change it afterwards.
class FakeColorScheme final : public DesktopColorScheme {
public:
    std::optional<Look> preference() const override { return value; }
    void set(std::optional<Look> next) {
        // Stored before the signal, so that a slot calling preference() during the emit gets the
        // new value.
        value = next;
        Q_EMIT preferenceChanged();
    }
    std::optional<Look> value;
};

struct Painted {
    std::vector<Look> looks;
    // The painter keeps a pointer to this object, so a Painted has to outlive the
    // ApplicationAppearance that uses it.
    ApplicationAppearance::Painter painter() {
        return [this](Look look) { looks.push_back(look); };
    }
};

std::vector<std::string> uiLines(const SystemLog::Recorder& log) {
    std::vector<std::string> out;
    for (const auto& entry : log.entries())
        if (entry.category == "ui" && entry.message.starts_with("Appearance")) out.push_back(entry.message);
    return out;
}

TEST(ApplicationAppearanceTest, StoredTextReadsAsOneOfThreeChoices) {
    // The match is exact: "Dark" with a capital reads as system, just as the unknown "blue" does.
    const std::pair<const char*, AppearanceChoice> cases[] = {
        {"dark", AppearanceChoice::dark},   {"light", AppearanceChoice::light}, {"system", AppearanceChoice::system},
        {"Dark", AppearanceChoice::system}, {"", AppearanceChoice::system},     {"blue", AppearanceChoice::system}};
    for (const auto& [text, choice] : cases) {
        Settings settings("");
        settings.setText(AppearanceChoices::key, text);
        EXPECT_EQ(AppearanceChoices::stored(settings), choice) << text;
    }
    Settings numbers("");
    // A number under the key isn't text, so it reads as system and not as a choice's position.
    numbers.setInteger(AppearanceChoices::key, 2);
    EXPECT_EQ(AppearanceChoices::stored(numbers), AppearanceChoice::system);
    EXPECT_EQ(AppearanceChoices::label(AppearanceChoice::dark), "Dark");
}

TEST(ApplicationAppearanceTest, RestoreAtLaunchPaintsWithoutWritingTheKey) {
    SystemLog::Recorder log;
    Settings settings("");
    FakeColorScheme desktop;
    Painted painted;
    ApplicationAppearance appearance(settings, desktop, painted.painter());
    appearance.restoreAtLaunch();
    EXPECT_EQ(painted.looks, std::vector<Look>{Look::light}) << "System without a desktop preference is light";
    EXPECT_FALSE(settings.contains(AppearanceChoices::key));
    EXPECT_EQ(uiLines(log), std::vector<std::string>{"Appearance restored: system"});

    Settings unknown("");
    unknown.setText(AppearanceChoices::key, "sepia");
    ApplicationAppearance other(unknown, desktop, painted.painter());
    other.restoreAtLaunch();
    EXPECT_EQ(unknown.text(AppearanceChoices::key, ""), "sepia") << "stays stored until the user picks";
}

TEST(ApplicationAppearanceTest, SystemFollowsTheDesktopAndPinnedChoicesDoNot) {
    SystemLog::Recorder log;
    Settings settings("");
    FakeColorScheme desktop;
    desktop.value = Look::dark;
    Painted painted;
    ApplicationAppearance appearance(settings, desktop, painted.painter());
    appearance.restoreAtLaunch();
    EXPECT_EQ(painted.looks, std::vector<Look>{Look::dark});
    desktop.set(Look::light);
    EXPECT_EQ(painted.looks, (std::vector<Look>{Look::dark, Look::light}));

    appearance.apply(AppearanceChoice::dark);
    EXPECT_EQ(settings.text(AppearanceChoices::key, ""), "dark");
    EXPECT_EQ(appearance.effective(), Look::dark);
    // Both calls emit, yet the list stays at three looks because dark is pinned.
    desktop.set(Look::light);
    desktop.set(std::nullopt);
    EXPECT_EQ(painted.looks, (std::vector<Look>{Look::dark, Look::light, Look::dark})) << "pinned";

    appearance.apply(AppearanceChoice::system);
    EXPECT_EQ(settings.text(AppearanceChoices::key, ""), "system");
    EXPECT_EQ(painted.looks.back(), Look::light) << "no preference: light";
    // Following the desktop resumes once system is chosen again.
    desktop.set(Look::dark);
    EXPECT_EQ(painted.looks.back(), Look::dark);
    EXPECT_EQ(uiLines(log), (std::vector<std::string>{"Appearance restored: system", "Appearance set to dark",
                                                      "Appearance set to system"}));
}

}  // namespace

}  // namespace application_appearance_test
