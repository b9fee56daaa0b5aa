#pragma once
// An accessible widget whose children are the widgets it lists, asked afresh each time:
// a screen reader's question about a child that has gone since it counted them gets
// nothing. Header-only, for the interfaces the test programs' shared main installs too.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QWidget>

namespace keldwick {

class ListedChildrenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> listed = children();
        return index >= 0 && index < listed.size() ? QAccessible::queryAccessibleInterface(listed[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(children().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

protected:
    // The children in reading order.
    virtual QList<QWidget*> children() const = 0;
};

}  // namespace keldwick
