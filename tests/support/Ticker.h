#pragma once
// A model that never holds still, for the windows' tests: `tick` runs every 10 ms (a
// progress tick, a free-space reading, and the change it announces) while the test types
// key by key, clicks and moves the focus; at least one tick lands between any two steps.
// Header only: the windows' test programs share it, and the core's never draw.

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace keldwick::test {

class Ticker {
public:
    explicit Ticker(std::function<void()> tick, int intervalMs = 10) : tick_(std::move(tick)) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++ticks_;
            tick_();
        });
        timer_.start();
    }

    int ticks() const { return ticks_; }

    // Waits until another tick has landed.
    bool settle() {
        const int before = ticks_;
        return QTest::qWaitFor([&] { return ticks_ > before; }, 2000);
    }

    // Types `text` into the control with the focus, one key at a time.
    void type(const QString& text) {
        for (QChar c : text) {
            QTest::keyClicks(focused(), QString(c));
            settle();
        }
    }

    // Presses `key` on the control with the focus (Tab, Return, the arrows).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focused(), key, modifiers);
        settle();
    }

    // Clicks `widget` with the mouse as a user aiming at it does: pressed, a tick,
    // released; at `at`, or the middle. False when the widget was gone before the button
    // came up.
    bool click(QWidget* widget, QPoint at = QPoint(-1, -1)) {
        const QPointer<QWidget> aimed(widget);
        const QPoint middle = at == QPoint(-1, -1) ? widget->rect().center() : at;
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, middle);
        settle();
        if (!aimed || !aimed->isVisible()) return false;
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, middle);
        settle();
        return true;
    }

private:
    static QWidget* focused() {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget : QApplication::activeWindow();
    }

    std::function<void()> tick_;
    QTimer timer_;
    int ticks_ = 0;
};

}  // namespace keldwick::test
