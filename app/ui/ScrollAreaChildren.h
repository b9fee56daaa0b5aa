#pragma once
// Qt's accessible interface of a scroll area reads past the end of its list of children
// when asked for one that isn't there: a screen reader that counted the children just
// before a scroll bar went (the panel refitting its rows) asks for the last of them, and
// the program crashes. This one lists the same children, and answers such a question
// with nothing (ListedChildren.h). Header-only, so that the test programs' shared main
// can install it too.

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QScrollBar>

#include "ui/ListedChildren.h"

namespace keldwick {

namespace scrollareas {

class BoundedScrollArea final : public ListedChildrenAccessible {
public:
    explicit BoundedScrollArea(QAbstractScrollArea* area) : ListedChildrenAccessible(area, QAccessible::Client) {}

private:
    // As Qt lists them: the viewport, the shown scroll bars' containers, the corner widget.
    QWidgetList children() const override {
        QWidgetList shown;
        auto* area = qobject_cast<QAbstractScrollArea*>(widget());
        if (!area) return shown;
        if (QWidget* viewport = area->viewport()) shown << viewport;
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget()) shown << bar->parentWidget();
        }
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) shown << corner;
        return shown;
    }
};

// Only where Qt would give its plain scroll area's interface: views, text fields and the
// like keep their own, found first by their own class names.
inline QAccessibleInterface* factory(const QString& key, QObject* object) {
    if (key != QLatin1String("QScrollArea") && key != QLatin1String("QAbstractScrollArea")) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new BoundedScrollArea(area) : nullptr;
}

}  // namespace scrollareas

// To be called once the application exists, before any scroll area is asked for.
inline void boundScrollAreaChildren() {
    static const bool installed = (QAccessible::installFactory(scrollareas::factory), true);
    (void)installed;
}

}  // namespace keldwick
