/*
 * Keeps the table's selected paths and the keyboard cursor across resets of PreviewTable. Before a
 * reset it records the current row's path and column and sets restoring_, so the emptied selection
 * doesn't overwrite paths_. After the reset, restore() selects the paths that still have rows and
 * moves the cursor back.
 */
#include "preview/PreviewSelection.h"

#include <QItemSelectionModel>

#include "preview/PreviewTable.h"
#include "ui/CurrentFollowsFocus.h"

namespace keldwick {

PreviewSelection::PreviewSelection(PreviewTable* table, QItemSelectionModel* selection, QObject* parent)
    : QObject(parent), table_(table), selection_(selection) {
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] {
        // While restoring, selection changes come from the reset itself, not from the user, so
        // paths_ is left alone.
        if (restoring_) return;
        const auto rows = table_->pathsOf(selection_->selectedRows());
        paths_ = {rows.begin(), rows.end()};
    });
    // The selection model drops its selection on a reset before this runs.
    connect(table_, &PreviewTable::modelAboutToBeReset, this, [this] {
        restoring_ = true;
        const QModelIndex current = keyboardCurrent(selection_);
        current_.reset();
        if (current.isValid() && current.row() < table_->rowCount()) {
            current_ = table_->rowAt(current.row()).candidate.path;
            currentColumn_ = current.column();
        }
    });
    connect(table_, &PreviewTable::modelReset, this, [this] { restore(); });
}

// Paths whose rows are gone are dropped first, so paths_ only holds rows that exist.
// setCurrentIndex uses NoUpdate so moving the cursor doesn't change the selection just set.
void PreviewSelection::restore() {
    std::set<std::string> kept;
    for (const std::string& path : paths_) {
        if (table_->rowOf(path)) kept.insert(path);
    }
    paths_ = std::move(kept);
    selection_->select(table_->selectionOf(paths_), QItemSelectionModel::ClearAndSelect);
    // The cursor stays on its row, so the next key acts where the user left off.
    if (current_) {
        if (auto row = table_->rowOf(*current_)) {
            selection_->setCurrentIndex(table_->index(*row, currentColumn_), QItemSelectionModel::NoUpdate);
        }
    }
    restoring_ = false;
}

}  // namespace keldwick
