/*
 * Tests the free functions that word a drive row, and the DriveRow widget built from a
 * DriveOption. The first test derives variants from one plain option by copying it and changing
 * one field at a time, then checks each text function. The second test builds a row for each case.
 * It checks which child labels and buttons exist, and that the drive name stays plain text. It
 * also checks whether the drive symbol is painted in the palette's highlight colour, using wears
 * to sample label pixmaps, and what the accessibility tree exposes.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <tuple>
#include <gtest/gtest.h>

#include "ui/DriveRow.h"

namespace keldwick {
namespace {

// Decimal gigabytes, so 400 * GB reads back as "400 GB" and 1000 * GB as "1.00 TB".
constexpr int64_t GB = 1'000'000'000;

TEST(DriveRowTest, Texts) {
    DriveOption plain;
    plain.volume.name = "Backup";
    plain.volume.fileSystem = "exfat";
    plain.volume.availableBytes = 400 * GB;
    plain.volume.totalBytes = 1000 * GB;
    DriveOption usb = plain;
    // The last argument, 10'000'000'000, is what appears as "10 Gb/s" in the help line.
    usb.hardware = DriveHardware(DriveHardware::Medium::solidState, "USB", std::nullopt, "Acme", "Portable",
                                 10'000'000'000);
    DriveOption marked = plain;  // marked by a pick, nothing moved to it yet
    marked.existing = Drive{"6F1C2A5E-0000-4000-8000-000000000001", "Backup"};
    // used adds usedBefore on top of marked; broken then adds a problem on top of used.
    DriveOption used = marked;
    used.usedBefore = true;
    DriveOption broken = used;
    broken.problems = {DriveProblem::readOnly()};

    // Free space is worded in whole gigabytes, while the 1000 GB total is promoted to terabytes
    // with two decimals.
    EXPECT_EQ(driveRowSpaceText(plain.volume), "400 GB free of 1.00 TB");
    EXPECT_EQ(driveRowHelp(plain), "exFAT");
    EXPECT_EQ(driveRowHelp(usb), "exFAT \u00b7 USB 3 (10 Gb/s) \u00b7 Acme Portable");
    // Each format by the name Linux gives it, whatever key the drive checks store.
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"msdos", "FAT32"}, {"exfat", "exFAT"}, {"ntfs", "NTFS"}, {"ext4", "ext4"},
        {"btrfs", "Btrfs"}, {"xfs", "XFS"},     {"hfs", "HFS+"},  {"zfs", "zfs"},
    };
    for (const auto& [stored, shown] : formats) {
        DriveOption formatted = plain;
        formatted.volume.fileSystem = stored;
        EXPECT_EQ(driveRowHelp(formatted), shown) << stored;
    }
    struct Case {
        const DriveOption* option;
        bool usedBefore;
        bool problem;
    };
    // broken keeps usedBefore true yet expects no used-before mention, so a problem outranks it.
    for (const auto& c : {Case{&plain, false, false}, Case{&marked, false, false}, Case{&used, true, false},
                          Case{&broken, false, true}}) {
        EXPECT_EQ(driveRowShowsUsedBefore(*c.option), c.usedBefore);
        EXPECT_EQ(driveRowProblemText(*c.option).has_value(), c.problem);
    }
    // The problem text is the problem's own explanation, unchanged.
    EXPECT_EQ(driveRowProblemText(broken), DriveProblem::readOnly().explanation());

    // Only the chosen drive that ignores case says so.
    DriveOption linux = plain;
    linux.volume.fileSystem = "ext4";
    DriveOption fat = plain;
    fat.volume.fileSystem = "msdos";
    // Only the exFAT and FAT32 options with chosen true expect a note; ext4 chosen and exFAT
    // unchosen expect none.
    for (const auto& [choice, chosen, notes] : {std::tuple{&plain, true, true}, std::tuple{&fat, true, true},
                                                std::tuple{&plain, false, false}, std::tuple{&linux, true, false}}) {
        EXPECT_EQ(driveRowCaseNote(*choice, chosen).has_value(), notes) << choice->volume.fileSystem << chosen;
        // In every case here the widget agrees with the free function, making the case-note label
        // only when driveRowCaseNote has a value.
        EXPECT_EQ(DriveRow(*choice, chosen, {}).caseNoteLabel() != nullptr, notes);
    }
}


// An ext4 option mounted under /media/u/<name>, with 400 GB free of 1000 GB; callers pass a
// markup-looking name to check it is never interpreted.
DriveOption option(const std::string& name) {
    DriveOption o;
    o.volume.mountPath = "/media/u/" + name;
    o.volume.name = name;
    o.volume.fileSystem = "ext4";
    o.volume.availableBytes = 400 * GB;
    o.volume.totalBytes = 1000 * GB;
    return o;
}


// Whether the label's picture is drawn in `colour`: most of its ink is that colour.
bool wears(const QLabel* label, const QColor& colour) {
    // A text label's pixmap is null, so its image has no pixels, no ink, and never counts as
    // wearing the colour.
    const QImage image = label->pixmap().toImage();
    int ink = 0, matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Only near-opaque pixels count as ink, which leaves antialiased edges out of the
            // vote.
            if (pixel.alpha() < 250) continue;
            ++ink;
            // The summed channel distance must stay under 24: (10,20,30) against (14,22,35) gives
            // 4+2+5 = 11, a match.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) < 24)
                ++matching;
        }
    }
    // Strictly more than half of the ink must match, and a picture with no ink never wears any
    // colour.
    return ink > 0 && matching * 2 > ink;
}

// A row offers only what its drive allows, and a screen reader meets it as one element
// saying the drive, its space and its status, holding only its button, whose name says
// which drive it chooses.
TEST(DriveRowTest, OffersOnlyWhatTheDriveAllowsAndReadsAsOneElement) {
    DriveOption usable = option("<b>Backup</b>");
    DriveOption used = usable;
    used.existing = Drive{"6F1C2A5E-0000-4000-8000-000000000001", "Backup"};
    used.usedBefore = true;  // this computer's records are on it
    // broken keeps used's mark and records, while brokenNew was never used; both get the same
    // read-only problem.
    DriveOption broken = used, brokenNew = usable;
    broken.problems = brokenNew.problems = {DriveProblem::readOnly()};
    // Every reading starts with the verbatim name, then the space line.
    const std::string space = "<b>Backup</b>, 400 GB free of 1.00 TB";
    const std::string problem = space + ", " + DriveProblem::readOnly().explanation();
    struct Case {
        const char* name;
        const DriveOption* option;
        bool chosen;
        bool button, usedBefore, problem;
        bool accent;  // the drive symbol in the accent colour
        std::string reading;
    };
    // A chosen row drops its button; a problem row has no button and no accent symbol. A chosen
    // row with a problem shows no problem label and reads only as Chosen.
    const Case cases[] = {
        {"usable", &usable, false, true, false, false, true, space},
        {"chosen", &usable, true, false, false, false, true, space + ", Chosen"},
        {"used before", &used, false, true, true, false, true,
         space + ", Keldwick has used this drive before. It will pick up where it left off."},
        {"problem", &broken, false, false, false, true, false, problem},
        {"problem on a drive never used", &brokenNew, false, false, false, true, false, problem},
        // The drive in use is ticked, not warned about as if one were about to pick it.
        {"chosen despite a problem", &broken, true, false, false, false, false, space + ", Chosen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int picked = 0;
        // The callback counts activations, so the click at the end can be checked to run it
        // exactly once.
        DriveRow row(*c.option, c.chosen, [&] { ++picked; });
        EXPECT_EQ(row.chooseButton() != nullptr, c.button);
        EXPECT_EQ(row.usedBeforeLabel() != nullptr, c.usedBefore);
        EXPECT_EQ(row.problemLabel() != nullptr, c.problem);
        // The name is data: shown verbatim, and escaped in the tooltip.
        const auto labels = row.findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == "<b>Backup</b>" && l->textFormat() == Qt::PlainText;
        }));
        // The file system appears in the tooltip even though the row's text doesn't show it.
        EXPECT_TRUE(row.toolTip().contains("ext4"));
        const QColor accent = row.palette().color(QPalette::Highlight);
        // Some label's picture must be mostly the palette's Highlight colour exactly when the case
        // expects the accent.
        EXPECT_EQ(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return wears(l, accent); }), c.accent);
        // The chosen mark is a label whose accessible name is "Chosen", present only on chosen
        // rows.
        EXPECT_EQ(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->accessibleName() == "Chosen"; }),
                  c.chosen);

        EXPECT_EQ(driveRowAccessibleName(*c.option, c.chosen), c.reading);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&row);
        ASSERT_NE(face, nullptr);
        // The row itself is one list item whose name is the whole reading, so its labels are not
        // read separately.
        EXPECT_EQ(face->role(), QAccessible::ListItem);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), c.reading);
        // The choose button is the only accessible child when it exists; a row without one has
        // none, and the rest of the loop is skipped.
        ASSERT_EQ(face->childCount(), row.chooseButton() ? 1 : 0);
        if (!row.chooseButton()) continue;
        EXPECT_EQ(row.chooseButton()->text(), "Use This Drive");
        // The visible title is the same on every row, while the accessible name quotes the drive's
        // name in curly quotes.
        EXPECT_EQ(face->child(0)->text(QAccessible::Name), QString::fromUtf8("Use \u201c<b>Backup</b>\u201d"));
        // Index and parent lead back to the row, so navigation works in both directions.
        EXPECT_EQ(face->indexOfChild(face->child(0)), 0);
        EXPECT_EQ(face->child(0)->parent()->object(), &row);
        // A real mouse click must run the callback once.
        QTest::mouseClick(row.chooseButton(), Qt::LeftButton);
        EXPECT_EQ(picked, 1);
    }
}

}  // namespace
}  // namespace keldwick
