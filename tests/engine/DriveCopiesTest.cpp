/*
 * Checks DriveCopies::heldInside, which for a journal record returns the id of another unfinished
 * record on the same drive at or beneath its relative place, ignoring letter case, or 0 when none
 * is held. The first test runs a table of cases, each against a fresh in-memory journal. The
 * second asks repeatedly of one file-backed journal while records are added, finished, rolled back
 * and written through a second connection, and expects each answer to match the journal's state at
 * that moment.
 */
#include "foundation/Clock.h"
#include "engine/DriveCopies.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/Journal.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

const std::string driveA = "drive-A";
const std::string driveB = "drive-B";

// Builds each record from `relative`: its original path is "/home/u/" plus it, and it is also the
// drive-relative place that heldInside compares; only phase and drive vary between calls.
OffloadRecord add(Journal& journal, const std::string& relative, Phase phase = Phase::offloaded,
                  const std::string& drive = driveA) {
    return journal.insert(NewRecord{"/home/u/" + relative, drive, relative, false, 1, std::nullopt, phase,
                                    std::nullopt, std::nullopt});
}

// Which other records a drive copy holds: the same place or a place beneath it, on its
// own drive, letter case aside, while they are unfinished.
TEST(DriveCopiesTest, ACopyHoldsUnfinishedRecordsAtOrBeneathItsPlaceOnItsDrive) {
    struct Case {
        const char* name;
        std::string mine;
        std::string theirs;
        Phase phase;
        std::string drive;
        bool held;
    };
    // Going by the expectations here, "beneath" needs a slash after the place: "K/M/Docs/ab"
    // shares the start of "K/M/Docs/a" and is still not held.
    const Case cases[] = {
        {"the same place", "K/M/Docs/a", "K/M/Docs/a", Phase::offloaded, driveA, true},
        {"beneath it", "K/M/Docs/a", "K/M/Docs/a/b/c.txt", Phase::linkMissing, driveA, true},
        {"beneath a place given as a folder", "K/M/Docs/a/", "K/M/Docs/a/c.txt", Phase::returned, driveA, true},
        {"a sibling sharing its start", "K/M/Docs/a", "K/M/Docs/ab", Phase::offloaded, driveA, false},
        {"inside such a sibling", "K/M/Docs/a", "K/M/Docs/ab/c.txt", Phase::offloaded, driveA, false},
        {"the folder above", "K/M/Docs/a", "K/M/Docs", Phase::offloaded, driveA, false},
        {"another letter case", "K/M/Docs/a", "k/m/DOCS/A/x", Phase::offloaded, driveA, true},
        {"another case beyond ASCII", "K/M/Docs/Ärger", "K/M/Docs/äRGER/x", Phase::offloadCopying, driveA, true},
        {"another drive", "K/M/Docs/a", "K/M/Docs/a/x", Phase::offloaded, driveB, false},
        {"restored", "K/M/Docs/a", "K/M/Docs/a/x", Phase::restored, driveA, false},
        {"abandoned", "K/M/Docs/a", "K/M/Docs/a", Phase::abandoned, driveA, false},
        {"superseded", "K/M/Docs/a", "K/M/Docs/a/x", Phase::superseded, driveA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto journal = Journal::inMemory(Clock::system());
        // This record is not beneath any case's place, so a hit on it would show that the match is
        // too loose.
        add(*journal, "K/M/Docs/unrelated");
        const auto mine = add(*journal, c.mine);
        const auto theirs = add(*journal, c.theirs, c.phase, c.drive);
        // Here 0 stands for "nothing held".
        EXPECT_EQ(DriveCopies::heldInside(*journal, mine), c.held ? theirs.id : 0);
    }
}

// The answer follows whatever the journal says since the last question: records added
// (through another connection too), records finished, and changes of a transaction that
// was rolled back, whose ids SQLite gives out again.
TEST(DriveCopiesTest, StaysInStepWithTheJournalAcrossQuestions) {
    test::TempDir folder;
    auto journal = Journal::open(folder / "journal.sqlite", Clock::system());
    const auto mine = add(*journal, "K/M/Album");
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), 0);

    // Only the case differs ("album" against "Album"), so this record counts as held.
    const auto inside = add(*journal, "K/M/album/one.jpg");
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), inside.id) << "a record added since the last question";
    journal->setPhase(inside.id, Phase::restored);
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), 0) << "a record finished since";

    {
        // The scope ends without a commit, so leaving it rolls back the insert.
        Journal::Transaction transaction(*journal);
        const auto undone = add(*journal, "K/M/Album/two.jpg");
        EXPECT_EQ(DriveCopies::heldInside(*journal, mine), undone.id) << "a record the open transaction added";
    }
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), 0) << "the transaction was rolled back";
    const auto reused = add(*journal, "K/M/Elsewhere.jpg");  // takes the rolled-back id
    // The reused id now belongs to a record outside the album, so an answer remembered from before
    // the rollback would be wrong.
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), 0) << "an id given again, elsewhere";
    const auto again = add(*journal, "K/M/Album/three.jpg");
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), again.id);
    // Both records are marked finished so that only the second connection's writes can produce the
    // next answer.
    journal->setPhase(again.id, Phase::superseded);
    journal->setPhase(reused.id, Phase::superseded);

    // Another writer of the same journal file, as another process would be.
    auto other = Journal::open(folder / "journal.sqlite", Clock::system());
    // This record has the same place but is on drive B, so it must not be the answer.
    add(*other, "K/M/Album", Phase::offloaded, driveB);
    const auto elsewhere = add(*other, "K/M/ALBUM/four.jpg");
    EXPECT_EQ(DriveCopies::heldInside(*journal, mine), elsewhere.id);
}

}  // namespace
}  // namespace keldwick
