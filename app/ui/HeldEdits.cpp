/*
 * Shows model values in spin boxes, buttons and combo boxes without disturbing an edit in
 * progress. follow marks a spin box with a property while the user types in it and clears it when
 * the edit is committed; isEditing reads that mark, or a combo box's open list. Each setter asks
 * isEditing, blocks signals and writes only what differs, so a spin box is held off only once
 * follow has been called on it.
 */
#include "ui/HeldEdits.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace keldwick::HeldEdits {

namespace {

// A dynamic property on the control itself, so follow and isEditing share no other state.
constexpr const char* kTyping = "keldwickTyping";

}  // namespace

void follow(QAbstractSpinBox* control, std::function<void()> committed) {
    // The box's own line edit carries the keys; the box is its only public face.
    auto* field = control->findChild<QLineEdit*>();
    // Without an inner line edit nothing is followed, and setValue never holds off for this box.
    if (!field) return;
    QObject::connect(field, &QLineEdit::textEdited, control, [control] { control->setProperty(kTyping, true); });
    QObject::connect(control, &QAbstractSpinBox::editingFinished, control, [control, committed = std::move(committed)] {
        // editingFinished also fires when focus merely leaves, so committed runs only after
        // typing.
        if (!control->property(kTyping).toBool()) return;
        control->setProperty(kTyping, false);
        if (committed) committed();
    });
}

bool isEditing(const QWidget* control) {
    if (!control) return false;
    if (control->property(kTyping).toBool()) return true;
    if (auto* box = qobject_cast<const QComboBox*>(control)) return box->view() && box->view()->isVisible();
    return false;
}

void setValue(QSpinBox* box, Range range, int value) {
    if (isEditing(box)) return;
    const QSignalBlocker quiet(box);
    // The range goes in before the value: moving from 0–10 to 0–100 with value 50, setting the
    // value first would clamp it to 10.
    if (box->minimum() != range.minimum || box->maximum() != range.maximum) box->setRange(range.minimum, range.maximum);
    if (box->singleStep() != range.step) box->setSingleStep(range.step);
    if (box->value() != value) box->setValue(value);
}

void setChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() == on || button->isDown()) return;
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

void setItems(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& items, int current) {
    if (isEditing(box)) return;
    const QSignalBlocker quiet(box);
    bool same = box->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < box->count(); ++i)
        same = box->itemText(i) == items[size_t(i)].first && box->itemData(i) == items[size_t(i)].second;
    // An unchanged list is not cleared, so its current row stays put until set below.
    if (!same) {
        box->clear();
        for (const auto& [text, data] : items) box->addItem(text, data);
    }
    if (box->currentIndex() != current) box->setCurrentIndex(current);
}

}  // namespace keldwick::HeldEdits
