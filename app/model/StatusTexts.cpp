/*
 * Derives the menu's status texts, the tray marker and the counts, names and fill levels they are
 * built from, all read from a ModelState snapshot. A record counts as on the drive only when it is
 * offloaded and belongs to the chosen drive, or to any drive when none is chosen. Returned and
 * link-missing records are counted separately as needing attention. statusText checks conditions
 * in a fixed priority order, so the first one that holds decides the headline, detail and level.
 * trayMark reuses that level, treating 2 as needing attention.
 */
#include "model/StatusTexts.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "foundation/EngineError.h"
#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "model/DisplayTexts.h"

namespace keldwick {

namespace {

std::optional<std::string> joinedByLocale(const std::vector<std::string>& names, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // Unasked, English (the interface's language) in the user's region: "and", never "und".
    icu::Locale where =
        locale.empty() ? icu::Locale("en", icu::Locale::getDefault().getCountry()) : icu::Locale(locale.c_str());
    std::unique_ptr<icu::ListFormatter> formatter(
        icu::ListFormatter::createInstance(where, ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    // Any ICU failure returns nullopt, and managedFolderNames then joins the names with commas
    // itself.
    if (U_FAILURE(status) || !formatter) return std::nullopt;
    std::vector<icu::UnicodeString> items;
    items.reserve(names.size());
    for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
    icu::UnicodeString joined;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string text;
    joined.toUTF8String(text);
    return text;
}

MenuStatus status(std::string headline, std::optional<std::string> detail, int level) {
    return MenuStatus{std::move(headline), std::move(detail), level};
}

}  // namespace

bool isOnChosenDrive(const ModelState& state, const OffloadRecord& record) {
    // With no drive chosen, every offloaded record counts, whatever drive id it carries.
    return record.phase == Phase::offloaded && (!state.settings.drive || record.driveID == state.settings.drive->id);
}

std::vector<OffloadRecord> offloadedRecords(const ModelState& state) {
    std::vector<OffloadRecord> found;
    for (const auto& record : state.records) {
        if (isOnChosenDrive(state, record)) found.push_back(record);
    }
    return found;
}

int64_t offloadedBytes(const ModelState& state) {
    int64_t total = 0;
    for (const auto& record : state.records) {
        // Saturating addition keeps a total of very large sizes at the int64_t maximum instead of
        // wrapping negative.
        if (isOnChosenDrive(state, record)) total = Saturating::add(total, record.size);
    }
    return total;
}

std::vector<std::string> pathsNeedingAttention(const ModelState& state) {
    std::vector<std::string> paths;
    for (const auto& record : state.records) {
        // This uses the same two phases as needingAttentionCount, so the paths listed always match
        // that count.
        if (record.phase == Phase::returned || record.phase == Phase::linkMissing) paths.push_back(record.originalPath);
    }
    return paths;
}

bool hasOffloaded(const ModelState& state) {
    return std::any_of(state.records.begin(), state.records.end(),
                       [&](const OffloadRecord& record) { return isOnChosenDrive(state, record); });
}

bool hasMovedAnything(const ModelState& state) {
    // Unlike hasOffloaded, this ignores which drive a record belongs to.
    return std::any_of(state.records.begin(), state.records.end(),
                       [](const OffloadRecord& record) { return record.phase == Phase::offloaded; });
}

size_t needingAttentionCount(const ModelState& state) {
    return static_cast<size_t>(std::count_if(state.records.begin(), state.records.end(), [](const OffloadRecord& r) {
        return r.phase == Phase::returned || r.phase == Phase::linkMissing;
    }));
}

std::string offloadedCountText(const ModelState& state) {
    int64_t files = 0, folders = 0;
    for (const auto& record : state.records) {
        if (!isOnChosenDrive(state, record)) continue;
        // Folders and files are counted apart: three files and one folder pass (3, 1) to
        // fileFolderCountText.
        ++(record.isDirectory ? folders : files);
    }
    return fileFolderCountText(files, folders);
}

bool canOffload(const ModelState& state) {
    return !state.journalProblem.has_value();
}

std::string driveDisplayName(const ModelState& state) {
    if (state.settings.drive) return state.settings.drive->name;
    if (state.driveVolume) return state.driveVolume->name;
    // The chosen drive's stored name wins; a mounted volume's name is used only when no drive is
    // chosen.
    return "your drive";
}

std::string managedFolderNames(const ModelState& state, const std::string& locale) {
    std::vector<std::string> names;
    for (const auto& folder : state.settings.managedFolders) names.push_back(PathUtil::name(folder));
    if (auto joined = joinedByLocale(names, locale)) return *joined;
    // ICU always has its root locale's list pattern; this only guards a broken install.
    std::string text;
    // Fallback example: folders ending in Music and Photos give "Music, Photos", with no
    // conjunction.
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string minimumAgeText(const ModelState& state) {
    const int64_t days = state.settings.minimumAgeDays;
    // 30 and 7 get words of their own; 14 goes to countedText(2, "week", "weeks") and 10 to
    // countedText(10, "day", "days"). Zero is a multiple of 7 and takes the weeks branch.
    if (days == 30) return "a month";
    if (days == 7) return "a week";
    if (days % 7 == 0) return countedText(days / 7, "week", "weeks");
    return countedText(days, "day", "days");
}

std::optional<std::string> progressText(const ModelState& state) {
    if (!state.progress) return std::nullopt;
    const EngineProgress& progress = *state.progress;
    // itemIndex is zero-based: index 2 of 12 reads "3 of 12: name". A count of 0 or 1 shows the
    // name alone.
    if (progress.itemCount >= 2) {
        return std::to_string(Saturating::add(progress.itemIndex, 1)) + " of " + std::to_string(progress.itemCount) +
               ": " + progress.itemName;
    }
    return progress.itemName;
}

MenuStatus settingsSetAsideStatus() {
    return status("Keldwick's settings were damaged",
                  "They were set aside as settings.json.corrupt, so set up Keldwick again. The files it moved are "
                  "still listed and safe.",
                  2);
}

MenuStatus preferencesSetAsideStatus(const std::string& path, const std::string& home) {
    std::string folder = PathUtil::parent(path);
    // Home is shown as "~": home "/home/u" and folder "/home/u/.config/x" give "~/.config/x". The
    // extra 1 skips the slash after home unless home already ends in one.
    if (!home.empty() && home != "/" && PathUtil::isInside(folder, home))
        folder = "~/" + folder.substr(home.size() + (home.ends_with('/') ? 0 : 1));
    const std::string name = PathUtil::name(path);
    return status("Keldwick set aside a damaged file",
                  name + " in " + folder + " couldn't be read, so it was renamed " + name +
                      ".corrupt and the update choices are back to their defaults. Your settings and the files "
                      "Keldwick moved are unchanged.",
                  2);
}

MenuStatus alreadyRunningAlert(bool hasTray) {
    // Without a tray there is nothing to look for, and a launch that got no answer can't
    // have shown the panel either.
    return status("Keldwick is already running",
                  hasTray ? "Look for its icon in the system tray."
                          : "It's running in another session, or it isn't answering.",
                  2);
}

namespace {

MenuStatus refusedDriveStatus(const ModelState& state) {
    // Precondition: driveRefusals is not empty; the only caller checks this first.
    const DriveRefusal& first = tellingRefusal(state.driveRefusals);
    // Both volumes are named in the drive's own sentence, the one the files window shows.
    if (first.kind == DriveRefusal::Kind::duplicate)
        return status(*refusedDriveHeadline(state), first.explanation(), 2);
    std::string detail = "It holds the marker of " + driveDisplayName(state) + ". " + first.explanation();
    // The extra sentence depends only on there being more than one refusal, not on their kinds.
    if (state.driveRefusals.size() > 1) detail += " Other volumes hold it too.";
    return status(*refusedDriveHeadline(state), detail, 2);
}

}  // namespace

const DriveRefusal& tellingRefusal(const std::vector<DriveRefusal>& refusals) {
    // A duplicate refusal is preferred over others, wherever it sits; without one, the first
    // refusal speaks.
    for (const auto& refusal : refusals)
        if (refusal.kind == DriveRefusal::Kind::duplicate) return refusal;
    // front() requires a non-empty list; each caller here checks emptiness before calling.
    return refusals.front();
}

bool refusalKeepsItemsWaiting(const ModelState& state) {
    return std::any_of(state.driveRefusals.begin(), state.driveRefusals.end(),
                       [](const DriveRefusal& refusal) { return refusal.kind == DriveRefusal::Kind::duplicate; });
}

std::optional<std::string> refusedDriveHeadline(const ModelState& state) {
    if (state.driveRefusals.empty()) return std::nullopt;
    const DriveRefusal& refusal = tellingRefusal(state.driveRefusals);
    if (refusal.kind == DriveRefusal::Kind::duplicate) return "Two drives claim to be " + driveDisplayName(state);
    return "Keldwick won't use the volume at " + refusal.mountPath;
}

std::optional<std::string> refusedDriveText(const ModelState& state) {
    if (state.driveRefusals.empty()) return std::nullopt;
    const DriveRefusal& refusal = tellingRefusal(state.driveRefusals);
    if (refusal.kind == DriveRefusal::Kind::duplicate) return refusal.explanation();
    // For a non-duplicate refusal the headline is repeated as the first sentence, so the text
    // stands alone without the headline.
    return *refusedDriveHeadline(state) + ". " + refusal.explanation();
}

std::string driveMessage(const ModelState& state, const std::string& message) {
    // Only the generic drive-unavailable message is replaced, and only when a refusal explains it;
    // any other message passes through.
    if (message != EngineError::driveUnavailable().message()) return message;
    return refusedDriveText(state).value_or(message);
}

MenuStatus statusText(const ModelState& state) {
    const AppSettings& settings = state.settings;
    const std::string name = driveDisplayName(state);

    // Unfinished setup outranks everything below, even a running move or a missing drive.
    if (!settings.onboardingComplete) {
        if (state.settingsSetAside) return settingsSetAsideStatus();
        return status("Finish setting up Keldwick", "It only takes a minute.", 2);
    }
    if (state.journalProblem) {
        return status("Keldwick can't open its records",
                      "Quit Keldwick and open it again. Files on your drive are safe.", 2);
    }
    // A run whose drive went away goes on only until its current step fails: the panel says
    // at once why it ends, rather than "Moving…" beside a drive shown as not connected.
    const bool driveGone = settings.drive && !state.driveRoot;
    // A test run is left out here because it is not affected by the drive going away; it falls
    // through to "Test run…" below.
    if (driveGone && state.activity == Activity::moving && !settings.dryRunMode) {
        return status(name + " isn't plugged in",
                      "Keldwick is stopping the move. Files that didn't move yet stay on your computer.", 2);
    }
    if (driveGone && state.activity == Activity::restoring) {
        return status(name + " isn't plugged in",
                      "Keldwick is stopping. Files it didn't bring back yet stay safe on the drive.", 2);
    }
    // A move or bring-back under way that waits for the records another program holds
    // open goes on once it lets go of them; said so rather than shown as stuck.
    if (state.progress && state.progress->waitingForJournal &&
        (state.activity == Activity::moving || state.activity == Activity::restoring)) {
        // An empty item name becomes "It", so the detail still reads as a sentence.
        const std::string item = state.progress->itemName.empty() ? "It" : "\u201C" + state.progress->itemName + "\u201D";
        return status("Waiting for Keldwick's records, which another program holds open\u2026",
                      item + (state.activity == Activity::moving ? " will move" : " will come back") +
                          " as soon as that program lets go of them.",
                      1);
    }
    switch (state.activity) {
        case Activity::moving:
            if (settings.dryRunMode) return status("Test run\u2026", progressText(state), 1);
            return status("Moving files to " + name + "\u2026", progressText(state), 1);
        case Activity::restoring: return status("Bringing files back to your computer\u2026", progressText(state), 1);
        case Activity::recovering: return status("Checking your files\u2026", std::nullopt, 1);
        case Activity::scanning: return status("Looking for files you haven't used\u2026", std::nullopt, 1);
        case Activity::clearing: return status("Clearing caches\u2026", std::nullopt, 1);
        case Activity::idle: break;
    }
    // Reached only when idle: an active run has already returned above.
    if (state.journalWait) {
        return status("Waiting for Keldwick's records, which another program holds open\u2026",
                      "The files you asked to move will move as soon as that program lets go of them.", 1);
    }
    if (state.wakeState == DriveWakeState::waking) {
        return status("Waking up " + name + "\u2026", "Hard drives take a few seconds to start.", 1);
    }
    // Refusals are checked before the mount states, since a refused volume is mounted and
    // readable.
    if (settings.drive && !state.driveRefusals.empty()) return refusedDriveStatus(state);
    if (settings.drive && !state.driveRoot) {
        // A stuck mount is checked before an ongoing one because both have driveMounting set.
        if (state.driveMounting && state.driveMounting->stuck) {
            return status("This computer hasn't opened " + name,
                          "It's plugged in, but it wasn't opened automatically or opening it failed. Click it in "
                          "the file manager, or select it in the Disks utility and click Mount.",
                          2);
        }
        if (state.driveMounting) {
            return status("Getting " + name + " ready\u2026",
                          "It's plugged in but not opened yet. Hard drives can take a minute; to open it now, click "
                          "it in the file manager.",
                          1);
        }
        // With nothing offloaded, the detail asks for the drive without a file count that would
        // read as zero.
        if (!hasOffloaded(state)) {
            return status(name + " isn't plugged in",
                          "Plug it in so Keldwick can free up space when your computer needs it.", 2);
        }
        return status(name + " isn't plugged in",
                      offloadedCountText(state) + " on it won't open until you plug it back in.", 2);
    }
    if (!state.canReadHome) {
        return status("Keldwick needs your permission", "The system is keeping it from reaching your files.", 2);
    }
    // Pause outranks the setup gaps below: a paused setup without folders still reads "Paused".
    if (settings.isPaused) return status("Paused", "Keldwick won't move anything on its own.", 2);
    if (!settings.drive) return status("Choose a drive for Keldwick.", std::nullopt, 2);
    if (settings.managedFolders.empty()) {
        return status("Choose folders for Keldwick", "Add at least one in Settings so it can free up space.", 2);
    }
    // Below the keep-free level, the detail is picked in this order: drive full, a level the disk
    // can never reach, waiting for first approval, test run, nothing to move, a check running, a
    // check scheduled, and otherwise a plain offer.
    if (state.computerFreeBytes && settings.isBelowKeepFree(*state.computerFreeBytes)) {
        const std::string free = byteCountText(*state.computerFreeBytes) + " free.";
        const std::optional<Stall> stall = state.stall ? std::optional(state.stall->kind) : std::nullopt;
        const std::string filling = "Your computer is filling up";
        if (stall == Stall::driveFull) {
            return status(name + " is full", free + " Keldwick can't move more files until there's room on it.", 2);
        }
        // A level above the disk's whole size is never reached, however much moves: said
        // as such rather than as a shortfall that never ends.
        if (state.computerTotalBytes && settings.thresholdBytes >= *state.computerTotalBytes) {
            return status("Your computer can't keep " + gigabytesText(settings.thresholdBytes) + " free",
                          "It holds " + byteCountText(*state.computerTotalBytes) +
                              " in all. Choose a smaller amount in Settings.",
                          2);
        }
        if (state.preview && state.preview->kind == PreviewKind::firstAutomatic) {
            return status(filling, free + " Keldwick is waiting for your OK in the Free Up Space window.", 2);
        }
        if (stall == Stall::testRun) {
            return status(filling, free + " Test mode is on, so Keldwick only noted what it would move.", 2);
        }
        if (stall == Stall::nothingToMove) {
            // Nothing moved yet: the check found nothing, which is not "everything".
            if (!hasMovedAnything(state))
                return status(filling, free + " Nothing in your folders can move: it's recent, in use or protected.",
                              2);
            return status(filling, free + " Keldwick has already moved everything it can.", 2);
        }
        // Promise only what a check will do: one running now moves files; a scheduled one
        // looks again.
        if (settings.automaticRunsApproved && state.isChecking) {
            return status(filling, free + " Keldwick will free up space in a moment.", 2);
        }
        if (settings.automaticRunsApproved && state.nextCheck) {
            return status(filling, free + " Keldwick will look for files to move at its next check.", 2);
        }
        return status(filling, free + " Keldwick can free up space by moving old files to " + name + ".", 2);
    }
    // Level 0 is returned only here, when nothing earlier applies.
    return status("Plenty of room", "Keldwick is keeping an eye on your computer.", 0);
}

FillLevel computerFillLevel(const ModelState& state) {
    FillLevel level = storageFill(state.computerFreeBytes, state.computerTotalBytes);
    // The keep-free mark is added only once setup is complete and both byte counts are known; a
    // total of zero gets no mark.
    if (state.settings.onboardingComplete && state.computerFreeBytes && state.computerTotalBytes && *state.computerTotalBytes >= 1)
        level.mark = state.settings.keepFreeMark(*state.computerTotalBytes);
    return level;
}

std::optional<double> driveFillFraction(const ModelState& state) {
    if (!state.driveVolume) return std::nullopt;
    // Only the fill fraction is kept; a drive volume's fill level carries no mark.
    return storageFill(state.driveVolume->availableBytes, state.driveVolume->totalBytes).fill;
}

TrayGlyph::Mark trayMark(const ModelState& state) {
    if (state.settings.onboardingComplete) {
        // A drive that is away while files sit on it outranks the overflow mark, and both outrank
        // the attention mark.
        if (state.settings.drive && !state.driveRoot && hasOffloaded(state)) {
            return TrayGlyph::Mark::driveAway();
        }
        const FillLevel level = computerFillLevel(state);
        // Overflow means the disk is fuller than the keep-free mark, so without a mark there is no
        // overflow.
        if (level.mark && level.fill > *level.mark) return TrayGlyph::Mark::overflow();
    }
    // statusText is evaluated only when neither earlier mark applies, and its level 2 alone gives
    // the attention mark.
    if (statusText(state).level == 2) return TrayGlyph::Mark::attention();
    return TrayGlyph::Mark::none();
}

}  // namespace keldwick
