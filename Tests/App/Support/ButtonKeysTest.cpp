// Return and Enter press a focused button once, as Space does, whatever kind of button it is; a
// dialog's push buttons keep their own handling (pressed once, not twice); modified keys and
// disabled buttons press nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Support/ButtonKeys.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Widgets/SegmentButton.hpp"

namespace button_keys_test {

TEST(ButtonKeysTest, ReturnEnterAndSpacePressTheFocusedButtonOnce) {
    ButtonKeys::install(*qApp);  // the suites' main installs it too: a second call adds nothing
    struct Case {
        const char* name;
        std::function<QAbstractButton*(QWidget&)> make;
        bool inDialog = false;
    };
    const Case cases[] = {
        {"tool button", [](QWidget& parent) { return new QToolButton(&parent); }},
        {"checkable tool button (Aa)",
         [](QWidget& parent) {
             auto* button = new QToolButton(&parent);
             button->setCheckable(true);
             return button;
         }},
        {"toolbar picker", [](QWidget& parent) { return new SegmentButton(&parent); }},
        {"push button outside a dialog", [](QWidget& parent) { return new QPushButton("Go", &parent); }},
        {"push button of a dialog", [](QWidget& parent) { return new QPushButton("Go", &parent); }, true},
        {"check box", [](QWidget& parent) { return new QCheckBox("Wrap", &parent); }},
    };
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    };
    const Press presses[] = {
        {Qt::Key_Return, Qt::NoModifier, 1},    {Qt::Key_Enter, Qt::KeypadModifier, 1},
        {Qt::Key_Space, Qt::NoModifier, 1},     {Qt::Key_Return, Qt::ControlModifier, 0},
        {Qt::Key_Return, Qt::ShiftModifier, 0},
    };
    for (const Case& c : cases)
        for (const Press& press : presses) {
            SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(press.key) + ", modifiers " +
                         std::to_string(press.modifiers.toInt()));
            std::unique_ptr<QWidget> window = c.inDialog ? std::make_unique<QDialog>() : std::make_unique<QWidget>();
            auto* row = new QHBoxLayout(window.get());
            QAbstractButton* button = c.make(*window);
            button->setFocusPolicy(Qt::StrongFocus);
            row->addWidget(button);
            int clicks = 0;
            QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
            window->show();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            QTest::keyClick(button, press.key, press.modifiers);
            // A dialog's own rule presses its focused push button on Return with any modifier.
            const bool dialogsOwn = c.inDialog && press.key != Qt::Key_Space;
            EXPECT_EQ(clicks, dialogsOwn ? 1 : press.clicks);

            // Disabled, nothing.
            clicks = 0;
            button->setEnabled(false);
            QTest::keyClick(button, press.key, press.modifiers);
            EXPECT_EQ(clicks, 0);
        }
}

}  // namespace button_keys_test
