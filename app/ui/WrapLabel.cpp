/*
 * Plain-text wrapping built on QTextLayout. One layout routine breaks lines at word boundaries or
 * anywhere, and the size hints, painting and mouse hit-testing all pass the text through it with
 * the same font and width, so measured, drawn and clicked lines agree. WrapLabel overrides
 * QLabel's sizing and painting only for plain text, and keeps its own mouse selection as two text
 * positions shared by painting, copying and the context menu.
 */
#include "ui/WrapLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace keldwick {

namespace {
// The width a label asks for before it wraps, as QLabel asks: about 80 letters.
constexpr int preferredLetters = 80;
// The narrowest a label asks to be: a few letters, whatever the words.
constexpr int fewestLetters = 4;

// One character replaces one, so layout positions stay the indices into text() that the selection
// uses.
QString forLayout(QString text) {
    // QTextLayout breaks lines at U+2028 only.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}
// Lays `layout` out in lines of at most `width` px; returns their height.
int layOut(QTextLayout& layout, const QFont& font, int width, Qt::Alignment alignment) {
    // Only the horizontal part is kept: vertical placement is done by textRect.
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font);
    layout.beginLayout();
    const qreal leading = QFontMetricsF(font).leading();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height() + leading;
    }
    layout.endLayout();
    // The leading after the last line is taken back: two 16 px lines with 1 px leading give 34 − 1
    // = 33 px; no lines give 0.
    return static_cast<int>(std::ceil(y - (layout.lineCount() > 0 ? leading : 0)));
}
}  // namespace

// The width `text` takes unwrapped, as the layout that draws it measures (a font's
// rounded advances can fall short of it by a few pixels, which then breaks the last letter
// onto a line of its own).
int naturalTextWidth(const QFont& font, const QString& text) {
    QTextLayout layout(forLayout(text));
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.setFont(font);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width no line reaches, so only line separators end lines and each line's natural width
        // covers its whole content.
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(widest));
}

int wrappedTextHeight(const QFont& font, const QString& text, int width) {
    QTextLayout layout(forLayout(text));
    return layOut(layout, font, width, Qt::AlignLeft);
}

void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment,
                     const QList<QTextLayout::FormatRange>& selections) {
    QTextLayout layout(forLayout(text));
    layOut(layout, painter.font(), rect.width(), alignment);
    layout.draw(&painter, rect.topLeft(), QVector<QTextLayout::FormatRange>(selections.begin(), selections.end()));
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

QMargins WrapLabel::chrome() const {
    const QMargins frame = contentsMargins();
    return frame + QMargins(margin(), margin(), margin(), margin());
}

bool WrapLabel::drawsItself() const { return textFormat() != Qt::PlainText; }

bool WrapLabel::selectable() const { return !drawsItself() && (textInteractionFlags() & Qt::TextSelectableByMouse); }

QRect WrapLabel::textRect() const {
    const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const int height = wrappedTextHeight(font(), text(), room.width());
    int top = room.top();
    // Example: 100 px of room and 40 px of text, centred, move the top down 30 px; text taller
    // than the room stays at the top.
    if (alignment() & Qt::AlignVCenter) top += std::max(0, (room.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom) top += std::max(0, room.height() - height);
    return {room.left(), top, room.width(), height};
}

int WrapLabel::positionAt(QPoint point) const {
    const QRect rect = textRect();
    QTextLayout layout(forLayout(text()));
    layOut(layout, font(), rect.width(), alignment());
    const QPointF at = point - rect.topLeft();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // Takes the first line whose bottom lies below the point; points below all lines land on
        // the last one, and with no lines the position is 0.
        if (at.y() < line.y() + line.height() || i + 1 == layout.lineCount()) return line.xToCursor(at.x());
    }
    return 0;
}

QString WrapLabel::selectedText() const {
    const int from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    return text().mid(from, to - from);
}

void WrapLabel::mousePressEvent(QMouseEvent* event) {
    if (!selectable() || event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    // Anchor and cursor together: a click clears the previous selection and starts a new one.
    anchor_ = cursor_ = positionAt(event->position().toPoint());
    update();
}

void WrapLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable()) return QLabel::mouseMoveEvent(event);
    setCursor(Qt::IBeamCursor);
    // Without the left button held, a move only changes the pointer.
    if (!(event->buttons() & Qt::LeftButton)) return;
    cursor_ = positionAt(event->position().toPoint());
    update();
}

void WrapLabel::mouseReleaseEvent(QMouseEvent* event) {
    // While selectable, the release is taken without passing it on; the selection stays as the
    // moves left it.
    if (!selectable()) return QLabel::mouseReleaseEvent(event);
}

void WrapLabel::keyPressEvent(QKeyEvent* event) {
    // Copy is handled only while selectable, and is consumed even with nothing selected; other
    // keys go to QLabel.
    if (selectable() && event->matches(QKeySequence::Copy)) {
        if (!selectedText().isEmpty()) QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    QLabel::keyPressEvent(event);
}

void WrapLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable()) return QLabel::contextMenuEvent(event);
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this,
                                   [this] { QGuiApplication::clipboard()->setText(selectedText()); });
    copy->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, [this] {
        anchor_ = 0;
        cursor_ = int(text().size());
        update();
    });
    // exec blocks until the menu closes; the menu lives on the stack and goes when this handler
    // returns.
    menu.exec(event->globalPos());
}

int WrapLabel::heightForWidth(int width) const {
    if (drawsItself()) return QLabel::heightForWidth(width);
    const QMargins m = chrome();
    // Horizontal chrome is taken from the width before wrapping, and vertical chrome is added
    // back.
    return wrappedTextHeight(font(), text(), width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize WrapLabel::sizeHint() const {
    if (drawsItself()) return QLabel::sizeHint();
    const QMargins m = chrome();
    const int natural = naturalTextWidth(font(), text());
    // The text's one-line width plus a pixel, capped at about 80 average letters: with 7 px
    // letters, a 300 px text asks for 301 px, while a 1000 px text asks for 560 px and wraps.
    const int width = std::min(natural + 1, fontMetrics().averageCharWidth() * preferredLetters) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const {
    if (drawsItself()) return QLabel::minimumSizeHint();
    const QMargins m = chrome();
    // About four letters, 28 px with 7 px letters, unless the whole text is narrower; the height
    // is one line.
    const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * fewestLetters + m.left() + m.right());
    // Layouts ask heightForWidth for the height at the width they give.
    return {width, fontMetrics().height() + m.top() + m.bottom()};
}

void WrapLabel::paintEvent(QPaintEvent* event) {
    if (drawsItself()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    // Colours follow the widget's state: disabled, or else active or inactive by its window.
    const QPalette::ColorGroup group =
        !isEnabled() ? QPalette::Disabled : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    painter.setPen(option.palette.color(group, foregroundRole()));
    painter.setFont(font());
    QList<QTextLayout::FormatRange> selections;
    const int length = int(text().size());
    // Clamped to the current text, so a selection that outlasts a shorter text never runs past its
    // end.
    const int from = std::clamp(std::min(anchor_, cursor_), 0, length), to = std::clamp(std::max(anchor_, cursor_), 0, length);
    if (selectable() && to > from) {
        QTextLayout::FormatRange selection;
        selection.start = from;
        selection.length = to - from;
        selection.format.setBackground(option.palette.brush(group, QPalette::Highlight));
        selection.format.setForeground(option.palette.brush(group, QPalette::HighlightedText));
        selections << selection;
    }
    drawWrappedText(painter, textRect(), text(), alignment(), selections);
}

}  // namespace keldwick
