// The settings window while the model keeps changing (a move's progress, free-space
// readings): what the user types, picks and ticks is what is stored, and a change of
// something else never rewrites the control being edited.

#include <QAbstractItemView>
#include <QComboBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "desktop/Updater.h"
#include "model/ModelFakes.h"
#include "settings/AdvancedTab.h"
#include "settings/AppModelSettingsHost.h"
#include "settings/FakeSettingsHost.h"
#include "settings/GeneralTab.h"
#include "settings/SettingsWindow.h"
#include "support/KeyboardWalk.h"
#include "support/Ticker.h"
#include "ui/KeepFreePicker.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

TEST(SettingsWhileBusyTest, WhatIsTypedKeyByKeyIsStored) {
    struct Case {
        const char* name;
        // A member-function pointer picks which of the tab's boxes a case types into.
        QSpinBox* (AdvancedTab::*box)() const;
        const char* typed;
        Qt::Key commit;
        std::function<int64_t(const AppSettings&)> stored;
        int64_t expected;
    };
    const Case cases[] = {
        {"threshold, Tab", &AdvancedTab::thresholdBox, "50", Qt::Key_Tab,
         [](const AppSettings& s) { return s.thresholdBytes; }, 50 * GB},
        {"threshold, Return", &AdvancedTab::thresholdBox, "35", Qt::Key_Return,
         [](const AppSettings& s) { return s.thresholdBytes; }, 35 * GB},
        {"days, Tab", &AdvancedTab::ageBox, "90", Qt::Key_Tab, [](const AppSettings& s) { return s.minimumAgeDays; }, 90},
        {"target, Return", &AdvancedTab::targetBox, "250", Qt::Key_Return,
         [](const AppSettings& s) { return s.targetBytes; }, 250 * GB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeSettingsHost host;
        host.model.settingsTab = SettingsTab::advanced;
        // These start values keep each typed entry in range and on the right side of the other
        // limit, so no normalisation alters what was typed: 50 and 35 stay below the 120 target,
        // and 250 stays above the 100 threshold.
        host.model.settings.thresholdBytes = 100 * GB;
        host.model.settings.targetBytes = 120 * GB;
        host.model.settings.minimumAgeDays = 300;
        SettingsWindow window(host);
        // The window must be active for the simulated keys to reach its widgets.
        ASSERT_TRUE(test::activateForKeys(window));
        QSpinBox* box = (window.advanced()->*c.box)();
        box->setFocus(Qt::TabFocusReason);  // Tab selects the box's number
        // Between key presses, the ticker bumps the free-space reading, a change to something the
        // window doesn't edit, to show that such redraws leave the box's text alone.
        test::Ticker ticker([&] { host.changeElsewhere([](ModelState& m) { m.computerFreeBytes = m.computerFreeBytes.value_or(0) + 1; }); });

        ticker.type(QString::fromLatin1(c.typed));
        EXPECT_EQ(box->text().toStdString(), c.typed);
        EXPECT_EQ(host.writes, 0);  // nothing is stored digit by digit
        ticker.press(c.commit);
        EXPECT_EQ(c.stored(host.model.settings), c.expected);
        EXPECT_EQ(host.writes, 1);
        // Byte settings are shown in GB and days as they are, so 50 GB reads back as 50 and 90
        // days as 90.
        EXPECT_EQ(box->value(), c.expected / (c.expected >= GB ? GB : 1));
        // Tab moves the focus on, while Return commits and keeps it.
        EXPECT_EQ(box->hasFocus(), c.commit == Qt::Key_Return);
    }
}

TEST(SettingsWhileBusyTest, AnOpenListAndTheKeepFreeChoiceHoldThroughTicks) {
    test::FakeSettingsHost host;
    host.model.settingsTab = SettingsTab::advanced;
    SettingsWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    QComboBox* interval = window.advanced()->intervalBox();
    // The entry count is kept to show that ticks don't rebuild the open list.
    const int items = interval->count();
    test::Ticker ticker([&] { host.changeElsewhere([](ModelState& m) { m.computerFreeBytes = m.computerFreeBytes.value_or(0) + 1; }); });

    interval->setFocus(Qt::TabFocusReason);
    interval->showPopup();
    // Two settles let several ticks land while the list is open.
    ticker.settle();
    ticker.settle();
    ASSERT_TRUE(interval->view()->isVisible());
    EXPECT_EQ(interval->count(), items);
    // The last entry, chosen by keys in the open list.
    QTest::keyClick(interval->view(), Qt::Key_End);
    ticker.settle();
    QTest::keyClick(interval->view(), Qt::Key_Return);
    ticker.settle();
    // The last of the default intervals is 60 minutes; no stored interval is appended in this
    // case.
    EXPECT_EQ(host.model.settings.checkIntervalMinutes, 60);
    EXPECT_EQ(interval->currentText(), QStringLiteral("60 minutes"));

    // The keep-free levels, by the arrow keys: the focus stays on the choice made.
    host.changeElsewhere([](ModelState& m) { m.settingsTab = SettingsTab::general; });
    KeepFreePicker* picker = window.general()->keepFreePicker();
    int checked = 0;
    while (!picker->radio(checked)->isChecked()) ++checked;
    picker->radio(checked)->setFocus(Qt::TabFocusReason);
    ticker.press(Qt::Key_Down);
    // The arrow moves the check to the next choice and stores that choice's threshold.
    EXPECT_EQ(host.model.settings.thresholdBytes, picker->choices()[size_t(checked) + 1]);
    EXPECT_TRUE(picker->radio(checked + 1)->hasFocus());
}

TEST(SettingsWhileBusyTest, TheProgramsHostRedrawsOnlyForWhatTheWindowShows) {
    test::ModelWorld world;
    auto model = std::make_unique<AppModel>(world.environment(), world.services());
    Updater updater{UpdaterConfiguration{}};
    AppModelSettingsHost host(*model, updater);
    // Counts stateChanged signals, the host's cue for the window to redraw.
    QSignalSpy redraws(&host, &SettingsHost::stateChanged);

    // Progress and free-space readings show nowhere in the window, so changing them emits nothing,
    // while a change of settings tab emits once.
    model->store().set<ModelField::progress>(std::optional<EngineProgress>(EngineProgress{"a.iso", 0, 1, 10, 100}));
    model->store().set<ModelField::computerFreeBytes>(std::optional<int64_t>(7 * GB));
    EXPECT_EQ(redraws.count(), 0);
    model->store().set<ModelField::settingsTab>(SettingsTab::drive);
    EXPECT_EQ(redraws.count(), 1);
}

}  // namespace
}  // namespace keldwick
