#pragma once
// One drive offered as the place for moved files: its name, free space, whether the
// program used it before or why it can't be used, and either the mark of the chosen
// drive or "Use This Drive". Names and explanations are plain text; the tooltip gives
// the file system, the connection and the product. A screen reader meets the row as one
// element named by all of that, holding only its button. A row without a button (the
// chosen drive, one that can't be used) takes the focus itself, so that the keyboard
// reaches every row and hears why; a row whose button or self takes the focus scrolls
// into view whole.

#include <QFrame>
#include <functional>
#include <optional>
#include <string>

#include "model/DriveOption.h"

class QLabel;
class QPushButton;

namespace keldwick {

// "<available> free of <total>".
std::string driveRowSpaceText(const VolumeInfo& volume);
// Whether the row says the drive was used before: this computer's records on it, and no
// problems.
bool driveRowShowsUsedBefore(const DriveOption& option);
// The most helpful problem's explanation, if any.
std::optional<std::string> driveRowProblemText(const DriveOption& option);
// For the chosen drive whose format ignores case in names (exFAT, FAT), what that means
// for what is moved to it; else nothing.
std::optional<std::string> driveRowCaseNote(const DriveOption& option, bool isChosen);
// A volume's format as Linux names it to people ("msdos" is FAT32, "exfat" exFAT, "btrfs"
// Btrfs, ...); a format without a name of its own as stored.
std::string fileSystemDisplayName(const std::string& fileSystem);
// Format · connection · product, absent parts skipped.
std::string driveRowHelp(const DriveOption& option);
// What a screen reader says for the row: the drive's name, its space, then whether it is
// the chosen one, was used before, or why it can't be used; joined with ", ".
std::string driveRowAccessibleName(const DriveOption& option, bool isChosen);
// The accessible name of the row's "Use This Drive" button, which names its drive.
std::string driveRowButtonName(const DriveOption& option);

class DriveRow final : public QFrame {
    Q_OBJECT

public:
    // `choose` runs when the user picks this drive (only a drive without problems offers it).
    DriveRow(const DriveOption& option, bool isChosen, std::function<void()> choose, QWidget* parent = nullptr);

    const DriveOption& option() const { return option_; }
    bool isChosen() const { return isChosen_; }
    // "Use This Drive", or null when the row is chosen or the drive can't be used.
    QPushButton* chooseButton() const { return button_; }
    // The explanation of the most helpful problem, or null.
    QLabel* problemLabel() const { return problem_; }
    // "Keldwick has used this drive before…", or null.
    QLabel* usedBeforeLabel() const { return usedBefore_; }
    // The chosen drive's note that it ignores case, or null.
    QLabel* caseNoteLabel() const { return caseNote_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every scroll area around the row shows the whole of it.
    void bringIntoView();

    DriveOption option_;
    bool isChosen_;
    QPushButton* button_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* usedBefore_ = nullptr;
    QLabel* caseNote_ = nullptr;
};

}  // namespace keldwick
