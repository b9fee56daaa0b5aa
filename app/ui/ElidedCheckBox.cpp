/*
 * A check box that shortens its title in the middle to fit its width, keeping the whole title as
 * its tooltip and accessible name. The size hints and fit all measure against chrome, the width
 * the box takes beside its title.
 */
#include "ui/ElidedCheckBox.h"

#include <QResizeEvent>
#include <algorithm>

#include "ui/PlainText.h"

namespace keldwick {

namespace {
// A title is shown as written: "&" marks no shortcut.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent) : QCheckBox(literal(text), parent), full_(text) {
    setAccessibleName(full_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int ElidedCheckBox::chrome() const {
    // The hint for the title shown, less that title, is what the box itself needs.
    return QCheckBox::sizeHint().width() - fontMetrics().size(Qt::TextShowMnemonic, text()).width();
}

QSize ElidedCheckBox::sizeHint() const {
    return {chrome() + fontMetrics().horizontalAdvance(full_) + 1, QCheckBox::sizeHint().height()};
}

QSize ElidedCheckBox::minimumSizeHint() const {
    // "Documents" gives "Doc…nts": three letters from each end.
    const int few = fontMetrics().horizontalAdvance(full_.left(3) + QStringLiteral("\u2026") + full_.right(3));
    return {std::min(sizeHint().width(), chrome() + few + 1), QCheckBox::sizeHint().height()};
}

void ElidedCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    fit();
}

void ElidedCheckBox::fit() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width() - chrome() - 1));
    // Text is set only when it changes, and escaped again because elidedText works on the
    // unescaped title.
    if (literal(shown) != text()) setText(literal(shown));
    setPlainToolTip(this, shown != full_ ? full_ : QString());
}

}  // namespace keldwick
