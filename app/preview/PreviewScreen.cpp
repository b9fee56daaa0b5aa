/*
 * Turns the model state and a preview into a PreviewScreen value holding only texts, flags and a
 * body choice. It touches no widgets, so the view can copy it to its widgets as it is. The body is
 * chosen in a fixed priority: scanning, then a full drive, then nothing to show, otherwise the
 * table. The footer fields are filled the same way for every body.
 */
#include "preview/PreviewScreen.h"

#include <limits>

#include "foundation/Formatting.h"
#include "model/DisplayTexts.h"
#include "model/PreviewModel.h"
#include "model/PreviewRequest.h"
#include "model/StatusTexts.h"
#include "scanning/Automation.h"

namespace keldwick {

namespace {

// A goal equal to this value takes its own path in shortfallText(): it never reports a byte
// shortfall.
constexpr int64_t openEnded = std::numeric_limits<int64_t>::max();

bool hasItems(const PreviewModel& preview) { return preview.plan() && !preview.plan()->items.empty(); }

// PreviewHeading::choose decides the heading from free space, the keep-free level and the plan's
// total. It gets no total when there is no plan yet. The return after the switch covers a kind
// value the cases don't name.
std::string title(const ModelState& state, const PreviewModel& preview) {
    const std::optional<int64_t> planBytes =
        preview.plan() ? std::optional<int64_t>(preview.plan()->totalBytes()) : std::nullopt;
    const PreviewHeading heading =
        PreviewHeading::choose(state.computerFreeBytes, state.settings.thresholdBytes, planBytes);
    switch (heading.kind) {
        case PreviewHeading::Kind::lowOnSpace: return "Your computer is running low on space";
        case PreviewHeading::Kind::couldFreeUp: return "You could free up " + byteCountText(heading.bytes) + " now";
        case PreviewHeading::Kind::freeUpSpace: return "Free Up Space";
    }
    return "Free Up Space";
}

std::string subtitle(const ModelState& state, const PreviewModel& preview) {
    if (preview.isScanning()) return "Looking for files you haven't used in a while\u2026";
    if (!hasItems(preview)) return {};
    int64_t files = 0, folders = 0;
    bool recent = false;
    for (const Candidate& item : preview.plan()->items) {
        // Adds one to the folder count or the file count. A single recent item makes the whole
        // sentence say "this week" instead of the minimum age.
        ++(item.isDirectory ? folders : files);
        recent = recent || item.isRecent;
    }
    const std::string when = recent ? "this week" : "in " + minimumAgeText(state);
    return fileFolderCountText(files, folders) + " (" + byteCountText(preview.plan()->totalBytes()) +
           ") you haven't used " + when + " can move to " + driveDisplayName(state) +
           ". They stay in their folders as shortcuts and open whenever the drive is plugged in.";
}

// The cases, in order: no plan items gives no text. An open-ended goal points to unplanned
// candidates or asks the user to uncheck. A shortfall below 1 byte only asks to uncheck. A
// keep-free level at or above the disk's total size asks for a smaller level. Otherwise the text
// names the shortfall and whether more candidates exist that don't fit.
std::optional<std::string> shortfallText(const ModelState& state, const PreviewModel& preview) {
    if (!hasItems(preview)) return std::nullopt;
    const std::string uncheck = "Uncheck anything you'd rather keep on this computer.";
    const std::string allThatFits = "That's all that fits on " + driveDisplayName(state) + " right now";
    if (preview.goalBytes() == openEnded) {
        return preview.hasUnplannedCandidates() ? allThatFits + "." : uncheck;
    }
    const int64_t shortfall = preview.plan()->shortfall();
    if (shortfall < 1) return uncheck;
    // A level the user chose above the disk's whole size is never reached: said so, not as
    // a shortfall. The target above it is the program's own margin, never named here.
    const int64_t level = state.settings.thresholdBytes;
    if (state.computerTotalBytes && level >= *state.computerTotalBytes) {
        return "Your computer holds " + byteCountText(*state.computerTotalBytes) + " in all, so it can never have " +
               gigabytesText(level) + " free. Choose a smaller amount in Settings.";
    }
    const std::string shortText = byteCountText(shortfall) + " short of what your computer needs";
    if (preview.hasUnplannedCandidates()) return allThatFits + " \u2014 " + shortText + ".";
    return "That's " + shortText + ": nothing else is old or big enough to move.";
}

// With a drive root known, this offers a button that opens a preview. Without one, it asks the
// user to plug the drive in and offers no buttons.
PreviewEmptyState noPreview(const ModelState& state) {
    if (state.driveRoot) {
        return {"check",
                "Nothing to review",
                "To see which files Keldwick can move, choose Free Up Space in the panel.",
                {{"Free Up Space\u2026", PreviewAction::openPreview}}};
    }
    const std::string drive = driveDisplayName(state);
    return {"drive-missing",
            "Plug in " + drive,
            "Keldwick frees up space by moving files to " + drive + ", so it needs to be plugged in.",
            {}};
}

}  // namespace

std::string moveButtonTitle(const ModelState& state, bool dryRun) {
    return dryRun ? "Test Run" : "Move Files to " + driveDisplayName(state);
}

PreviewScreen previewScreen(const ModelState& state, const PreviewModel* preview) {
    PreviewScreen screen;
    // A null preview always gives a close-only screen with the no-preview empty state, and every
    // other field keeps its default.
    if (!preview) {
        screen.empty = noPreview(state);
        screen.closeOnly = true;
        return screen;
    }
    const std::string drive = driveDisplayName(state);
    const std::string folders = managedFolderNames(state);
    // Excluded candidates count as rows, so a plan whose items are all unchecked still shows the
    // table rather than the nothing-to-move state.
    const bool hasRows = hasItems(*preview) || !preview->excludedCandidates().empty();

    screen.title = title(state, *preview);
    screen.subtitle = subtitle(state, *preview);
    screen.showsTestBanner = preview->dryRun();
    if (preview->isScanning()) {
        screen.body = PreviewScreen::Body::scanning;
        screen.scanningText = "Looking through " + folders + "\u2026";
    } else if (preview->driveIsFull()) {
        screen.body = PreviewScreen::Body::driveFull;
        screen.empty = PreviewEmptyState{
            "drive-warning",
            drive + " is full",
            "There are files Keldwick could move, but none of them fits. Delete what you no longer need from " +
                drive + ", or use a bigger drive.",
            {{"Show Files on Your Drive", PreviewAction::showDriveFiles}}};
    } else if (!hasRows) {
        screen.body = PreviewScreen::Body::nothingToMove;
        // Nothing to move is no success while the computer is low on space: a neutral symbol.
        const bool low = state.computerFreeBytes && state.settings.isBelowKeepFree(*state.computerFreeBytes);
        screen.empty = PreviewEmptyState{
            low ? "info" : "check",
            "Nothing to move right now",
            "Everything in " + folders + " was used recently, is protected, or is too small to be worth moving.",
            {{"Choose Files to Move\u2026", PreviewAction::chooseFilesToMove},
             {"System Data\u2026", PreviewAction::showSystemData}}};
    } else {
        screen.body = PreviewScreen::Body::table;
    }

    // The shortfall note appears only when canMoveFiles() allows a move. Otherwise it stays empty
    // and the view hides it.
    if (canMoveFiles(state)) screen.shortfall = shortfallText(state, *preview);
    screen.showsApprovalSwitch =
        preview->kind() == PreviewKind::firstAutomatic && !state.settings.automaticRunsApproved;
    // Close-only depends only on scanning and rows. The drive-full body also gets Close alone when
    // there are no rows.
    screen.closeOnly = !preview->isScanning() && !hasRows;
    screen.runTitle = moveButtonTitle(state, preview->dryRun());
    // Run stays disabled during a scan whatever canApprovePreview() says. The busy help text below
    // is set whenever activity isn't idle.
    screen.runEnabled = !preview->isScanning() && canApprovePreview(state, preview->state());
    if (state.activity != Activity::idle) screen.runHelp = "Keldwick is busy. Try again in a moment.";
    return screen;
}

}  // namespace keldwick
