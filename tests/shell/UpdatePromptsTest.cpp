/*
 * Checks the offer shown once an update is installed: for each of four keys, a fresh updater emits
 * an install, and the key pressed on the box must not call the relaunch hook.
 */
#include "shell/UpdatePrompts.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "desktop/Updater.h"

namespace keldwick {
namespace {

// Relaunching ends the running program: a key pressed as the offer opens leaves it running,
// and only the button itself relaunches.
TEST(UpdatePromptsTest, OnlyTheRelaunchButtonRelaunches) {
    // Each key gets its own updater and prompts, so no box or count carries over from the key
    // before.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        Updater updater{UpdaterConfiguration{}};
        int relaunches = 0;
        UpdatePrompts prompts(*updater.controller(), [&](const QString&) { ++relaunches; }, "1.0");
        AppcastItem update;
        update.version = "120";
        update.displayVersion = "1.2";
        emit updater.controller()->updateInstalled(update, "/opt/k/bin/keldwick");
        QPointer<QMessageBox> box = prompts.shown();
        ASSERT_NE(box, nullptr);
        // The key is sent only once the box is exposed, so it reaches a shown, focused window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
        ASSERT_NE(box->focusWidget(), nullptr);
        // With focus on the default button, Return, Enter and Space all land on Later.
        EXPECT_EQ(box->focusWidget(), static_cast<QWidget*>(box->defaultButton()));
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), "Later");
        QTest::keyClick(box->focusWidget(), key);
        // Lets any queued reaction to the key run before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(relaunches, 0) << key;
    }
}

}  // namespace
}  // namespace keldwick
