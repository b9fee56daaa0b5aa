#pragma once
// A table's current cell is what a screen reader hears as focused, whether the table has
// the focus or not. While the focus is elsewhere (a button, a menu, another window) the
// current index is put aside, and it comes back with the focus, so the keys still work
// from where the user left off. The selection, which the windows' actions work on, is
// never touched.

#include <QModelIndex>

class QAbstractItemView;
class QItemSelectionModel;

namespace keldwick {

// From now on for `view`, whose model and selection model are set.
void currentFollowsFocus(QAbstractItemView* view);

// The current index of `selection`, or the one put aside while its view has no focus.
QModelIndex keyboardCurrent(const QItemSelectionModel* selection);

}  // namespace keldwick
