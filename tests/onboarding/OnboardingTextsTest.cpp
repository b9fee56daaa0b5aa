/*
 * Checks the onboarding guide's text and choice functions directly, with no window or model behind
 * them: the space page's keep-free levels, targets and notes, the drive page's status line, the
 * done page's texts, the button bar and step moves, and the permission texts for sandboxes and
 * refused folders. Each test lists inputs beside their expected results and loops over them with
 * EXPECT_EQ, streaming a value that names the failing case. The tests share no state; the
 * done-page test takes its ModelState from test::readyState.
 */
#include <gtest/gtest.h>

#include "model/DisplayTexts.h"
#include "model/KeepFreeLevels.h"
#include "model/ModelStateFixtures.h"
#include "model/StatusTexts.h"
#include "onboarding/OnboardingTexts.h"

namespace keldwick {
namespace {

// Decimal gigabytes, so 2'900'000'000 bytes reads as "2.90 GB" and 15 * GB as "15.0 GB" in the
// texts below.
constexpr int64_t GB = 1'000'000'000;
using Step = OnboardingModel::Step;

// A disk is offered the levels it can reach, each with a target it can reach too; the
// guide starts from a level among them.
TEST(SpacePageTexts, ASmallDiskIsOfferedLevelsItCanReach) {
    // Disk size (nullopt when unknown), the levels keepFreeLevels should offer, and the level
    // fittingKeepFree should settle on when starting from 20 GB.
    struct Case {
        std::optional<int64_t> total;
        std::vector<int64_t> levels;
        int64_t start;  // from the usual 20 GB
    };
    // An unknown or 500 GB disk keeps all three levels; 40 GB loses 50 GB; 14 GB switches to 1, 2
    // and 7 GB and starts at 2 GB; a 2 GB disk still gets the single 1 GB level.
    const Case cases[] = {
        {std::nullopt, {10 * GB, 20 * GB, 50 * GB}, 20 * GB},
        {500 * GB, {10 * GB, 20 * GB, 50 * GB}, 20 * GB},
        {40 * GB, {10 * GB, 20 * GB}, 20 * GB},
        {14 * GB, {1 * GB, 2 * GB, 7 * GB}, 2 * GB},
        {4 * GB, {1 * GB, 2 * GB}, 2 * GB},
        {2 * GB, {1 * GB}, 1 * GB},  // room for no level: the lowest there is
    };
    for (const Case& c : cases) {
        // Labels each failure with the disk size, -1 standing for an unknown one.
        SCOPED_TRACE(c.total.value_or(-1));
        EXPECT_EQ(keepFreeLevels(c.total), c.levels);
        EXPECT_EQ(fittingKeepFree(20 * GB, c.total), c.start);
        for (int64_t level : c.levels) {
            const int64_t target = targetOnDisk(level, c.total);
            // A target must sit at least 1 GB above its level.
            EXPECT_GE(target, level + GB);
            // On the 2 GB disk the 1 GB level's target is at least 2 GB, which cannot lie below
            // the total, so only larger disks are held to the within-disk rule.
            if (c.total && *c.total > 2 * GB) {
                EXPECT_LT(target, *c.total) << level;
            }
        }
    }
    // A 10 GB level aims for 15 GB whether the disk size is unknown or roomy.
    EXPECT_EQ(targetOnDisk(10 * GB, std::nullopt), 15 * GB);
    EXPECT_EQ(targetOnDisk(10 * GB, 500 * GB), 15 * GB);
    // On a 4 GB disk a 2 GB level aims for 3 GB, which stays under the 4 GB total.
    EXPECT_EQ(targetOnDisk(2 * GB, 4 * GB), 3 * GB);
    // Starting from 1 GB on a 4 GB disk keeps 1 GB, since that level is among those offered.
    EXPECT_EQ(fittingKeepFree(1 * GB, 4 * GB), 1 * GB);  // a level offered stays
}

TEST(SpacePageTexts, HeaderAndNote) {
    const Drive archive{"6F1C2A5E-0000-4000-8000-000000000001", "Archive"};
    // Without a free amount or a drive, the header leaves out the free space and says "your
    // drive".
    EXPECT_EQ(spaceHeaderText(std::nullopt, std::nullopt),
              "When it drops below the amount you choose, Keldwick moves old files to your drive to make room.");
    // With both, the free amount comes first with one decimal and the drive is named by its name.
    EXPECT_EQ(spaceHeaderText(15 * GB, archive),
              "Your computer has 15.0 GB free right now. When it drops below the amount you choose, Keldwick moves old "
              "files to Archive to make room.");
    // The note shows only when the free amount is known and strictly below the level: 15 < 20
    // gives true, 20 == 20 gives false.
    struct Case {
        std::optional<int64_t> free;
        int64_t keep;
        bool note;
    };
    for (const auto& c : {Case{std::nullopt, 20 * GB, false}, Case{15 * GB, 20 * GB, true},
                          Case{20 * GB, 20 * GB, false}, Case{50 * GB, 20 * GB, false}})
        EXPECT_EQ(showsBelowLevelNote(c.free, c.keep), c.note) << c.free.value_or(-1);

    // A level the disk can never reach is named as such, before any other note.
    struct Note {
        std::optional<int64_t> free, total;
        int64_t keep;
        std::optional<std::string> text;
    };
    const std::string below =
        "Your computer is already below this, so Keldwick will show you what it can move right after setup.";
    // A 2.90 GB disk can never reach 10 or 50 GB, and that note wins even when the free amount is
    // unknown; 15 GB free under a 20 GB level gives the below note whether or not the total is
    // known; 50 GB free gives no note.
    const Note notes[] = {
        {1'200'000'000, 2'900'000'000, 10 * GB,
         "Your computer holds 2.90 GB in all, so it can never have 10 GB free."},
        {std::nullopt, 2'900'000'000, 50 * GB, "Your computer holds 2.90 GB in all, so it can never have 50 GB free."},
        {15 * GB, 500 * GB, 20 * GB, below},
        {15 * GB, std::nullopt, 20 * GB, below},
        {50 * GB, 500 * GB, 20 * GB, std::nullopt},
    };
    for (const Note& n : notes) EXPECT_EQ(levelNoteText(n.free, n.total, n.keep), n.text) << n.keep;
}

TEST(SpacePageTexts, FolderSummary) {
    // Builds a folder choice from a path and its switch, with the third field left empty.
    auto folder = [](std::string path, bool on) { return FolderChoice{std::move(path), on, std::nullopt}; };
    struct Case {
        std::vector<FolderChoice> folders;
        std::string summary;
    };
    // Only switched-on folders count, named by their last path part; none on gives the prompt, and
    // three are joined with commas and "and".
    const Case cases[] = {
        {{}, "Choose at least one folder for Keldwick to look in."},
        {{folder("/h/Downloads", false), folder("/h/Desktop", false)},
         "Choose at least one folder for Keldwick to look in."},
        {{folder("/h/Downloads", true), folder("/h/Desktop", false)}, "Keldwick looks for old files in Downloads."},
        {{folder("/h/Downloads", true), folder("/h/Desktop", true)},
         "Keldwick looks for old files in Downloads and Desktop."},
        {{folder("/h/Downloads", true), folder("/h/Desktop", true), folder("/h/Documents", true)},
         "Keldwick looks for old files in Downloads, Desktop, and Documents."},
    };
    for (const auto& c : cases) EXPECT_EQ(folderSummary(c.folders, "en_US"), c.summary);
    // The reason is wrapped in the sentence and closed with a period.
    EXPECT_EQ(folderProblemText("Folder not found"), "Keldwick leaves this folder alone: Folder not found.");
}

TEST(DrivePageTexts, StatusLine) {
    const std::optional<std::string> drive = "Backup";
    const DriveProfile profile;
    const std::string error = "Keldwick couldn't use Backup: Read-only file system";
    using Kind = DriveStepStatus::Kind;
    // Measuring wins over a held drive and an earlier error; a profile over an error.
    EXPECT_EQ(driveStepStatus(true, drive, profile, error).kind, Kind::measuring);
    EXPECT_EQ(driveStepStatus(true, std::nullopt, std::nullopt, std::nullopt).title,
              "Checking the drive's speed (about 10 seconds)\u2026");
    // A ready status takes its title from the drive name and its detail from the profile's
    // summary.
    EXPECT_EQ(driveStepStatus(false, drive, profile, std::nullopt),
              (DriveStepStatus{Kind::ready, "Backup is ready", profile.summary()}));
    // A failed status carries the error as its title and an empty detail.
    EXPECT_EQ(driveStepStatus(false, drive, std::nullopt, error), (DriveStepStatus{Kind::failed, error, ""}));
    EXPECT_EQ(driveStepStatus(false, std::nullopt, std::nullopt, std::nullopt).kind, Kind::none);
}

TEST(DonePageTexts, DriveNameAndMovableBox) {
    ModelState state = test::readyState();
    const Drive archive{"6F1C2A5E-0000-4000-8000-000000000001", "Archive"};
    // With no drive chosen, the done texts fall back to "your drive".
    const DoneTexts none = doneTexts(state, std::nullopt, 20 * GB, std::nullopt);
    EXPECT_EQ(none.levelTitle, "When your computer has less than 20 GB free");
    EXPECT_EQ(none.levelText, "Keldwick moves files you haven't used in a while to your drive. The first time, it "
                              "shows you the list and waits for your OK.");
    EXPECT_EQ(none.keepTitle, "Keep your drive plugged in when you can");
    EXPECT_FALSE(none.movableText);
    struct Case {
        std::optional<int64_t> movable;
        std::optional<std::string> text;
    };
    // Nothing unknown or under 1 GB (999,999,999 bytes) gets the box; exactly 1 GB does, with the
    // age from minimumAgeText and the drive's name.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {999'999'999, std::nullopt},
        {GB, "1.00 GB you haven't opened in " + minimumAgeText(state) + " could move to Archive now."},
    };
    for (const auto& c : cases) EXPECT_EQ(doneTexts(state, archive, 20 * GB, c.movable).movableText, c.text);
    EXPECT_EQ(doneTexts(state, archive, 20 * GB, std::nullopt).keepTitle, "Keep Archive plugged in when you can");

    // Where to find the program: its tray icon, or, on a desktop without a tray, its window.
    EXPECT_EQ(none.headerText, "Keldwick lives in your system tray. Click its icon anytime to see how much space you "
                               "have, make room, or get files back.");
    // A desktop without a tray changes the header to point at the window instead.
    state.hasTray = false;
    EXPECT_EQ(doneTexts(state, archive, 20 * GB, std::nullopt).headerText,
              "This desktop has no tray, so Keldwick's panel opens as a window. Open Keldwick again anytime to see "
              "how much space you have, make room, or get files back.");
}

TEST(OnboardingBarTest, EachStep) {
    struct Case {
        Step step;
        bool canContinue;
        bool access;
        OnboardingBar bar;
    };
    // On the permission step the primary button's enabled flag follows access, not canContinue,
    // and Do This Later shows only without access; on the drive and space steps it follows
    // canContinue; only welcome hides Back, and the last field is set only on done.
    const Case cases[] = {
        {Step::welcome, true, false, {false, false, "Get Started", true, false}},
        {Step::homeAccess, true, false, {true, true, "Continue", false, false}},
        {Step::homeAccess, true, true, {true, false, "Continue", true, false}},
        {Step::drive, false, true, {true, false, "Continue", false, false}},
        {Step::drive, true, false, {true, false, "Continue", true, false}},
        {Step::space, false, true, {true, false, "Continue", false, false}},
        {Step::done, false, false, {true, false, "Done", true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onboardingBar(c.step, c.canContinue, c.access), c.bar) << static_cast<int>(c.step);
}

TEST(OnboardingBarTest, MovesOneStepWithinTheEnds) {
    struct Case {
        Step from;
        int offset;
        std::optional<Step> to;
    };
    // Moving past either end gives nullopt, and so does an offset of zero.
    const Case cases[] = {
        {Step::welcome, -1, std::nullopt}, {Step::welcome, 1, Step::homeAccess},
        {Step::done, 1, std::nullopt},     {Step::done, -1, Step::space},
        {Step::drive, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(movedStep(c.from, c.offset), c.to) << static_cast<int>(c.from);
}

// Only in a sandbox is its command given, and it names this program alone: an override
// without the application id would open the home to every Flatpak.
TEST(PermissionTextsTest, TheSandboxsOwnCommandNamesTheProgram) {
    using Kind = HomeAccess::Sandbox::Kind;
    const HomeAccess::Sandbox flatpak{Kind::flatpak, "com.orvandel.Keldwick"}, snap{Kind::snap, "keldwick"};
    // Outside a sandbox there is neither a command nor a step to show.
    EXPECT_EQ(sandboxCommand({}), std::nullopt);
    EXPECT_EQ(sandboxStepText({}), std::nullopt);
    EXPECT_EQ(sandboxCommand(flatpak), "flatpak override --user --filesystem=home com.orvandel.Keldwick");
    EXPECT_EQ(sandboxCommand(snap), "snap connect keldwick:home");
    // The Flatpak step also asks to start Keldwick again; the Snap step does not.
    EXPECT_EQ(sandboxStepText(flatpak),
              "Keldwick runs in a **Flatpak** sandbox. Give it your home folder: in a terminal, run `flatpak override "
              "--user --filesystem=home com.orvandel.Keldwick`, then start Keldwick again.");
    EXPECT_EQ(sandboxStepText(snap),
              "Keldwick runs in a **Snap** sandbox. Give it your home folder: in a terminal, run `snap connect "
              "keldwick:home`.");
    for (const auto& sandbox : {flatpak, snap}) {
        const std::string blocked = permissionBlockedText(sandbox);
        // The blocked text carries the sandbox's command in parentheses, and a show-folder answer
        // with no folder returns that same text.
        EXPECT_NE(blocked.find("(in a terminal: " + *sandboxCommand(sandbox) + ")"), std::string::npos) << blocked;
        EXPECT_EQ(showFolderAnswer({}, "/home/u", sandbox), blocked);
    }
    // Outside a sandbox no Flatpak command leaks into the blocked text.
    EXPECT_EQ(permissionBlockedText({}).find("flatpak override"), std::string::npos);
}

// The intro leads into steps only where steps follow: while the home can't be read.
TEST(PermissionTextsTest, TheIntroPromisesStepsOnlyWhileTheyAreShown) {
    for (bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow);
        const std::string blocked = permissionIntroText(inWindow, false);
        const std::string open = permissionIntroText(inWindow, true);
        // While the home is blocked, the intro ends with a colon to lead into the steps; once open
        // it ends with a period and drops the "keeps it out" wording.
        EXPECT_TRUE(blocked.ends_with(":")) << blocked;
        EXPECT_NE(blocked.find("keeps it out"), std::string::npos) << blocked;
        EXPECT_TRUE(open.ends_with(".")) << open;
        EXPECT_EQ(open.find("keeps it out"), std::string::npos) << open;
    }
}

TEST(PermissionTextsTest, TheFoldersAreNamedAsTheUserKnowsThem) {
    EXPECT_EQ(refusedByModeNote({}, "/home/u"), std::nullopt);
    EXPECT_EQ(accessGrantedText({}), "Done \u2014 Keldwick can reach your files.");
    EXPECT_EQ(accessGrantedText({"/home/u/Documents"}), "Keldwick can reach your other files.");
    // A home given with a trailing slash still shortens its folders to "~/".
    EXPECT_EQ(refusedByModeNote({"/home/u/Documents"}, "/home/u/"),
              "\u201c~/Documents\u201d keeps you out by its own permissions, so Keldwick leaves it alone.");
    // A path outside the home stays whole; three names are joined without a comma before "and",
    // and the verbs turn plural.
    EXPECT_EQ(refusedByModeNote({"/home/u/Music", "/srv/Photos", "/home/u/Videos"}, "/home/u"),
              "\u201c~/Music\u201d, \u201c/srv/Photos\u201d and \u201c~/Videos\u201d keep you out by their own "
              "permissions, so Keldwick leaves them alone.");

    // A folder that was shown needs no answer; with no folder at all the answer is the blocked
    // text.
    EXPECT_EQ(showFolderAnswer({"/home/u/Documents", true}, "/home/u"), std::nullopt);
    EXPECT_EQ(showFolderAnswer({}, "/home/u"), permissionBlockedText({}));
    const auto unanswered = showFolderAnswer({"/home/u/Documents", false}, "/home/u");
    ASSERT_TRUE(unanswered);
    // rfind from position 0 returning 0 checks that the answer begins with this sentence.
    EXPECT_EQ(unanswered->rfind("Nothing could show \u201c~/Documents\u201d: no file manager answered.", 0), 0u);
}

}  // namespace
}  // namespace keldwick
