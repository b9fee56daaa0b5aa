#pragma once
// Keys every window answers alike, whatever control has the focus, so each window can be
// worked without a mouse:
// - Tab and Shift+Tab follow reading order.
// - Return and Enter press the focused button. Tool buttons, check boxes and push buttons
//   outside dialogs ignore them otherwise, and a dialog would press its default button.
// - Shift+F10 and the Menu key ask the focused control for its menu, placed under the
//   current row of a list.

#include <QModelIndex>
#include <QPoint>
#include <QRect>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QAbstractItemView;
class QWidget;

namespace keldwick {

// Adds the keys to `window` (a top-level widget).
void reachByKeyboard(QWidget* window);

// In `window`, a dialog that moves forward with its default button, Return on a switch (a
// check box, a radio button, a toggle button) presses that default button (Space still
// turns the switch), so Return goes forward from whichever choice has the focus.
void returnGoesForward(QWidget* window);

// The first control Tab reaches inside `area`, in reading order; none when it holds none.
QWidget* firstControlIn(QWidget* area);

// A request for a list's row menu: the row clicked (invalid off the rows), or none when
// asked for by keyboard; and where the menu opens, in global coordinates.
struct RowMenuRequest {
    std::optional<QModelIndex> clicked;
    QPoint at;
};

// The controls Tab reaches in `window`, in reading order: top to bottom, left to right on
// a line, however late each was made. Tab and Shift+Tab follow it in the windows given
// the keys above.
std::vector<QWidget*> readingOrder(QWidget* window);
// Whether two controls stand on one line: each one's middle lies within the other's height.
bool onOneLine(const QRect& a, const QRect& b);

// Where a control stands for reading. The controls of a scroll area are read where the
// area stands, and among themselves by their places in its content, however it is
// scrolled: a row scrolled below the fold still comes before the buttons under the area.
struct ReadingPlace {
    const QWidget* area = nullptr;  // the outermost scroll area holding the control, if any
    QRect outer;                    // in the window: the area's viewport, else the control
    QRect inner;                    // in the area's content, else the control in the window
};
ReadingPlace readingPlace(const QWidget* window, const QWidget* control);
// The rects by which two controls compare: their places in one scroll area's content,
// else their places in the window. `a` first.
std::pair<QRect, QRect> comparableRects(const ReadingPlace& a, const ReadingPlace& b);

// Makes a list or table part of its window's keyboard order: Tab and Shift+Tab leave it for
// the next control (rather than moving between cells), and a right click, Shift+F10 and the
// Menu key all call `showMenu`.
void reachRowsByKeyboard(QAbstractItemView* view, std::function<void(const RowMenuRequest&)> showMenu);

// Where a menu asked for by keyboard opens over `view`: under its current row, else at
// its top left; in global coordinates.
QPoint keyboardMenuPosition(const QAbstractItemView& view);

// What a row menu acts on. A click on a selected row, or a request by keyboard, acts on the
// selection; a click on another row acts on that row alone. By keyboard with nothing
// selected, the current row stands in; nothing when there is none either.
template <class Id>
std::set<Id> rowMenuTargets(const std::set<Id>& selection, const std::optional<Id>& clicked,
                            const std::optional<Id>& current) {
    if (clicked) return selection.count(*clicked) ? selection : std::set<Id>{*clicked};
    if (!selection.empty()) return selection;
    if (current) return {*current};
    return {};
}

}  // namespace keldwick
