#include "ui/KeyboardReach.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextEdit>
#include <algorithm>
#include <map>
#include <vector>

namespace keldwick {
namespace {

constexpr const char* kReturnGoesForward = "keldwickReturnGoesForward";

// The dialog's default button, when Return should go to it rather than to `focused`.
QPushButton* forwardButton(QWidget* window, QAbstractButton* focused) {
    if (!window->property(kReturnGoesForward).toBool()) return nullptr;
    // Space works a switch; Return is the window's default action, as it is on a list.
    if (!focused->isCheckable()) return nullptr;
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->isDefault() && button->window() == window && button->isVisible() && button->isEnabled()) return button;
    return nullptr;
}

class ReturnPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    // Key presses nobody inside took reach the window here, before a dialog's own handler.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        auto* button = window ? qobject_cast<QAbstractButton*>(window->focusWidget()) : nullptr;
        if (!button || !button->isEnabled() || !button->isVisible()) return false;
        if (QPushButton* forward = forwardButton(window, button)) button = forward;
        button->animateClick();
        return true;
    }
};

// setTabOrder links only widgets that Tab can reach; a focus proxy stands for its widget.
bool isTabStop(QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

// Tab and Shift+Tab move the focus in reading order. Qt follows the order the controls
// were made in, and controls made later (rows of a list, a page's content after its
// buttons) come at its end, wherever they are shown.
class ReadingOrder final : public QObject {
public:
    using QObject::QObject;
    static constexpr const char* property = "keldwickReadingOrder";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class RowMenuRequests final : public QObject {
public:
    RowMenuRequests(QAbstractItemView* view, std::function<void(const RowMenuRequest&)> show)
        : QObject(view), view_(view), show_(std::move(show)) {}

protected:
    // A click's request reaches the viewport; one by keyboard reaches the view itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ContextMenu) return false;
        auto* request = static_cast<QContextMenuEvent*>(event);
        if (request->reason() == QContextMenuEvent::Mouse && watched == view_->viewport()) {
            show_({view_->indexAt(request->pos()), request->globalPos()});
        } else if (request->reason() != QContextMenuEvent::Mouse && watched == view_) {
            show_({std::nullopt, keyboardMenuPosition(*view_)});
        } else {
            return false;
        }
        return true;
    }

private:
    QAbstractItemView* view_;
    std::function<void(const RowMenuRequest&)> show_;
};

void requestMenu(QWidget* window) {
    QWidget* focused = window->focusWidget();
    if (!focused || !focused->isVisible()) return;
    QPoint global = focused->mapToGlobal(QPoint(0, focused->height() / 2));
    if (auto* view = qobject_cast<QAbstractItemView*>(focused)) global = keyboardMenuPosition(*view);
    QContextMenuEvent request(QContextMenuEvent::Keyboard, focused->mapFromGlobal(global), global);
    QApplication::sendEvent(focused, &request);
}

bool ReadingOrder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier);
    const bool backward = key->key() == Qt::Key_Backtab;
    if (!forward && !backward) return false;
    auto* focused = static_cast<QWidget*>(watched);
    QWidget* window = focused->window();
    // The focused control's keys, or the window's own while nothing has the focus.
    QWidget* holder = QApplication::focusWidget();
    if (!window->property(property).toBool() || (holder ? focused != holder : focused != window)) return false;
    // Controls that take Tab themselves keep it.
    if (auto* text = qobject_cast<QTextEdit*>(focused); text && !text->tabChangesFocus()) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(focused); text && !text->tabChangesFocus()) return false;
    if (auto* view = qobject_cast<QAbstractItemView*>(focused); view && view->tabKeyNavigation()) return false;
    const std::vector<QWidget*> order = readingOrder(window);
    if (order.empty()) return false;
    // The control holding the focus: the focused widget or the one it stands in for.
    auto at = std::find_if(order.begin(), order.end(), [&](QWidget* w) { return w == focused || w->isAncestorOf(focused); });
    size_t next = 0;
    if (at != order.end()) {
        const size_t index = size_t(at - order.begin());
        next = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
    } else if (backward) {
        next = order.size() - 1;
    }
    QWidget* target = order[next];
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A scrolled page brings the control into view, as its own Tab would.
    for (QWidget* up = target->parentWidget(); up && up != window; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(target);
    return true;
}

}  // namespace

bool onOneLine(const QRect& a, const QRect& b) {
    const auto within = [](int y, const QRect& r) { return y >= r.top() && y <= r.bottom(); };
    return within(a.center().y(), b) && within(b.center().y(), a);
}

void reachByKeyboard(QWidget* window) {
    window->installEventFilter(new ReturnPresses(window));
    window->setProperty(ReadingOrder::property, true);
    static ReadingOrder* readingOrder = [] {
        auto* filter = new ReadingOrder(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    (void)readingOrder;
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { requestMenu(window); });
    }
}

void returnGoesForward(QWidget* window) { window->setProperty(kReturnGoesForward, true); }

QWidget* firstControlIn(QWidget* area) {
    for (QWidget* control : readingOrder(area->window()))
        if (area->isAncestorOf(control)) return control;
    return nullptr;
}

ReadingPlace readingPlace(const QWidget* window, const QWidget* control) {
    ReadingPlace place;
    for (const QWidget* up = control->parentWidget(); up && up != window; up = up->parentWidget())
        if (auto* scroll = qobject_cast<const QScrollArea*>(up); scroll && scroll->widget()) place.area = scroll;
    const QRect own(control->mapTo(window, QPoint(0, 0)), control->size());
    if (!place.area) {
        place.outer = place.inner = own;
        return place;
    }
    const auto* scroll = static_cast<const QScrollArea*>(place.area);
    place.outer = QRect(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
    place.inner = QRect(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
    return place;
}

std::pair<QRect, QRect> comparableRects(const ReadingPlace& a, const ReadingPlace& b) {
    if (a.area && a.area == b.area) return {a.inner, b.inner};
    return {a.outer, b.outer};
}

std::vector<QWidget*> readingOrder(QWidget* window) {
    std::vector<QWidget*> controls;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (w->window() == window && w->isVisible() && w->isEnabled() && isTabStop(w)) controls.push_back(w);
    }
    // Top to bottom by the middle of each control, then left to right on a line: no control
    // then comes after one lying wholly below it, and buttons of a row whose heights differ
    // by a pixel are still read from the left. Equal places keep the chain's order.
    std::map<QWidget*, ReadingPlace> places;
    for (QWidget* w : controls) places[w] = readingPlace(window, w);
    const auto key = [&](QWidget* w) {
        const ReadingPlace& p = places.at(w);
        return std::make_pair(p.outer.center().y(), p.inner.center().y());
    };
    std::stable_sort(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) { return key(a) < key(b); });
    for (auto line = controls.begin(); line != controls.end();) {
        const ReadingPlace& first = places.at(*line);
        const auto end = std::find_if(line + 1, controls.end(), [&](QWidget* w) {
            const auto [from, to] = comparableRects(first, places.at(w));
            return !onOneLine(from, to);
        });
        std::stable_sort(line, end, [&](QWidget* a, QWidget* b) {
            const ReadingPlace &pa = places.at(a), &pb = places.at(b);
            return std::make_pair(pa.outer.left(), pa.inner.left()) < std::make_pair(pb.outer.left(), pb.inner.left());
        });
        line = end;
    }
    return controls;
}

void reachRowsByKeyboard(QAbstractItemView* view, std::function<void(const RowMenuRequest&)> showMenu) {
    view->setTabKeyNavigation(false);
    view->setContextMenuPolicy(Qt::DefaultContextMenu);
    auto* requests = new RowMenuRequests(view, std::move(showMenu));
    view->installEventFilter(requests);
    view->viewport()->installEventFilter(requests);
}

QPoint keyboardMenuPosition(const QAbstractItemView& view) {
    const QRect row = view.visualRect(view.currentIndex());
    const QPoint at = row.isValid() ? QPoint(row.left() + 8, row.bottom()) : QPoint(8, 8);
    return view.viewport()->mapToGlobal(at);
}

}  // namespace keldwick
