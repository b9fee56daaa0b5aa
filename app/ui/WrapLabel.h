#pragma once
// A word-wrapped plain-text label that never cuts a word wider than its line: such a word
// (a long folder, file or drive name with no space) breaks at whatever letter the line
// ends, where QLabel's own word wrap would let it run past the edge. Its narrowest width
// is a few letters, so a fixed column or a window's width gives way to the name, not the
// other way round. Selectable by mouse when asked (Ctrl+C and its menu copy); markup is
// left to QLabel.

#include <QLabel>
#include <QList>
#include <QTextLayout>

class QPainter;

namespace keldwick {

// The height of `text` in `font` laid out in lines of at most `width` px, breaking inside a
// word only where the word alone is wider than the line; and the same text drawn so
// inside `rect` from its top. Line feeds break lines.
int wrappedTextHeight(const QFont& font, const QString& text, int width);
void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment = Qt::AlignLeft,
                     const QList<QTextLayout::FormatRange>& selections = {});

class WrapLabel final : public QLabel {
    Q_OBJECT

public:
    explicit WrapLabel(const QString& text = QString(), QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text chosen by mouse, when selectable.
    QString selectedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The room around the text: the frame's contents margins and the label's margin.
    QMargins chrome() const;
    // Whether QLabel draws this text itself: markup needs its editor.
    bool drawsItself() const;
    bool selectable() const;
    // Where the text is drawn, and the text position under `point`.
    QRect textRect() const;
    int positionAt(QPoint point) const;

    int anchor_ = 0;  // the selection, as text positions
    int cursor_ = 0;
};

}  // namespace keldwick
