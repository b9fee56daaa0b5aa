/*
 * Checks previewScreen, which turns a ModelState and an optional PreviewModel into a
 * PreviewScreen: the body kind, title, subtitle, shortfall line, run button state and text, empty
 * state and the approval switch. Given describes a preview, and make builds it in a fixed order:
 * construct, toggle exclusions, set keepAsking, then apply the scan with the drive room when
 * scanned is set. Each table test starts from test::readyState(), changes only the fields its case
 * names, and runs under SCOPED_TRACE so a failure names its case.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/ModelStateFixtures.h"
#include "model/PreviewModel.h"
#include "preview/PreviewScreen.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;
// As a goal this asks to move everything that fits on the drive.
constexpr int64_t everything = std::numeric_limits<int64_t>::max();

Candidate item(const std::string& path, int64_t size, bool folder = false, bool recent = false) {
    return Candidate(path, folder, size, 1, Date{0}, LastUsedSource::modificationDate, 1, recent);
}

// Two files and a folder of 6 GB in all; a fourth candidate of 50 GB that only fits a
// roomy drive.
ScanReport report(bool recent = false) {
    // With the default 4 GB goal and 10 GB room, the plan is a.iso and Old (3 + 2 = 5 GB), which
    // is why the plan case's title says 5.00 GB; huge.img cannot fit 10 GB of room.
    ScanReport r;
    r.candidates = {item("/home/u/Downloads/a.iso", 3 * GB, false, recent),
                    item("/home/u/Downloads/Old", 2 * GB, true), item("/home/u/Downloads/b.zip", 1 * GB),
                    item("/home/u/Downloads/huge.img", 50 * GB)};
    return r;
}

struct Given {
    PreviewKind kind = PreviewKind::manual;
    int64_t goal = 4 * GB;
    bool dryRun = false;
    bool scanned = true;
    ScanReport found = report();
    int64_t room = 10 * GB;
    std::vector<std::string> exclude = {};
    bool keepAsking = false;
};

// Exclusions are toggled before apply so the plan is made without them; with scanned false apply
// is never called and the preview stays in its scanning state.
std::unique_ptr<PreviewModel> make(const Given& setup) {
    auto preview = std::make_unique<PreviewModel>(setup.kind, setup.goal, setup.dryRun);
    for (const auto& path : setup.exclude) preview->toggle(path);
    preview->setKeepAsking(setup.keepAsking);
    if (setup.scanned) preview->apply(setup.found, setup.room);
    return preview;
}

TEST(PreviewScreenTest, WithoutAPreviewOfferAScanOrAskForTheDrive) {
    ModelState state = test::readyState();
    // A null preview gives the noPreview body, whose empty state offers to open a preview.
    PreviewScreen screen = previewScreen(state, nullptr);
    EXPECT_EQ(screen.body, PreviewScreen::Body::noPreview);
    EXPECT_EQ(*screen.empty, (PreviewEmptyState{"check",
                                                 "Nothing to review",
                                                 "To see which files Keldwick can move, choose Free Up Space in "
                                                 "the panel.",
                                                 {{"Free Up Space\u2026", PreviewAction::openPreview}}}));
    // Without a drive root the empty state asks for the drive instead and offers no action.
    state.driveRoot.reset();
    screen = previewScreen(state, nullptr);
    EXPECT_EQ(*screen.empty, (PreviewEmptyState{"drive-missing",
                                                 "Plug in Archive",
                                                 "Keldwick frees up space by moving files to Archive, so it needs "
                                                 "to be plugged in.",
                                                 {}}));
}

TEST(PreviewScreenTest, HeadingBodyAndFooterFollowThePreview) {
    struct Case {
        const char* name;
        Given setup;
        std::optional<int64_t> computerFree;  // default: 100 GB of the fixture
        PreviewScreen::Body body;
        const char* title;
        const char* subtitle;  // "" for none; "*" for the long sentence, checked elsewhere
        bool closeOnly;
        bool runEnabled;
        const char* symbol = "";  // the empty state's, when there is one
    };
    // Low free space on the computer changes the title but not the body; a room of 0 gives
    // driveFull, and an empty scan gives nothingToMove with only a Close button.
    const Case cases[] = {
        {"scanning", Given{.scanned = false}, std::nullopt, PreviewScreen::Body::scanning, "Free Up Space",
         "Looking for files you haven't used in a while\u2026", false, false},
        {"a plan", Given{}, std::nullopt, PreviewScreen::Body::table, "You could free up 5.00 GB now", "*", false,
         true},
        {"low space wins over the plan's size", Given{}, 10 * GB, PreviewScreen::Body::table,
         "Your computer is running low on space", "*", false, true},
        {"nothing found", Given{.found = ScanReport{}}, std::nullopt, PreviewScreen::Body::nothingToMove,
         "Free Up Space", "", true, false, "check"},
        // Nothing to move while space runs low is no success: no tick.
        {"nothing found while low on space", Given{.found = ScanReport{}}, 10 * GB, PreviewScreen::Body::nothingToMove,
         "Your computer is running low on space", "", true, false, "info"},
        {"nothing fits", Given{.room = 0}, std::nullopt, PreviewScreen::Body::driveFull, "Free Up Space", "", true,
         false},
        // Excluded rows keep the table although nothing is planned: "Not Now" and a run
        // button that is off, never "Close" alone.
        {"only excluded rows",
         Given{.exclude = {"/home/u/Downloads/a.iso", "/home/u/Downloads/Old", "/home/u/Downloads/b.zip",
                           "/home/u/Downloads/huge.img"}},
         std::nullopt, PreviewScreen::Body::table, "Free Up Space", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState state = test::readyState();
        // Only a case that sets computerFree overrides the fixture's free space.
        if (c.computerFree) state.computerFreeBytes = c.computerFree;
        auto preview = make(c.setup);
        const PreviewScreen screen = previewScreen(state, preview.get());
        EXPECT_EQ(screen.body, c.body);
        EXPECT_EQ(screen.title, c.title);
        // "*" marks a long subtitle that SubtitleCountsFilesAndFoldersAndSaysWhen checks, so it is
        // skipped here.
        if (std::string(c.subtitle) != "*") {
            EXPECT_EQ(screen.subtitle, c.subtitle);
        }
        EXPECT_EQ(screen.closeOnly, c.closeOnly);
        EXPECT_EQ(screen.runEnabled, c.runEnabled);
        EXPECT_EQ(screen.runTitle, "Move Files to Archive");
        EXPECT_FALSE(screen.showsTestBanner);
        // An empty symbol means the case expects no empty state and checks none.
        if (*c.symbol) {
            ASSERT_TRUE(screen.empty);
            EXPECT_EQ(screen.empty->symbol, c.symbol);
        }
    }
}

TEST(PreviewScreenTest, EmptyBodiesNameTheDriveAndFolders) {
    ModelState state = test::readyState();
    state.settings.managedFolders = {"/home/u/Downloads", "/home/u/Desktop"};
    // Room 0: candidates exist but none fits, so the drive warning offers to show the drive's
    // files.
    auto full = make(Given{.room = 0});
    EXPECT_EQ(*previewScreen(state, full.get()).empty,
              (PreviewEmptyState{"drive-warning",
                                 "Archive is full",
                                 "There are files Keldwick could move, but none of them fits. Delete what you no "
                                 "longer need from Archive, or use a bigger drive.",
                                 {{"Show Files on Your Drive", PreviewAction::showDriveFiles}}}));
    // The text names the last part of each managed folder set above, joined with "and".
    auto none = make(Given{.found = ScanReport{}});
    EXPECT_EQ(*previewScreen(state, none.get()).empty,
              (PreviewEmptyState{"check",
                                 "Nothing to move right now",
                                 "Everything in Downloads and Desktop was used recently, is protected, or is too "
                                 "small to be worth moving.",
                                 {{"Choose Files to Move\u2026", PreviewAction::chooseFilesToMove},
                                  {"System Data\u2026", PreviewAction::showSystemData}}}));
    auto scanning = make(Given{.scanned = false});
    // The scanning text names the same folders as the empty state.
    EXPECT_EQ(previewScreen(state, scanning.get()).scanningText, "Looking through Downloads and Desktop\u2026");
}

TEST(PreviewScreenTest, SubtitleCountsFilesAndFoldersAndSaysWhen) {
    ModelState state = test::readyState();
    auto preview = make(Given{});
    EXPECT_EQ(previewScreen(state, preview.get()).subtitle,
              "1 file and 1 folder (5.00 GB) you haven't used in a month can move to Archive. They stay in their "
              "folders as shortcuts and open whenever the drive is plugged in.");
    // The 14-day minimum age and the recent flag on a.iso together turn "in a month" into "this
    // week".
    state.settings.minimumAgeDays = 14;
    // A 6 GB goal takes all three small items, 3 + 2 + 1 = 6 GB: two files and one folder.
    auto recent = make(Given{.goal = 6 * GB, .found = report(true)});
    EXPECT_EQ(previewScreen(state, recent.get()).subtitle,
              "2 files and 1 folder (6.00 GB) you haven't used this week can move to Archive. They stay in their "
              "folders as shortcuts and open whenever the drive is plugged in.");
}

TEST(PreviewScreenTest, ShortfallLine) {
    struct Case {
        const char* name;
        Given setup;
        bool journalProblem;
        std::optional<std::string> expected;
        std::optional<int64_t> disk = std::nullopt;  // the computer's whole size, when not the fixture's
    };
    // With a 100 GB goal and 100 GB of room the plan takes huge.img as well, 6 + 50 = 56 GB,
    // leaving 44.0 GB short; with 6 GB of room only the 6 GB of small items fit, leaving 94.0 GB
    // short and blaming the drive. Once huge.img is excluded the drive is no longer to blame. A
    // goal of everything gets no shortfall amount.
    const Case cases[] = {
        {"short of a level the disk can never reach", Given{.goal = 100 * GB, .room = 100 * GB}, false,
         "Your computer holds 2.90 GB in all, so it can never have 20 GB free. Choose a smaller amount in Settings.",
         2'900'000'000},
        // Only the target above the chosen level lies beyond the disk: no amount the user
        // never chose is named.
        {"the target beyond the disk, the level within it", Given{.goal = 100 * GB, .room = 100 * GB}, false,
         "That's 44.0 GB short of what your computer needs: nothing else is old or big enough to move.",
         25 * GB},
        {"goal met", Given{}, false, "Uncheck anything you'd rather keep on this computer."},
        {"short, the drive is full",
         Given{.goal = 100 * GB, .room = 6 * GB}, false,
         "That's all that fits on Archive right now \u2014 94.0 GB short of what your computer needs."},
        {"short, nothing else qualifies", Given{.goal = 100 * GB, .room = 100 * GB}, false,
         "That's 44.0 GB short of what your computer needs: nothing else is old or big enough to move."},
        {"short, the rest is excluded",
         Given{.goal = 100 * GB, .room = 6 * GB, .exclude = {"/home/u/Downloads/huge.img"}}, false,
         "That's 94.0 GB short of what your computer needs: nothing else is old or big enough to move."},
        {"everything, the drive is full", Given{.goal = everything, .room = 6 * GB}, false,
         "That's all that fits on Archive right now."},
        {"everything, all of it fits", Given{.goal = everything, .room = 100 * GB}, false,
         "Uncheck anything you'd rather keep on this computer."},
        {"hidden while the journal is unusable", Given{}, true, std::nullopt},
        {"none without a plan", Given{.scanned = false}, false, std::nullopt},
        {"none for an empty plan", Given{.found = ScanReport{}}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState state = test::readyState();
        // Any non-empty journalProblem hides the shortfall line.
        if (c.journalProblem) state.journalProblem = "disk I/O error";
        // A disk smaller than the chosen free-space level gets the "can never have" sentence
        // instead of an amount short.
        if (c.disk) state.computerTotalBytes = c.disk;
        auto preview = make(c.setup);
        EXPECT_EQ(previewScreen(state, preview.get()).shortfall, c.expected);
    }
}

TEST(PreviewScreenTest, RunButtonGates) {
    struct Case {
        const char* name;
        bool dryRun;
        bool journalProblem;
        Activity activity;
        bool enabled;
        const char* title;
        const char* help;
    };
    // A dry run ignores a journal problem and is titled "Test Run"; any activity other than idle
    // turns the button off with the busy help text, and only a dry run shows the test banner.
    const Case cases[] = {
        {"ready", false, false, Activity::idle, true, "Move Files to Archive", ""},
        {"journal unusable", false, true, Activity::idle, false, "Move Files to Archive", ""},
        {"a test run needs no journal", true, true, Activity::idle, true, "Test Run", ""},
        {"busy", false, false, Activity::moving, false, "Move Files to Archive",
         "Keldwick is busy. Try again in a moment."},
        {"busy in test mode", true, false, Activity::clearing, false, "Test Run",
         "Keldwick is busy. Try again in a moment."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState state = test::readyState();
        if (c.journalProblem) state.journalProblem = "disk I/O error";
        state.activity = c.activity;
        auto preview = make(Given{.dryRun = c.dryRun});
        const PreviewScreen screen = previewScreen(state, preview.get());
        EXPECT_EQ(screen.runEnabled, c.enabled);
        EXPECT_EQ(screen.runTitle, c.title);
        EXPECT_EQ(screen.runHelp, c.help);
        EXPECT_EQ(screen.showsTestBanner, c.dryRun);
    }
}

TEST(PreviewScreenTest, ApprovalSwitchOnlyForAnUnapprovedFirstAutomaticRun) {
    struct Case {
        PreviewKind kind;
        bool approved;
        bool shown;
    };
    // The switch shows only for a first automatic run while automatic runs are not yet approved.
    const Case cases[] = {{PreviewKind::firstAutomatic, false, true},
                          {PreviewKind::firstAutomatic, true, false},
                          {PreviewKind::manual, false, false},
                          {PreviewKind::suggested, false, false}};
    for (const Case& c : cases) {
        ModelState state = test::readyState();
        state.settings.automaticRunsApproved = c.approved;
        auto preview = make(Given{.kind = c.kind});
        // The kind as a number and the approved flag tell which case failed.
        EXPECT_EQ(previewScreen(state, preview.get()).showsApprovalSwitch, c.shown) << int(c.kind) << c.approved;
    }
}

}  // namespace
}  // namespace keldwick
