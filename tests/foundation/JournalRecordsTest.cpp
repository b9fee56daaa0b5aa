/*
 * Tests the phase enumeration: its stored strings, exact parsing, and the in-flight and finished
 * sets. It also checks the table of facts kept for each phase, and OffloadRecord's drive path,
 * name, equality and hashing.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "foundation/ItemName.h"
#include "foundation/JournalRecords.h"

using namespace keldwick;

TEST(PhaseTest, StoredStringsAndSets) {
    // The stored strings in enum order; these are what journal rows hold, so their spellings must
    // stay as they are.
    const char* strings[] = {"offload-copying", "offload-verified", "offload-swapping", "offload-cleanup",
                             "offloaded",       "restore-copying",  "restore-swapping", "restore-cleanup",
                             "restored",        "abandoned",        "superseded",       "returned",
                             "link-missing"};
    std::set<Phase> inFlight, finished;
    for (size_t i = 0; i < allPhases.size(); ++i) {
        const Phase phase = allPhases[i];
        // allPhases lists the phases in enum order, so each phase's value is its index.
        EXPECT_EQ(static_cast<size_t>(phase), i);
        EXPECT_EQ(toString(phase), strings[i]);
        EXPECT_EQ(parsePhase(strings[i]), phase);
        if (isInFlight(phase)) inFlight.insert(phase);
        if (isFinished(phase)) finished.insert(phase);
    }
    EXPECT_EQ(inFlight, (std::set<Phase>{Phase::offloadCopying, Phase::offloadVerified, Phase::offloadSwapping,
                                         Phase::offloadCleanup, Phase::restoreCopying, Phase::restoreSwapping,
                                         Phase::restoreCleanup}));
    EXPECT_EQ(finished, (std::set<Phase>{Phase::restored, Phase::abandoned, Phase::superseded}));
    // Parsing is exact: a capital letter or an underscore for the dash is rejected, as is the
    // empty string.
    EXPECT_FALSE(parsePhase("Offloaded"));
    EXPECT_FALSE(parsePhase("link_missing"));
    EXPECT_FALSE(parsePhase(""));

    // Event levels parse and print the same way, also case-sensitively.
    EXPECT_EQ(parseEventLevel("warning"), EventLevel::warning);
    EXPECT_EQ(toString(EventLevel::error), "error");
    EXPECT_FALSE(parseEventLevel("Info"));
}

// Each phase's row: whether its record keeps its place (a clash check that skips a live
// record lets two moves share a drive path) and which repair recovery runs on it (a
// working phase with none is stranded).
TEST(PhaseTableTest, EveryPhaseHasALiveFlagARepairAndAText) {
    using enum PhaseRepair;
    // The expected facts for one phase, checked against factsOf.
    struct Row {
        Phase phase;
        bool live;
        PhaseRepair repair;
    };
    const Row rows[] = {
        {Phase::offloadCopying, true, rollBackOffload},       {Phase::offloadVerified, true, rollBackOffload},
        {Phase::offloadSwapping, true, resolveOffloadSwap},   {Phase::offloadCleanup, true, finishOffloadCleanup},
        {Phase::offloaded, true, none},                       {Phase::restoreCopying, true, resolveRestoreCopy},
        {Phase::restoreSwapping, true, resolveRestoreSwap},   {Phase::restoreCleanup, true, finishRestoreCleanup},
        {Phase::restored, false, none},                       {Phase::abandoned, false, none},
        {Phase::superseded, false, none},                     {Phase::returned, true, none},
        {Phase::linkMissing, true, none},
    };
    // Keeps the table covering every phase, so a new phase can't go unchecked.
    ASSERT_EQ(std::size(rows), allPhases.size());
    std::set<std::string_view> texts;
    std::set<Phase> live, inFlight;
    for (const Row& row : rows) {
        const PhaseFacts& facts = factsOf(row.phase);
        SCOPED_TRACE(std::string(toString(row.phase)));
        EXPECT_EQ(facts.phase, row.phase);
        EXPECT_EQ(facts.stored, toString(row.phase));
        EXPECT_EQ(facts.live, row.live);
        EXPECT_EQ(facts.repair, row.repair);
        EXPECT_FALSE(facts.text.empty());
        // Each phase's message text must be unique.
        EXPECT_TRUE(texts.insert(facts.text).second) << "two phases told apart in no message";
        // Finished is exactly not live, and in flight is exactly having a repair.
        EXPECT_EQ(isFinished(row.phase), !row.live);
        EXPECT_EQ(isInFlight(row.phase), row.repair != none);
        // Work under way always holds its place.
        EXPECT_TRUE(row.live || row.repair == none);
        if (row.live) live.insert(row.phase);
        if (row.repair != none) inFlight.insert(row.phase);
    }
    // The sets that livePhases and inFlightPhases return must agree with the table row by row.
    EXPECT_EQ(livePhases(), live);
    EXPECT_EQ(inFlightPhases(), inFlight);
}

// drivePath puts exactly one slash between the drive's mount path and the record's relative path,
// whether or not the mount path ends in one.
TEST(OffloadRecordTest, DrivePathJoinsWithOneSlash) {
    OffloadRecord record;
    record.driveRelativePath = "Keldwick/Laptop/home/a/b.txt";
    EXPECT_EQ(record.drivePath("/media/u/Drive"), "/media/u/Drive/Keldwick/Laptop/home/a/b.txt");
    EXPECT_EQ(record.drivePath("/media/u/Drive/"), "/media/u/Drive/Keldwick/Laptop/home/a/b.txt");
    record.driveRelativePath = "";
    // An empty relative path gives the mount path back unchanged, trailing slash included.
    EXPECT_EQ(record.drivePath("/media/u/Drive/"), "/media/u/Drive/");
}

TEST(OffloadRecordTest, NamesAndEquality) {
    OffloadRecord record;
    record.originalPath = "/home/u/Projects/Old Stuff/";
    // name() is the last path component, with a trailing slash ignored.
    EXPECT_EQ(record.name(), "Old Stuff");
    EXPECT_EQ(ItemName::display(record.originalPath), "Old Stuff");
    record.originalPath = "/home/u/a.txt";
    EXPECT_EQ(record.name(), "a.txt");

    OffloadRecord later = record;
    // A thousandth of a second in updatedAt is enough to make records unequal.
    later.updatedAt = record.updatedAt.adding(0.001);
    EXPECT_NE(record, later);
    OffloadRecord noted = record;
    noted.error = "";
    EXPECT_NE(record, noted);  // an empty message is not an absent one
    // The hash agrees with equality: the two copies of record collapse into one, and later stays
    // apart, giving 2.
    std::unordered_set<OffloadRecord> set{record, record, later};
    EXPECT_EQ(set.size(), 2u);
}
