#pragma once
// Showing the model's values in controls the user may be editing. A window renders on
// every change it follows (a progress tick, a free-space reading); a render that wrote
// every control again would put the stored number back under the user's cursor or empty
// an open list. These setters write a control only when its shown value differs, announce
// nothing, and leave it alone while the user is editing it: from the first key typed in it
// until the edit is committed (Return, focus leaving), or while its list is open.

#include <QString>
#include <QVariant>
#include <functional>
#include <utility>
#include <vector>

class QAbstractButton;
class QAbstractSpinBox;
class QComboBox;
class QSpinBox;
class QWidget;

namespace keldwick::HeldEdits {

// Follows what the user types into `control`, so the setters below hold off until the
// edit is committed; then `committed` runs (after the control's own editingFinished
// handlers connected earlier), so the window can show what was stored.
void follow(QAbstractSpinBox* control, std::function<void()> committed);

// Whether the user is editing `control`: typed text not yet committed, or its list open.
bool isEditing(const QWidget* control);

struct Range {
    int minimum = 0;
    int maximum = 0;
    int step = 1;
};
void setValue(QSpinBox* box, Range range, int value);
// A button held down is left to its click.
void setChecked(QAbstractButton* button, bool on);
// The list's items (text, data) and the current one; the list is filled again only when
// its items differ.
void setItems(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& items, int current);

}  // namespace keldwick::HeldEdits
