#pragma once
// A question whose action deletes, removes, clears or overwrites. Its cancelling button is
// the default and the escape button and has the keyboard focus when it opens, so Return,
// Enter, Space or Escape pressed as it appears leave everything as it was: the action runs
// only once the user moved to it.

#include <QMessageBox>
#include <QString>

class QPushButton;
class QWidget;

namespace keldwick {

struct DestructiveQuestionTexts {
    QString title;        // the window's title and the question's first line
    QString message;      // under the title; may be empty
    QString informative;  // the smaller text below; may be empty
    QString action;       // the button that destroys
    QString cancel;       // the button that leaves it; empty: the platform's "Cancel"
};

// Made, not shown: the caller opens it (open() or exec()). Every text is plain text.
// `action` receives the destroying button, `cancel` the cancelling one.
QMessageBox* makeDestructiveQuestion(const DestructiveQuestionTexts& texts, QWidget* parent,
                                     QPushButton** action = nullptr, QPushButton** cancel = nullptr);

// Makes `leave` the default and escape button of `box` and gives it the focus: for a box
// of its own making whose accepting button destroys.
void defaultToLeaving(QMessageBox& box, QPushButton* leave);

// Shows the question modally: true only when the user chose the action.
bool askDestructiveQuestion(const DestructiveQuestionTexts& texts, QWidget* parent);

}  // namespace keldwick
