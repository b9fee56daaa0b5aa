/*
 * Builds the row a user picks a destination drive from, along with the texts a screen reader and
 * the tooltip give for it. The free functions turn a DriveOption into the space line, the problem
 * or case note, the tooltip and the accessible name. The DriveRow constructor lays these out and
 * adds a tick, a button or focus of its own, depending on whether the drive is chosen and usable.
 * Focus on the row or on its button repaints a ring and scrolls every enclosing scroll area to
 * show the row.
 */
#include "ui/DriveRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "drives/FileSystemFormats.h"
#include "drives/NameRules.h"
#include "foundation/Formatting.h"
#include "ui/Brand.h"
#include "ui/ElidedLabel.h"
#include "ui/Accessibility.h"
#include "ui/PlainText.h"
#include "ui/StepStyle.h"
#include "ui/Symbols.h"

namespace keldwick {

std::string driveRowSpaceText(const VolumeInfo& volume) {
    return byteCountText(volume.availableBytes) + " free of " + byteCountText(volume.totalBytes);
}

bool driveRowShowsUsedBefore(const DriveOption& option) {
    // A drive with problems shows its problem instead, so the two never appear together.
    return option.usedBefore && option.problems.empty();
}

std::optional<std::string> driveRowProblemText(const DriveOption& option) {
    if (auto problem = DriveProblem::mostHelpful(option.problems)) return problem->explanation();
    return std::nullopt;
}

std::optional<std::string> driveRowCaseNote(const DriveOption& option, bool isChosen) {
    // Only the chosen drive gets the note; every other row, and a drive whose file system tells
    // capitals apart, gets nothing.
    if (!isChosen || !NameRules::ignoresCase(option.volume.fileSystem)) return std::nullopt;
    return "This drive doesn't tell capitals apart in names: in what you move to it, \u201cNotes.txt\u201d and "
           "\u201cnotes.txt\u201d are one file from then on, and items whose names differ only in capitals stay on "
           "your computer.";
}

std::string fileSystemDisplayName(const std::string& fileSystem) { return FileSystemFormats::displayName(fileSystem); }

std::string driveRowHelp(const DriveOption& option) {
    std::vector<std::string> parts;
    const std::string format = fileSystemDisplayName(option.volume.fileSystem);
    if (!format.empty()) parts.push_back(format);
    if (option.hardware) {
        if (auto connection = option.hardware->connection()) parts.push_back(*connection);
        if (auto name = option.hardware->displayName()) parts.push_back(*name);
    }
    std::string help;
    // The separator goes only between parts: with format "exFAT", connection "USB" and no product
    // name, help is "exFAT · USB".
    for (const auto& part : parts) help += (help.empty() ? "" : " \u00b7 ") + part;
    return help;
}

namespace {
constexpr const char* usedBeforeText = "Keldwick has used this drive before. It will pick up where it left off.";
}

std::string driveRowAccessibleName(const DriveOption& option, bool isChosen) {
    std::string name = option.volume.name + ", " + driveRowSpaceText(option.volume);
    // The chosen row returns here, so its name never goes on to earlier use or a problem, and the
    // case note, when there is one, follows ", Chosen".
    if (isChosen) return name + ", Chosen" + (driveRowCaseNote(option, true) ? ", " + *driveRowCaseNote(option, true) : "");
    if (driveRowShowsUsedBefore(option)) name += std::string(", ") + usedBeforeText;
    if (auto problem = driveRowProblemText(option)) name += ", " + *problem;
    return name;
}

std::string driveRowButtonName(const DriveOption& option) {
    return "Use \u201c" + option.volume.name + "\u201d";
}

DriveRow::DriveRow(const DriveOption& option, bool isChosen, std::function<void()> choose, QWidget* parent)
    : QFrame(parent), option_(option), isChosen_(isChosen) {
    // The static makes this registration run for the first row built and never again; it has a
    // screen reader take each row as one list item whose only child is its choose button, or none
    // when the row has no button.
    static const bool once = (readAsOneElement(staticMetaObject, QAccessible::ListItem,
                                               [](const QWidget* row) -> QList<QWidget*> {
                                                   auto* button = static_cast<const DriveRow*>(row)->chooseButton();
                                                   return button ? QList<QWidget*>{button} : QList<QWidget*>{};
                                               }),
                              true);
    (void)once;
    // A drive is usable only when it has no problems; this decides the symbol's colour and whether
    // a button is offered.
    const bool usable = option.problems.empty();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    // A drive that can be used wears the accent colour; one that can't, the dimmed symbol.
    row->addWidget(usable ? style::accentSymbolLabel("drive-filled", 28, this)
                          : style::symbolLabel("drive-filled", 28, this, true),
                   0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // A long volume name is shortened, whole in its tooltip, never cut mid-letter.
    auto* name = new ElidedLabel(QString::fromStdString(option.volume.name), this);
    style::font(name, 1.0, QFont::DemiBold);
    lines->addWidget(name);
    auto* space = plainLabel(QString::fromStdString(driveRowSpaceText(option.volume)), this);
    style::secondary(space);
    lines->addWidget(space);
    if (driveRowShowsUsedBefore(option)) {
        usedBefore_ = plainLabel(QString::fromUtf8(usedBeforeText), this, true);
        style::secondary(usedBefore_);
        lines->addWidget(usedBefore_);
    }
    // The drive in use is ticked, not warned about: why a drive can't be picked matters
    // only on the rows one could pick.
    if (auto problem = isChosen ? std::nullopt : driveRowProblemText(option)) {
        problem_ = plainLabel(QString::fromStdString(*problem), this, true);
        style::tint(problem_, brandOrange());
        lines->addWidget(problem_);
    }
    if (auto note = driveRowCaseNote(option, isChosen)) {
        caseNote_ = plainLabel(QString::fromStdString(*note), this, true);
        style::secondary(caseNote_);
        lines->addWidget(caseNote_);
    }
    row->addLayout(lines, 1);

    if (isChosen) {
        auto* check = new QLabel(this);
        check->setPixmap(Symbols::drawn("check-filled", successGreen()).pixmap(24, 24));
        check->setAccessibleName(QStringLiteral("Chosen"));
        row->addWidget(check, 0, Qt::AlignTop);
    } else if (usable) {
        button_ = new QPushButton(QStringLiteral("Use This Drive"), this);
        button_->setAccessibleName(QString::fromStdString(driveRowButtonName(option)));
        // The function is moved into the slot, and an empty one makes a click do nothing.
        connect(button_, &QPushButton::clicked, this, [choose = std::move(choose)] {
            if (choose) choose();
        });
        row->addWidget(button_, 0, Qt::AlignTop);
        // Focus that lands on the button, not on the row, still scrolls the row into view through
        // eventFilter.
        button_->installEventFilter(this);
    } else {
        // Only a row that is neither chosen nor usable reaches this branch: with no button, it
        // takes Tab and click focus itself.
        setFocusPolicy(Qt::StrongFocus);
    }
    setPlainToolTip(this, QString::fromStdString(driveRowHelp(option)));
    setAccessibleName(QString::fromStdString(driveRowAccessibleName(option, isChosen)));
}

void DriveRow::paintEvent(QPaintEvent* event) {
    style::paintPanel(this);
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by one pixel so the two-pixel pen stays inside the widget's rectangle; the ring is
        // drawn over the panel and under QFrame's own drawing.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    QFrame::paintEvent(event);
}

void DriveRow::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    bringIntoView();
    // Repaints so the focus ring appears; focusOutEvent repaints to remove it.
    update();
}

void DriveRow::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    update();
}

bool DriveRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button_ && event->type() == QEvent::FocusIn) bringIntoView();
    return QFrame::eventFilter(watched, event);
}

void DriveRow::bringIntoView() {
    // Walks every ancestor, so nested scroll areas each scroll their part.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(up);
        if (!scroll) continue;
        scroll->ensureWidgetVisible(this, 0, 0);
        // Rows just made may not have their places yet, nor the area its range: once the
        // range follows, the row still holding the focus is shown again.
        connect(
            scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this, scroll] {
                // Focus is checked when the range changes, since it may have moved on by then; the
                // single-shot connection removes itself after the first change and ends with the
                // row as its receiver.
                if (hasFocus() || (button_ && button_->hasFocus())) scroll->ensureWidgetVisible(this, 0, 0);
            },
            Qt::SingleShotConnection);
    }
}

}  // namespace keldwick
