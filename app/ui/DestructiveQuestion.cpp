#include "ui/DestructiveQuestion.h"

#include <QLabel>
#include <QPushButton>
#include <memory>

namespace keldwick {

void defaultToLeaving(QMessageBox& box, QPushButton* leave) {
    // Return answers the button with the focus, which starts on the leaving one; the
    // destroying button answers it only once the user moved there.
    box.setDefaultButton(leave);
    box.setEscapeButton(leave);
    leave->setFocus();
}

QMessageBox* makeDestructiveQuestion(const DestructiveQuestionTexts& texts, QWidget* parent, QPushButton** action,
                                     QPushButton** cancel) {
    auto* box = new QMessageBox(QMessageBox::Warning, texts.title, texts.title, QMessageBox::NoButton, parent);
    // Names are data: every line goes in as plain text.
    box->setTextFormat(Qt::PlainText);
    if (!texts.message.isEmpty()) box->setText(texts.title + QStringLiteral("\n\n") + texts.message);
    if (!texts.informative.isEmpty()) {
        box->setInformativeText(texts.informative);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    QPushButton* destroy = box->addButton(texts.action, QMessageBox::DestructiveRole);
    QPushButton* leave = texts.cancel.isEmpty() ? box->addButton(QMessageBox::Cancel)
                                                : box->addButton(texts.cancel, QMessageBox::RejectRole);
    defaultToLeaving(*box, leave);
    if (action) *action = destroy;
    if (cancel) *cancel = leave;
    return box;
}

bool askDestructiveQuestion(const DestructiveQuestionTexts& texts, QWidget* parent) {
    QPushButton* action = nullptr;
    std::unique_ptr<QMessageBox> box(makeDestructiveQuestion(texts, parent, &action));
    box->exec();
    return box->clickedButton() == action;
}

}  // namespace keldwick
