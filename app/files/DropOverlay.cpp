/*
 * A click-through widget drawn over a list while a drag is held over it. It paints an
 * accent-coloured rounded frame with a faint wash, and a translucent plate centred in it holding a
 * symbol and one heading-sized line of text. setText repaints only when the text changes.
 * plateRect sizes the plate from the heading font and the text width, and paintEvent lays out the
 * symbol and the text inside that same rectangle.
 */
#include "files/DropOverlay.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/Symbols.h"

namespace keldwick {

namespace {

constexpr int symbolSize = 22;
constexpr int symbolGap = 8;
constexpr int padding = 18;

}  // namespace

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the widget underneath, so the overlay never takes clicks from
    // the list it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void DropOverlay::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

QFont DropOverlay::headingFont() const {
    QFont heading = font();
    // The heading is one and a half times the widget's point size, in demi-bold weight.
    heading.setPointSizeF(heading.pointSizeF() * 1.5);
    heading.setWeight(QFont::DemiBold);
    return heading;
}

QRect DropOverlay::plateRect() const {
    const QFontMetrics metrics(headingFont());
    const int textWidth = metrics.horizontalAdvance(text_);
    // Example: with text 200 px wide, the content is 22 + 8 + 200 = 230 px wide, so the plate is
    // 266 px wide (18 px padding on each side). Its height is the taller of the 22 px symbol and
    // the text line, plus 36.
    const QSize content(symbolSize + symbolGap + textWidth, std::max(symbolSize, metrics.height()));
    QRect plate(QPoint(0, 0), content + QSize(2 * padding, 2 * padding));
    // Inside the frame however narrow the list: the text is elided rather than the plate.
    plate.setWidth(std::min(plate.width(), std::max(0, width() - 16)));
    plate.moveCenter(rect().center());
    return plate;
}

void DropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor wash = accent;
    wash.setAlphaF(0.08);
    painter.setPen(QPen(accent, 3));
    painter.setBrush(wash);
    // The inset of 1.5 px, half of the 3 px pen, keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);

    // The plate: the window's colour, translucent, so the list shows faintly through it.
    const QRect plate = plateRect();
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.85);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawRoundedRect(plate, 10, 10);

    const QColor ink = palette().color(QPalette::WindowText);
    const QRect content = plate.adjusted(padding, padding, -padding, -padding);
    // The symbol is centred vertically in the content area, at its left edge.
    const QRect symbol(content.left(), content.center().y() - symbolSize / 2, symbolSize, symbolSize);
    Symbols::drawn("drive-add", ink).paint(&painter, symbol);
    painter.setPen(ink);
    painter.setFont(headingFont());
    // The +1 is there because QRect::right is inclusive. The text area takes whatever width
    // remains, so a clamped plate leaves less room and the elision below takes up the loss.
    const QRect textArea(symbol.right() + 1 + symbolGap, content.top(), content.right() - symbol.right() - symbolGap,
                         content.height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(headingFont()).elidedText(text_, Qt::ElideMiddle, textArea.width()));
}

}  // namespace keldwick
