#include "ui/CurrentFollowsFocus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>

namespace keldwick {

namespace {

class FocusFollower final : public QObject {
public:
    FocusFollower(QAbstractItemView* view, QItemSelectionModel* selection)
        : QObject(selection), view_(view), selection_(selection) {
        view->installEventFilter(this);
        // A current index set while the focus is elsewhere (a list refreshed after a
        // button was pressed) is put aside too.
        connect(selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
            if (!moving_ && current.isValid() && focusIsElsewhere()) putAside();
        });
    }

    QModelIndex current() const {
        if (aside_.isValid()) return aside_;
        return selection_->currentIndex();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_) return false;
        if (event->type() == QEvent::FocusOut && focusIsElsewhere()) putAside();
        if (event->type() == QEvent::FocusIn && aside_.isValid() && !selection_->currentIndex().isValid()) {
            const QModelIndex back = aside_;
            aside_ = QPersistentModelIndex();
            moving_ = true;
            selection_->setCurrentIndex(back, QItemSelectionModel::NoUpdate);
            moving_ = false;
        }
        return false;
    }

private:
    // Only where another widget holds the focus: with none (a window not yet shown or
    // activated) nothing is told as focused anyway, and the current index stays.
    bool focusIsElsewhere() const {
        const QWidget* focused = QApplication::focusWidget();
        return view_ && focused && focused != view_ && !view_->isAncestorOf(focused);
    }

    void putAside() {
        const QModelIndex current = selection_->currentIndex();
        if (!current.isValid()) return;
        aside_ = current;
        moving_ = true;
        selection_->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        moving_ = false;
    }

    QPointer<QAbstractItemView> view_;
    QItemSelectionModel* selection_;
    QPersistentModelIndex aside_;
    bool moving_ = false;
};

}  // namespace

void currentFollowsFocus(QAbstractItemView* view) {
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection || selection->findChild<FocusFollower*>(QString(), Qt::FindDirectChildrenOnly)) return;
    new FocusFollower(view, selection);
}

QModelIndex keyboardCurrent(const QItemSelectionModel* selection) {
    if (!selection) return {};
    if (const auto* follower = selection->findChild<FocusFollower*>(QString(), Qt::FindDirectChildrenOnly))
        return follower->current();
    return selection->currentIndex();
}

}  // namespace keldwick
