/*
 * Tests the destructive confirmation from makeDestructiveQuestion and askDestructiveQuestion. The
 * first test opens a real box and sends key presses, checking that Cancel holds both focus and
 * default and that only a key pressed after tabbing to the action button fires it. The second test
 * answers the blocking ask from a zero-delay timer, then checks the returned choice and the
 * plain-text body.
 */
#include "ui/DestructiveQuestion.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace keldwick {
namespace {

// Shared by every key case, which checks only the buttons and never these words.
const DestructiveQuestionTexts kQuestion{"Delete 1.00 GB of caches?", "", "Anything an app has open right now stays.",
                                         "Delete", ""};

// Presses `key` on whatever has the focus as the question opens.
struct KeyCase {
    const char* name;
    Qt::Key key;
    int tabs;  // Tab presses before the key
    // Whether the action button's clicked signal is expected to fire.
    bool destroys;
};

TEST(DestructiveQuestionTest, OnlyAKeyOnTheDestroyingButtonDestroys) {
    const KeyCase cases[] = {
        {"Return as it opens", Qt::Key_Return, 0, false},
        {"Enter as it opens", Qt::Key_Enter, 0, false},
        {"Space as it opens", Qt::Key_Space, 0, false},
        {"Escape as it opens", Qt::Key_Escape, 0, false},
        {"Return once the user moved to the action", Qt::Key_Return, 1, true},
        {"Escape even on the action", Qt::Key_Escape, 1, false},
    };
    // Each case builds a fresh box so focus and default start from the opening state; the
    // unique_ptr deletes it at the end of the iteration.
    for (const KeyCase& c : cases) {
        QPushButton* action = nullptr;
        QPushButton* cancel = nullptr;
        // The action and cancel buttons come back through the out-pointers; with no parent the box
        // is a top-level window.
        std::unique_ptr<QMessageBox> box(makeDestructiveQuestion(kQuestion, nullptr, &action, &cancel));
        bool destroyed = false;
        QObject::connect(action, &QPushButton::clicked, [&] { destroyed = true; });
        // open() shows the box without blocking, so the test keeps control to send keys;
        // activateWindow lets the key clicks reach it.
        box->open();
        box->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get())) << c.name;
        EXPECT_EQ(box->focusWidget(), cancel) << c.name;
        EXPECT_EQ(box->defaultButton(), cancel) << c.name;
        // One Tab from the focused Cancel moves focus to the action, as the next check confirms.
        for (int i = 0; i < c.tabs; ++i) QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
        if (c.tabs > 0) {
            EXPECT_EQ(box->focusWidget(), action) << c.name;
        }
        // The key goes to whichever widget holds focus, so the same Return destroys only when that
        // widget is the action.
        QTest::keyClick(box->focusWidget(), c.key);
        // Lets the click and the closing finish before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(destroyed, c.destroys) << c.name;
        // Every case, destroying or not, leaves the box closed.
        EXPECT_FALSE(box->isVisible()) << c.name;
    }
}

TEST(DestructiveQuestionTest, AskingAnswersWhatWasChosenAndShowsTextsAsWritten) {
    const DestructiveQuestionTexts texts{"Delete \u201C<b>x</b>\u201D from Vault?", "This can't be undone.", "",
                                         "Delete from Drive", ""};
    for (bool chooseAction : {false, true}) {
        QString shown;
        // A zero-delay timer runs once the modal loop of askDestructiveQuestion is spinning, so
        // the box is the active modal widget by then.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->text();
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            // Clicks the first button whose text matches the action exactly when chooseAction is
            // true, otherwise the first that doesn't; the return stops after one click.
            for (QAbstractButton* button : box->buttons())
                if ((button->text() == texts.action) == chooseAction) return button->click();
        });
        EXPECT_EQ(askDestructiveQuestion(texts, nullptr), chooseAction);
        // Title and message are joined by a blank line; the title's tags survive as characters
        // because the format is plain text.
        EXPECT_EQ(shown, texts.title + "\n\n" + texts.message);
    }
}

}  // namespace
}  // namespace keldwick
