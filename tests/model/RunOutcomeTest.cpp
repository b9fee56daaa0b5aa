/*
 * Tests runOutcome, which combines the model state, the plan and a finished run's summary into the
 * result line, an optional notice, a stall, the remembered failed moves and a preview-refresh
 * flag. Each case starts from readyState(), whose chosen drive the expected texts call Archive,
 * applies a change, and judges the outcome at the fixed time kNow. Later tests add the items
 * refused before the run and the bytes of cleared caches to the texts. The last test covers
 * canStartRun and runErrorOutcome, whose outcome takes its message as the result line but keeps
 * the state's memories.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ModelStateFixtures.h"
#include "model/RunOutcome.h"
#include "model/StatusTexts.h"

using namespace keldwick;
using keldwick::test::readyState;

namespace {

// A fixed "now", so that dates such as exactly one day earlier can be computed with adding().
const Date kNow{2'000'000'000};

Candidate item(const std::string& path, bool isDirectory) {
    return Candidate(path, isDirectory, 1, 1, Date{0}, LastUsedSource::modificationDate);
}

// Two files and a folder planned; the third file was planned but did not move.
const OffloadPlan kPlan{{item("/home/u/a", false), item("/home/u/b", false), item("/home/u/c", true),
                         item("/home/u/d", false)},
                        1'000};

// The two trailing summary fields are always left empty, so the texts depend only on the arguments
// named here.
RunSummary summary(std::vector<std::string> completed, int64_t bytes, std::vector<RunFailure> failures = {},
                   bool cancelled = false, std::optional<std::string> stopped = std::nullopt, bool dryRun = false) {
    return RunSummary{std::move(completed), bytes, std::move(failures), cancelled, std::move(stopped), dryRun, {}, {}};
}

// Three failures, used to check that the result line counts them all but quotes only the first
// reason.
const std::vector<RunFailure> kThreeFailures = {
    {"/home/u/x", "“x” is open in another app"}, {"/home/u/y", "“y” changed"}, {"/home/u/z", "“z” vanished"}};

// The notice every failed, stopped or engine-error case expects: titled as a failure, aimed at the
// menu, with no fourth field. Test runs set that field to "test-run".
Notice failureNotice(const std::string& body) {
    return Notice{"Keldwick couldn't free up space", body, NoticeTarget::menu, std::nullopt};
}

}  // namespace

TEST(RunOutcomeTest, ResultLinesNoticesAndStalls) {
    struct Case {
        const char* name;
        RunSummary summary;
        bool automatic;
        std::function<void(ModelState&)> change;
        std::string lastRun;
        std::optional<Notice> notice;
        // Only the kind is compared directly; the date and free bytes are checked in the loop.
        std::optional<Stall> stall;  // the stall kind afterwards
        std::optional<Date> lastFailureNotice;
    };
    const std::string threeSkipped =
        "Nothing was moved. 3 items stay on your computer, for example: “x” is open in another app";
    const std::string oneStays = "Nothing was moved. “big.tar” is open in gedit. Close it and try again.";
    // Traced examples: 1,500,000,000 bytes shows as "1.50 GB". A failure notice from exactly
    // 86,400 s ago suppresses a new one and keeps the old date, while 86,401 s sends one and dates
    // it kNow. A date in the future counts as now, so no notice is sent. Runs the user started
    // (automatic == false) always notify and leave no stall.
    const std::vector<Case> cases = {
        {"moved two files and a folder", summary({"/home/u/a", "/home/u/c", "/home/u/b"}, 1'500'000'000), true,
         [](ModelState&) {}, "Moved 2 files and 1 folder (1.50 GB) to Archive.",
         Notice{"Freed up 1.50 GB",
                "Moved 2 files and 1 folder to Archive. They're still in the same folders \u2014 they open whenever "
                "the drive is plugged in.",
                NoticeTarget::offloaded, std::nullopt},
         std::nullopt, std::nullopt},
        {"a moving run keeps an earlier stall",
         summary({"/home/u/a"}, 1, {{"/home/u/d", "“d” changed"}}), true,
         [](ModelState& s) { s.stall = StallState{Stall::driveFull, Date{5}, 7}; },
         "Moved 1 file (1 byte) to Archive. “d” changed",
         Notice{"Freed up 1 byte", "Moved 1 file to Archive. It's still in the same folder \u2014 it opens "
                                  "whenever the drive is plugged in. “d” changed",
                NoticeTarget::offloaded, std::nullopt},
         Stall::driveFull, std::nullopt},
        {"a test run that would move nothing", summary({}, 0, {}, false, std::nullopt, true), true,
         [](ModelState&) {}, "Test run: would have moved 0 files (0 bytes).",
         Notice{"Test run finished", "Keldwick would have moved 0 files (0 bytes). Nothing was moved.",
                NoticeTarget::menu, "test-run"},
         Stall::testRun, std::nullopt},
        {"three failures, last failure notice exactly a day ago", summary({}, 0, kThreeFailures), true,
         [](ModelState& s) { s.lastFailureNotice = kNow.adding(-86'400); }, threeSkipped, std::nullopt,
         Stall::nothingToMove, kNow.adding(-86'400)},
        {"three failures, last failure notice over a day ago", summary({}, 0, kThreeFailures), true,
         [](ModelState& s) { s.lastFailureNotice = kNow.adding(-86'401); }, threeSkipped,
         failureNotice(threeSkipped), Stall::nothingToMove, kNow},
        {"the user's own runs always tell", summary({}, 0, kThreeFailures), false,
         [](ModelState& s) { s.lastFailureNotice = kNow.adding(-10); }, threeSkipped, failureNotice(threeSkipped),
         std::nullopt, kNow},
        {"a failure notice dated in the future counts as now", summary({}, 0, kThreeFailures), true,
         [](ModelState& s) { s.lastFailureNotice = kNow.adding(1'000'000); }, threeSkipped, std::nullopt,
         Stall::nothingToMove, kNow},
        {"the one file picked stays", summary({}, 0, {{"/home/u/big.tar", "“big.tar” is open in gedit. Close it and try again."}}),
         false, [](ModelState&) {}, oneStays, failureNotice(oneStays), std::nullopt, kNow},
        {"stopped by the engine with nothing moved", summary({}, 0, {}, false, "Archive was unplugged."), true,
         [](ModelState&) {}, "Moved 0 files (0 bytes) to Archive. Archive was unplugged.",
         failureNotice("Moved 0 files (0 bytes) to Archive. Archive was unplugged."), std::nullopt, kNow},
        {"cancelled with nothing moved", summary({}, 0, {}, true), true, [](ModelState&) {},
         "Moved 0 files (0 bytes) to Archive. Stopped early.", std::nullopt, Stall::nothingToMove, std::nullopt},
        {"cancelled and stopped, in that order", summary({"/home/u/a"}, 2'000, {}, true, "This computer is full."), false,
         [](ModelState&) {}, "Moved 1 file (2.00 KB) to Archive. Stopped early. This computer is full.",
         Notice{"Freed up 2.00 KB", "Moved 1 file to Archive. It's still in the same folder \u2014 it opens "
                                   "whenever the drive is plugged in.",
                NoticeTarget::offloaded, std::nullopt},
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ModelState state = readyState();
        // Any stall the outcome creates must record this figure as its free bytes.
        state.computerFreeBytes = 12'000'000'000;
        c.change(state);
        RunOutcome outcome = runOutcome(state, kPlan, c.summary, c.automatic, kNow);
        EXPECT_EQ(outcome.lastRun, c.lastRun) << c.name;
        EXPECT_EQ(outcome.notice, c.notice) << c.name;
        ASSERT_EQ(outcome.stall.has_value(), c.stall.has_value()) << c.name;
        if (c.stall) {
            EXPECT_EQ(outcome.stall->kind, *c.stall) << c.name;
            // A stall equal to the state's was kept, as the driveFull stall is in the second case,
            // with its old date 5 and 7 bytes. Only a newly made stall must carry kNow and the
            // current free bytes.
            if (outcome.stall != state.stall) {
                EXPECT_EQ(outcome.stall->date, kNow) << c.name;
                EXPECT_EQ(outcome.stall->freeBytes, 12'000'000'000) << c.name;
            }
        }
        // Unchanged unless a failure notice was actually sent, in which case it becomes kNow.
        EXPECT_EQ(outcome.lastFailureNotice, c.lastFailureNotice) << c.name;
    }
}

// Picked items refused before the run are told once, in the result line and the notice of
// the run that moved the others, after the run's own failures.
TEST(RunOutcomeTest, ItemsThatStayedBeforeTheRunAreToldWithItsSummary) {
    // The text for items refused before the run. It is expected after the run's own failure
    // reasons, and after the "where" sentence in a notice.
    const std::string stayed = "“gone.bin” stays on your computer: it isn't there any more.";
    const std::string where = " It's still in the same folder \u2014 it opens whenever the drive is plugged in.";
    struct Case {
        const char* name;
        RunSummary summary;
        std::string lastRun;
        std::string noticeTitle, noticeBody;
    };
    const Case cases[] = {
        {"one moved beside it", summary({"/home/u/a"}, 3'000'000), "Moved 1 file (3.00 MB) to Archive. " + stayed,
         "Freed up 3.00 MB", "Moved 1 file to Archive." + where + " " + stayed},
        {"one moved, one failed in the run", summary({"/home/u/a"}, 3'000'000, {{"/home/u/d", "“d” changed"}}),
         "Moved 1 file (3.00 MB) to Archive. “d” changed " + stayed, "Freed up 3.00 MB",
         "Moved 1 file to Archive." + where + " “d” changed " + stayed},
        {"nothing moved, one failed in the run", summary({}, 0, {{"/home/u/d", "“d” changed"}}),
         "Nothing was moved. “d” changed " + stayed, "Keldwick couldn't free up space",
         "Nothing was moved. “d” changed " + stayed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two trailing arguments are the bytes of cleared caches (0 here) and the
        // refused-items text.
        const RunOutcome outcome = runOutcome(readyState(), kPlan, c.summary, false, kNow, 0, stayed);
        EXPECT_EQ(outcome.lastRun, c.lastRun);
        ASSERT_TRUE(outcome.notice);
        EXPECT_EQ(outcome.notice->title, c.noticeTitle);
        EXPECT_EQ(outcome.notice->body, c.noticeBody);
    }
}

TEST(RunOutcomeTest, AnAutomaticRunThatMovedAllItFoundAndFellShortLeavesNothingToMove) {
    ModelState state = readyState();
    // The run freed 4 bytes against a plan needing 1,000.
    state.computerFreeBytes = 12'000'000'004;  // read again after the run: the 4 bytes it freed are in it
    // Every planned item completed, so nothing remains to try and the stall is nothingToMove.
    const RunSummary everything = summary({"/home/u/a", "/home/u/b", "/home/u/c", "/home/u/d"}, 4);
    const RunOutcome outcome = runOutcome(state, kPlan, everything, true, kNow);
    ASSERT_TRUE(outcome.stall);
    EXPECT_EQ(outcome.stall->kind, Stall::nothingToMove);
    EXPECT_EQ(outcome.stall->freeBytes, 12'000'000'004);
    // Below the keep-free level afterwards, the panel says so rather than promise a check.
    state.stall = outcome.stall;
    // One offloaded record on the chosen drive, so the status text treats the drive as already in
    // use.
    state.records = {[&] {
        OffloadRecord moved;
        moved.originalPath = "/home/u/a";
        moved.driveID = state.settings.drive->id;
        moved.phase = Phase::offloaded;
        return moved;
    }()};
    state.nextCheck = kNow.adding(3'600);
    // One byte under the keep-free threshold. With a check scheduled an hour ahead, the detail
    // must still say everything movable was moved.
    state.computerFreeBytes = state.settings.thresholdBytes - 1;
    EXPECT_NE(statusText(state).detail.value_or("").find("Keldwick has already moved everything it can."),
              std::string::npos);

    // A plan that covered the need, or a run that left items behind, leaves no stall.
    OffloadPlan enough = kPlan;
    // Needing 4 bytes and freeing 4 covers the plan, so no stall is made.
    enough.bytesNeeded = 4;
    EXPECT_FALSE(runOutcome(readyState(), enough, everything, true, kNow).stall);
    // Only one of the four planned items moved, so later checks may still move the rest and no
    // stall is made.
    EXPECT_FALSE(runOutcome(readyState(), kPlan, summary({"/home/u/a"}, 1), true, kNow).stall);
}

// Caches the same check cleared are told with the run, whatever it moved.
TEST(RunOutcomeTest, CachesClearedBeforeTheRunAreTold) {
    struct Case {
        const char* name;
        RunSummary summary;
        std::string lastRun, noticeBody;
    };
    // 140,000,000 bytes are expected to read "140 MB" in the appended sentence.
    const std::string cleared = " Cleared 140 MB of caches.";
    const std::vector<Case> cases = {
        {"moved", summary({"/home/u/a"}, 2'000'000), "Moved 1 file (2.00 MB) to Archive." + cleared,
         "Moved 1 file to Archive. It's still in the same folder \u2014 it opens whenever the drive is plugged in." +
             cleared},
        {"test run", summary({"/home/u/a"}, 2'000'000, {}, false, std::nullopt, true),
         "Test run: would have moved 1 file (2.00 MB)." + cleared,
         "Keldwick would have moved 1 file (2.00 MB). Nothing was moved." + cleared},
    };
    for (const Case& c : cases) {
        // Unlike the refused-items text, the cleared caches are appended to a test run's line and
        // notice too.
        const RunOutcome outcome = runOutcome(readyState(), kPlan, c.summary, true, kNow, 140'000'000);
        EXPECT_EQ(outcome.lastRun, c.lastRun) << c.name;
        ASSERT_TRUE(outcome.notice) << c.name;
        EXPECT_EQ(outcome.notice->body, c.noticeBody) << c.name;
    }
    // With no cleared bytes, nothing is appended.
    EXPECT_EQ(runOutcome(readyState(), kPlan, summary({"/home/u/a"}, 1), true, kNow).lastRun,
              "Moved 1 file (1 byte) to Archive.");
}

TEST(RunOutcomeTest, FailureMemoryAndPreviewRefresh) {
    ModelState state = readyState();
    // "/home/u/a" completes in the run below, and "/home/u/old" fails again in it.
    state.failedMoves = {{"/home/u/a", Date{1}}, {"/home/u/old", Date{2}}};
    RunSummary run = summary({"/home/u/a"}, 10, {{"/home/u/b", "first"}, {"/home/u/old", "again"}});
    RunOutcome outcome = runOutcome(state, kPlan, run, false, kNow);
    // The completed path is forgotten, and both paths that failed in this run are dated kNow,
    // which replaces old's Date{2}.
    EXPECT_EQ(outcome.failedMoves,
              (std::map<std::string, Date>{{"/home/u/b", kNow}, {"/home/u/old", kNow}}));
    EXPECT_FALSE(outcome.refreshPreview);

    // A test run forgets completed paths too.
    run.dryRun = true;
    run.failures.clear();
    // A dry run with no failures still drops the completed "/home/u/a", while old keeps its
    // earlier date.
    EXPECT_EQ(runOutcome(state, kPlan, run, true, kNow).failedMoves,
              (std::map<std::string, Date>{{"/home/u/old", Date{2}}}));

    // Only the manual preview, not scanning, asks for a refresh, and only after an automatic run;
    // the next line checks that manual runs never do.
    const std::vector<std::pair<std::optional<PreviewState>, bool>> previews = {
        {std::nullopt, false},
        {PreviewState{PreviewKind::manual, false, false, false, std::nullopt}, true},
        {PreviewState{PreviewKind::suggested, false, false, true, std::nullopt}, false},  // still scanning
        {PreviewState{PreviewKind::firstAutomatic, false, false, false, std::nullopt}, false},
    };
    for (const auto& [preview, refresh] : previews) {
        state.preview = preview;
        EXPECT_EQ(runOutcome(state, kPlan, run, true, kNow).refreshPreview, refresh);
        EXPECT_FALSE(runOutcome(state, kPlan, run, false, kNow).refreshPreview);
    }
}

TEST(RunOutcomeTest, GatesAndEngineErrors) {
    ModelState state = readyState();
    // The second argument lets a start go ahead despite a journal problem, but not while scanning.
    EXPECT_TRUE(canStartRun(state, false));
    state.activity = Activity::scanning;
    EXPECT_FALSE(canStartRun(state, true));
    state.activity = Activity::idle;
    state.journalProblem = "unable to open database file";
    EXPECT_FALSE(canStartRun(state, false));
    EXPECT_TRUE(canStartRun(state, true));

    state.failedMoves = {{"/home/u/a", Date{1}}};
    state.stall = StallState{Stall::testRun, Date{3}, 4};
    state.lastFailureNotice = Date{9};
    // An engine error becomes the result line and a failure notice, yet failedMoves, the stall and
    // lastFailureNotice are carried over unchanged, even though a notice is sent.
    RunOutcome outcome = runErrorOutcome(state, "The drive is read-only.");
    EXPECT_EQ(outcome.lastRun, "The drive is read-only.");
    EXPECT_EQ(outcome.notice, failureNotice("The drive is read-only."));
    EXPECT_EQ(outcome.failedMoves, state.failedMoves);
    EXPECT_EQ(outcome.stall, state.stall);
    EXPECT_EQ(outcome.lastFailureNotice, state.lastFailureNotice);
}
