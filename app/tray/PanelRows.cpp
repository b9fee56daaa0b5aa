/*
 * Paints the tray panel's rows as custom Qt widgets: a clickable command row, a label-and-value
 * info row, a status block with a coloured symbol and wrapped text, and a storage row with an
 * optional usage bar. Each widget keeps a copy of its PanelRow, and `setRow` refreshes the
 * accessible texts and then asks for a relayout or a repaint. Painting lays out right to left, so
 * the value or shortcut keeps its full width and the title is elided in the middle with whatever
 * space is left. When a title is cut short, paint puts the full title in the tooltip and the
 * accessible description, and sets them only when they change.
 */
#include "tray/PanelRows.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/Brand.h"
#include "ui/Accessibility.h"
#include "ui/PlainText.h"
#include "ui/StepStyle.h"
#include "ui/Symbols.h"
#include "ui/TabularDigits.h"
#include "ui/WrapLabel.h"

namespace keldwick {

namespace {

// Every row's text lines up on this inset; the highlight reaches it through 5 + 9.
constexpr int margin = 14;
constexpr int outer = 5;
constexpr int rowHeight = 22;

// 22 points high, or taller when the font is larger.
int rowHeightFor(const QFontMetrics& metrics) { return std::max(rowHeight, metrics.height() + 6); }

}  // namespace

// Maps a row tint to a palette role; only orange comes from the brand colour and does not follow
// the palette.
QColor colorOf(Tint tint, const QPalette& palette) {
    switch (tint) {
    case Tint::primary:
        return palette.color(QPalette::WindowText);
    case Tint::secondary:
        return palette.color(QPalette::PlaceholderText);
    case Tint::accent:
        return palette.color(QPalette::Highlight);
    case Tint::orange:
        return brandOrange();
    }
    // Reached only for a value outside the four enumerators, and gives an invalid QColor.
    return {};
}

MenuActionRow::MenuActionRow(const PanelRow& row, QWidget* parent) : QAbstractButton(parent), row_(row) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Passing the row through `setRow` also applies its enabled state and accessible texts, which
    // the member initialiser alone does not.
    setRow(row);
}

void MenuActionRow::setRow(const PanelRow& row) {
    row_ = row;
    setEnabled(row.enabled);
    setText(QString::fromStdString(row.title));
    // The accessible name joins the title and trailing value with ", ", for example "Show Files on
    // Backup, 2 need attention".
    setAccessibleName(QString::fromStdString(accessibleRowName(row)));
    setAccessibleDescription(shortcutHint());
    update();
}

void MenuActionRow::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is masked off, so both the main Return key and the keypad's Enter
    // activate the row. Any other modifier held passes the key on to QAbstractButton.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The key is consumed even on a disabled row, so it never falls through to the base class.
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QString MenuActionRow::shortcutHint() const {
    if (!row_.shortcut) return {};
    // The character is uppercased before it becomes a key code, so 'q' gives Qt::Key_Q with Ctrl,
    // shown in the platform's native wording. ',' has no upper case and stays as it is.
    return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(QChar(*row_.shortcut).toUpper().unicode())))
        .toString(QKeySequence::NativeText);
}

// The width of 300 is only a preference; the height grows with the font, with 22 as its floor.
QSize MenuActionRow::sizeHint() const { return {300, rowHeightFor(fontMetrics())}; }

void MenuActionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(outer, 0, -outer, 0);
    // This is the button's own highlight state, and it decides both the rounded highlight fill and
    // the white title.
    const bool highlighted = isHighlighted();
    if (highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(area, 5, 5);
    }
    const QRectF textArea = area.adjusted(9, 0, -9, 0);
    QColor titleColor = colorOf(Tint::primary, palette());
    if (!isEnabled()) {
        titleColor = colorOf(Tint::secondary, palette());
        // A disabled row draws the secondary colour at 60% opacity, and it gets no highlight
        // colours even while highlighted.
        titleColor.setAlphaF(0.6);
    } else if (highlighted) {
        titleColor = Qt::white;
    }
    // Only a highlighted row gets the mostly opaque white (alpha 217 of 255) for its side texts.
    // Otherwise the colour is invalid, and the `isValid()` checks below fall back to the row's own
    // tints.
    QColor sideColor = highlighted ? QColor(255, 255, 255, 217) : QColor();
    // Right to left: the shortcut hint at the end, the trailing text before it.
    double right = textArea.right();
    auto drawRight = [&](const QString& text, const QColor& color) {
        if (text.isEmpty()) return;
        const double w = fontMetrics().horizontalAdvance(text);
        painter.setPen(color);
        painter.drawText(QRectF(right - w, textArea.top(), w, textArea.height()), Qt::AlignVCenter, text);
        // Each text drawn moves the right edge left by its width plus 6 points. An empty text is
        // skipped and moves nothing.
        right -= w + 6;
    };
    drawRight(shortcutHint(), sideColor.isValid() ? sideColor : colorOf(Tint::secondary, palette()));
    drawRight(QString::fromStdString(row_.value), sideColor.isValid() ? sideColor : colorOf(row_.valueTint, palette()));
    painter.setPen(titleColor);
    // The title keeps an 8-point gap to the nearest side text and has a width of zero at least. At
    // zero width, elidedText returns an empty string.
    const QRectF titleArea(textArea.left(), textArea.top(), std::max(0.0, right - 8 - textArea.left()), textArea.height());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, int(titleArea.width()));
    painter.drawText(titleArea, Qt::AlignVCenter | Qt::AlignLeft, shown);
    // A shortened title is read whole in the tooltip. A screen reader has it in the name,
    // and its description must not be empty, or it would read the tooltip's markup.
    const bool shortened = shown != text();
    const QString tip = shortened ? toolTipText(text()) : QString();
    // A shortcut row always describes its shortcut, even when its title is cut short. Other rows
    // describe the full title only when it was shortened.
    const QString description = row_.shortcut ? shortcutHint() : shortened ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

MenuInfoRow::MenuInfoRow(const PanelRow& row, QWidget* parent) : QWidget(parent), row_(row) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setRow(row);
}

void MenuInfoRow::setRow(const PanelRow& row) {
    row_ = row;
    const QString title = QString::fromStdString(row.title);
    const QString value = QString::fromStdString(row.value);
    setAccessibleName(value.isEmpty() ? title : title + QStringLiteral(", ") + value);
    // Help text, when present, becomes this row's tooltip once, here, and paint leaves it alone.
    setPlainToolTip(this, QString::fromStdString(row.help));
    updateGeometry();
    update();
}

QSize MenuInfoRow::sizeHint() const {
    const QString title = QString::fromStdString(row_.title);
    const int valueWidth = int(std::ceil(TabularDigits::width(font(), QString::fromStdString(row_.value))));
    // The preferred width fits the title unshortened. For example, a title 100 points wide and a
    // value 40 wide give 28 + 100 + 8 + 40 = 176.
    return {2 * margin + fontMetrics().horizontalAdvance(title) + 8 + valueWidth, rowHeightFor(fontMetrics())};
}

// A minimum width of zero lets a layout squeeze the row, and paint then elides the title instead
// of clipping the value.
QSize MenuInfoRow::minimumSizeHint() const { return {0, rowHeightFor(fontMetrics())}; }

void MenuInfoRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The text line is inset by the shared margin on both sides, across the full height of the
    // widget.
    const QRectF line(margin, 0, width() - 2 * margin, height());
    const QString value = QString::fromStdString(row_.value);
    const qreal valueWidth = TabularDigits::width(font(), value);
    painter.setPen(colorOf(Tint::secondary, palette()));
    // The value is drawn first at its full width, right-aligned, and the title takes what is left.
    TabularDigits::draw(painter, line, Qt::AlignRight, value);
    // The title holds the drive's name, which may be long: it gives way, the value not.
    painter.setPen(colorOf(Tint::primary, palette()));
    const QRectF titleArea(line.left(), line.top(), std::max(0.0, line.width() - valueWidth - 8), line.height());
    const QString title = QString::fromStdString(row_.title);
    const QString shown = fontMetrics().elidedText(title, Qt::ElideMiddle, int(titleArea.width()));
    painter.drawText(titleArea, Qt::AlignVCenter | Qt::AlignLeft, shown);
    // A shortened title is read whole in the tooltip, unless the row has help of its own.
    if (row_.help.empty()) {
        const QString tip = shown != title ? toolTipText(title) : QString();
        if (toolTip() != tip) {
            // This runs only when the tooltip changes, so the description is rewritten together
            // with the tooltip and not on every repaint.
            setToolTip(tip);
            // A screen reader would read the tooltip's markup where the row has no description.
            setAccessibleDescription(shown != title ? title : QString());
        }
    }
}

namespace {

constexpr int statusSymbolSize = 26;
constexpr int statusSpacing = 10;
constexpr int statusPadding = 6;

}  // namespace

StatusBlock::StatusBlock(const PanelRow& row, QWidget* parent) : QWidget(parent), row_(row) {
    // Its painted symbol is no element.
    static const bool once = (readAsOneElement(staticMetaObject, QAccessible::StaticText), true);
    (void)once;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Height-for-width lets a layout ask `heightForWidth` for the height the wrapped headline and
    // detail need at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setRow(row);
}

void StatusBlock::setRow(const PanelRow& row) {
    row_ = row;
    setAccessibleName(QString::fromStdString(accessibleRowName(row)));
    updateGeometry();
    update();
}

QFont StatusBlock::headlineFont() const {
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    return semibold;
}

QFont StatusBlock::detailFont() const { return style::calloutFont(font()); }

QRect StatusBlock::headlineRect(int width) const {
    const int left = margin + statusSymbolSize + statusSpacing;
    // The text starts after the margin, the 26-point circle and a 10-point gap (left = 50) and
    // keeps the right margin. At width 300 it is 236 wide, and it is never narrower than 1.
    const int textWidth = std::max(1, width - left - margin);
    // A drive's name too long for a line breaks where the line ends, never past the edge.
    return {left, statusPadding, textWidth, wrappedTextHeight(headlineFont(), QString::fromStdString(row_.title), textWidth)};
}

QRect StatusBlock::detailRect(int width) const {
    const QRect headline = headlineRect(width);
    // Without a detail, the result is an empty rectangle just below the headline, so
    // `heightForWidth` counts only the headline.
    if (!row_.detail || row_.detail->empty()) return {headline.left(), headline.bottom() + 1, headline.width(), 0};
    const int height = wrappedTextHeight(detailFont(), QString::fromStdString(*row_.detail), headline.width());
    // A detail sits 2 points below the headline and wraps at the headline's width.
    return {headline.left(), headline.bottom() + 1 + 2, headline.width(), height};
}

int StatusBlock::heightForWidth(int width) const {
    const int texts = detailRect(width).bottom() + 1;
    // The height is whichever is taller, the symbol (6 + 26 = 32) or the texts, plus 6 below. For
    // example, a 17-point headline with no detail ends at 23, so the height is 32 + 6 = 38. Adding
    // a 15-point detail ends at 40, giving 46.
    return std::max(statusPadding + statusSymbolSize, texts) + statusPadding;
}

QSize StatusBlock::sizeHint() const {
    // A block that is already wider than 300 keeps its width, so its hint matches the wrapping it
    // would really get.
    const int width = std::max(this->width(), 300);
    return {width, heightForWidth(width)};
}

// The minimum width is 104: the margins, the circle, the gap and 40 points of text. The minimum
// height is measured as if the block were 300 wide.
QSize StatusBlock::minimumSizeHint() const { return {margin * 2 + statusSymbolSize + statusSpacing + 40, heightForWidth(300)}; }

void StatusBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(margin, statusPadding, statusSymbolSize, statusSymbolSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(row_.tint, palette()));
    painter.drawEllipse(circle);
    // The white symbol is drawn into the circle inset by 6 on each side, a 14-point square.
    Symbols::drawn(row_.symbol, Qt::white).paint(&painter, circle.adjusted(6, 6, -6, -6).toRect());
    painter.setPen(colorOf(Tint::primary, palette()));
    painter.setFont(headlineFont());
    drawWrappedText(painter, headlineRect(width()), QString::fromStdString(row_.title));
    if (!row_.detail || row_.detail->empty()) return;
    painter.setPen(colorOf(Tint::secondary, palette()));
    painter.setFont(detailFont());
    drawWrappedText(painter, detailRect(width()), QString::fromStdString(*row_.detail));
}

StorageBarRow::StorageBarRow(const PanelRow& row, QWidget* parent) : QWidget(parent), row_(row) { setRow(row); }

void StorageBarRow::setRow(const PanelRow& row) {
    row_ = row;
    setAccessibleName(QString::fromStdString(row.title));
    setAccessibleDescription(QString::fromStdString(storageAccessibleValue(row)));
    update();
}

double StorageBarRow::fillWidth(double fill, double width) { return std::max(width * fill, 5.0); }

// The tick's centre is the mark as a fraction of the bar's width; a mark of 0.2 on a 250-point bar
// sits at 50.
double StorageBarRow::tickCentre(double mark, double width) { return width * mark; }

// The title's line: 18 points, or the font's height when that is more.
int StorageBarRow::lineHeight() const { return std::max(18, fontMetrics().height() + 2); }

// With a fill, 16 points are added: a 5-point gap, the 5-point bar and the room the tick reaches
// below it.
QSize StorageBarRow::sizeHint() const { return {300, row_.fill ? lineHeight() + 16 : lineHeight() + 2}; }

void StorageBarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int left = margin, right = width() - margin;
    const QRect line(left, 0, right - left, lineHeight());
    // The 14-point icon is centred on the title line's vertical middle, at the left margin.
    Symbols::icon(row_.symbol).paint(&painter, QRect(line.left(), line.center().y() - 7, 14, 14));
    const QString value = QString::fromStdString(row_.value);
    const int valueWidth = int(std::ceil(TabularDigits::width(font(), value)));
    painter.setPen(colorOf(row_.valueTint, palette()));
    TabularDigits::draw(painter, QRectF(left, line.top(), right - left, line.height()), Qt::AlignRight, value);
    // A row without a bar, such as a drive that is not connected, draws its title in the secondary
    // colour.
    painter.setPen(colorOf(row_.fill ? Tint::primary : Tint::secondary, palette()));
    // The title starts 23 points in, past the icon, and stops 8 points before the value, with a
    // width of zero at least.
    const QRect titleArea(left + 23, line.top(), std::max(0, right - valueWidth - 8 - left - 23), line.height());
    const QString title = QString::fromStdString(row_.title);
    const QString shown = fontMetrics().elidedText(title, Qt::ElideMiddle, titleArea.width());
    painter.drawText(titleArea, Qt::AlignVCenter | Qt::AlignLeft, shown);
    // A shortened drive name is read whole in the tooltip.
    const QString tip = shown != title ? toolTipText(title) : QString();
    if (toolTip() != tip) {
        setToolTip(tip);
        // A screen reader would read the tooltip's markup where the row has no reading.
        if (storageAccessibleValue(row_).empty()) setAccessibleDescription(shown != title ? title : QString());
    }
    if (!row_.fill) return;

    // The bar starts under the title: the icon's 16 points and a spacing of 7.
    const double barLeft = left + 23, barWidth = right - barLeft, barTop = line.top() + line.height() + 5;
    painter.setPen(Qt::NoPen);
    QColor track = colorOf(Tint::primary, palette());
    track.setAlphaF(0.1);
    painter.setBrush(track);
    // The track spans the full bar in the primary colour at 10% opacity; the fill is drawn over it
    // in the row's tint.
    painter.drawRoundedRect(QRectF(barLeft, barTop, barWidth, 5), 2.5, 2.5);
    painter.setBrush(colorOf(row_.tint, palette()));
    painter.drawRoundedRect(QRectF(barLeft, barTop, fillWidth(*row_.fill, barWidth), 5), 2.5, 2.5);
    if (row_.mark) {
        QColor tick = colorOf(Tint::primary, palette());
        tick.setAlphaF(0.6);
        painter.setBrush(tick);
        // The tick is 1.5 points wide and centred on the mark. It stands 10 points tall, from 2.5
        // above the 5-point bar to 2.5 below it.
        painter.drawRoundedRect(QRectF(barLeft + tickCentre(*row_.mark, barWidth) - 0.75, barTop - 2.5, 1.5, 10), 0.75,
                                0.75);
    }
}

}  // namespace keldwick
