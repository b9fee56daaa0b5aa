/*
 * Helpers that turn names, paths and messages into widgets and tooltips that show them literally.
 * Labels are forced to plain text or handed to WrapLabel. Tooltips become escaped HTML with break
 * points added inside long runs without spaces. A Markdown text keeps its marks on screen but gets
 * an accessible name without them.
 */
#include "ui/PlainText.h"

#include <QFile>
#include <QLabel>
#include <QTextBoundaryFinder>

#include "ui/WrapLabel.h"

namespace keldwick {

QString fromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString quoted(const QString& name) { return QStringLiteral("\u201c") + name + QStringLiteral("\u201d"); }

QLabel* plainLabel(const QString& text, QWidget* parent, bool wrap) {
    if (wrap) return new WrapLabel(text, parent);
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, bool wrap, bool caption) {
    QLabel* label = plainLabel(text, parent, wrap);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        // 0.85 of the label's own size: a 10 pt font becomes 8.5 pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

namespace {

// Runs of this many characters or more without a space get break opportunities: shorter
// ones always fit a tooltip's line, which is about 80 characters wide.
constexpr qsizetype kLongRun = 40;

// `text` with a zero-width space between the letters (whole graphemes) of each long run.
QString breakableRuns(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    // Appends text[runStart, end) to out: a short run as it is, a long one with U+200B before
    // every grapheme but the first, so a run of 40 plain letters gains 39 break points and no
    // combined character is split.
    const auto flush = [&](qsizetype end) {
        const QString run = text.mid(runStart, end - runStart);
        if (run.size() < kLongRun) {
            out += run;
            return;
        }
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
        qsizetype from = 0;
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            if (from > 0) out += QChar(0x200B);
            out += run.mid(from, at - from);
            from = at;
        }
    };
    // Each whitespace character closes the run before it and is copied unchanged; two spaces in a
    // row flush an empty run.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isSpace()) continue;
        flush(i);
        out += text[i];
        runStart = i + 1;
    }
    flush(text.size());
    return out;
}

}  // namespace

QString toolTipText(const QString& text) {
    // An empty text stays an empty tooltip rather than becoming an empty paragraph.
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + breakableRuns(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(toolTipText(text));
    widget->setAccessibleDescription(text);
}

QString withoutMarkup(const QString& markdown) {
    // Only "**" and backticks go: "**Save** `a.txt`" reads "Save a.txt"; a lone "*" stays.
    return QString(markdown).remove(QStringLiteral("**")).remove(QLatin1Char('`'));
}

void setMarkdownText(QLabel* label, const QString& markdown) {
    label->setText(markdown);
    label->setAccessibleName(withoutMarkup(markdown));
}

}  // namespace keldwick
