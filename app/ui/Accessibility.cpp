/*
 * Registers two accessibility factories with Qt, each installed once on the first call that needs
 * it, and keeps the table one of them reads. readAsOneElement files a role and a kept-children
 * function under a class name; oneElementFactory then gives a widget of that class an interface
 * whose children are only its shown kept controls. hideFromScreenReaders tags a widget with a
 * dynamic property, and hiddenFactory answers for tagged widgets with an interface that reports
 * itself invisible and has no text.
 */
#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QHash>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "ui/ListedChildren.h"

namespace keldwick {

namespace {

struct Reading {
    QAccessible::Role role;
    KeptChildren kept;
};

// A function-local static, so the table exists before the first registration fills it.
QHash<QString, Reading>& readings() {
    static QHash<QString, Reading> byClass;
    return byClass;
}

class OneElementAccessible final : public ListedChildrenAccessible {
public:
    OneElementAccessible(QWidget* widget, const Reading& reading)
        : ListedChildrenAccessible(widget, reading.role), kept_(reading.kept) {}

private:
    QList<QWidget*> children() const override {
        // Without a kept function the element has no children; null and hidden controls are
        // dropped.
        if (!kept_) return {};
        QList<QWidget*> shown;
        for (QWidget* child : kept_(widget()))
            if (child && !child->isHidden()) shown << child;
        return shown;
    }

    KeptChildren kept_;
};

QAccessibleInterface* oneElementFactory(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const auto found = readings().constFind(key);
    // A class not registered gets nullptr, so Qt falls back to other factories or its own
    // interface.
    if (found == readings().constEnd()) return nullptr;
    return new OneElementAccessible(static_cast<QWidget*>(object), *found);
}

constexpr const char* hiddenProperty = "keldwickHiddenFromScreenReaders";

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QAccessible::State state() const override {
        QAccessible::State hidden = QAccessibleWidget::state();
        hidden.invisible = true;
        return hidden;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    // Untagged widgets get nullptr and keep their usual interface.
    if (!object || !object->isWidgetType() || !object->property(hiddenProperty).toBool()) return nullptr;
    return new HiddenAccessible(static_cast<QWidget*>(object));
}

}  // namespace

void hideFromScreenReaders(QWidget* widget) {
    // The static's initialiser runs installFactory only on the first call, however many widgets
    // are hidden.
    static const bool installed = (QAccessible::installFactory(hiddenFactory), true);
    (void)installed;
    widget->setProperty(hiddenProperty, true);
}

QMenu* rowMenu(QWidget* window, const QString& name) {
    auto* menu = new QMenu(window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A pop-up menu is read by its window title.
    menu->setTitle(name);
    menu->setWindowTitle(name);
    return menu;
}

void readAsOneElement(const QMetaObject& type, QAccessible::Role role, KeptChildren kept) {
    static const bool installed = (QAccessible::installFactory(oneElementFactory), true);
    (void)installed;
    // Registering a class again replaces its earlier reading.
    readings().insert(QString::fromLatin1(type.className()), Reading{role, kept});
}

void nameClearButton(QLineEdit* field, const QString& name) {
    // Qt's own name for the action behind the button.
    auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    if (!clear) return;
    // Not the action's text: the button would make room for it beside its icon.
    clear->setToolTip(name);
    // Buttons are matched by their default action.
    for (auto* button : field->findChildren<QToolButton*>())
        if (button->defaultAction() == clear) button->setAccessibleName(name);
}

}  // namespace keldwick
