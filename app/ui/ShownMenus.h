#pragma once
// Lists every menu shown among the program's accessible children, after its windows. Qt
// leaves pop-up menus out of the program's children, so a screen reader walking the tree
// (rather than following the focus) never meets a row's menu. Header-only, so that the
// test programs' shared main can call it too.

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QMenu>

namespace keldwick {

namespace shownmenus {

// The program's accessible root: its windows, then the menus shown.
class ApplicationWithMenus final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(menus().size()); }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> shown = menus();
        return index - windows < shown.size() ? QAccessible::queryAccessibleInterface(shown[index - windows]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int found = child ? int(menus().indexOf(qobject_cast<QMenu*>(child->object()))) : -1;
        return found >= 0 ? QAccessibleApplication::childCount() + found : QAccessibleApplication::indexOfChild(child);
    }

private:
    static QList<QMenu*> menus() {
        QList<QMenu*> shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) shown << menu;
        return shown;
    }
};

inline QAccessibleInterface* factory(const QString& key, QObject* object) {
    if (key != QLatin1String("QApplication") || object != QCoreApplication::instance()) return nullptr;
    return new ApplicationWithMenus;
}

}  // namespace shownmenus

// To be called once the application exists, before anything asks for its accessible
// interface (which Qt then keeps).
inline void listShownMenus() {
    static const bool installed = (QAccessible::installFactory(shownmenus::factory), true);
    (void)installed;
}

}  // namespace keldwick
