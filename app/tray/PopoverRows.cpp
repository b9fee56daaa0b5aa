/*
 * Turns the model's state into the tray panel's contents: a header with the subtitle and the
 * automatic-move switch, then rows in a fixed order of status, storage, moved bytes and last run,
 * and commands. Each section appends to one vector, and groups are split by default-constructed
 * separator rows. The same file derives the fractions and spoken texts the row widgets read, the
 * progress fill, the progress bar's name and the storage bar's description, so they can be checked
 * as plain strings and numbers.
 */
#include "tray/PopoverRows.h"

#include <algorithm>
#include <cmath>

#include "foundation/Formatting.h"
#include "model/StatusTexts.h"
#include "ui/RelativeDate.h"

namespace keldwick {

namespace {

// A default PanelRow has the separator kind and nothing else set.
PanelRow separator() { return {}; }

PanelRow action(std::string title, bool enabled, PanelCommand command) {
    PanelRow row;
    row.kind = PanelRow::Kind::action;
    row.title = std::move(title);
    row.enabled = enabled;
    row.command = command;
    return row;
}

std::optional<double> keepFreeMark(const ModelState& state) {
    // There is no tick before setup is complete or when the computer's total size is unknown or
    // zero, which also keeps the mark's computation away from a zero total.
    if (!state.settings.onboardingComplete || !state.computerTotalBytes || *state.computerTotalBytes < 1) return std::nullopt;
    return state.settings.keepFreeMark(*state.computerTotalBytes);
}

std::string subtitle(const AppSettings& settings) {
    if (!settings.onboardingComplete) return "Not set up yet";
    if (settings.isPaused) return "Paused: nothing moves on its own";
    // Whole gigabytes, the remainder dropped: 25.5 GB keeps "25".
    return "Keeps " + std::to_string(settings.thresholdBytes / 1'000'000'000) + " GB free on this computer";
}

}  // namespace

std::optional<double> progressFill(const std::optional<EngineProgress>& progress) {
    if (!progress) return std::nullopt;
    // The current item's share is its done bytes over its total, clamped to 0–1, and 0 when the
    // total is under 1.
    const double part = progress->itemBytesTotal >= 1 ? std::clamp(static_cast<double>(progress->itemBytesDone) /
                                                                       static_cast<double>(progress->itemBytesTotal),
                                                                   0.0, 1.0)
                                                      : 0.0;
    if (progress->itemCount >= 2) {
        const double count = static_cast<double>(progress->itemCount);
        const double index = std::clamp(static_cast<double>(progress->itemIndex), 0.0, count - 1);
        // The index is clamped to the last item. For example, item index 1 of 4 at half its bytes
        // gives (1 + 0.5) / 4 = 0.375.
        return (index + part) / count;
    }
    // A single item with no byte count has no fill. With 50 of 200 bytes done, it fills 0.25.
    if (progress->itemBytesTotal < 1) return std::nullopt;
    return part;
}

namespace {

void addStatus(const ModelState& state, std::vector<PanelRow>& rows) {
    const MenuStatus status = statusText(state);
    // Level 0 means nothing to report, and adds neither a separator nor a row. Level 1 gets the
    // accent arrow; every other level gets the orange warning.
    if (status.level == 0) return;
    rows.push_back(separator());
    PanelRow row;
    row.kind = PanelRow::Kind::status;
    row.title = status.headline;
    row.detail = status.detail;
    row.symbol = status.level == 1 ? "arrow-right" : "warning-mark";
    row.tint = status.level == 1 ? Tint::accent : Tint::orange;
    rows.push_back(row);
    // The Stop row with its progress bar follows the status only while files are moving or being
    // restored.
    if (state.activity != Activity::moving && state.activity != Activity::restoring) return;
    PanelRow progress;
    progress.kind = PanelRow::Kind::progress;
    progress.title = "Stop";
    progress.help = stopHelp;
    progress.command = PanelCommand::stop;
    progress.fill = progressFill(state.progress);
    // A progress row keeps its spoken name in `value`, so it changes whenever the fill does.
    progress.value = progressAccessibleName(state.activity, progress.fill);
    rows.push_back(progress);
}

}  // namespace

std::string progressAccessibleName(Activity activity, std::optional<double> fill) {
    const std::string what = activity == Activity::restoring ? "Bringing files back" : "Moving files";
    if (!fill) return what + ", getting ready";
    // The fill is clamped and rounded to a whole percent. For example, 0.555 gives 55.5, which
    // rounds to 56, so "Moving files, 56 percent".
    return what + ", " + std::to_string(static_cast<int>(std::lround(std::clamp(*fill, 0.0, 1.0) * 100))) + " percent";
}

namespace {

void addStorage(const ModelState& state, std::vector<PanelRow>& rows) {
    PanelRow header;
    header.kind = PanelRow::Kind::sectionHeader;
    header.title = "Storage";
    rows.push_back(header);

    const FillLevel level = computerFillLevel(state);
    // The computer counts as over its line only when a mark exists and the fill is above it; this
    // turns both the bar and its value orange.
    const bool overLine = level.mark && level.fill > *level.mark;
    PanelRow computer;
    computer.kind = PanelRow::Kind::storage;
    computer.title = "This Computer";
    computer.symbol = "computer";
    computer.fill = level.fill;
    computer.tint = overLine ? Tint::orange : Tint::accent;
    // An unknown free size leaves the value empty, so the spoken reading holds only the
    // percentage, if any.
    computer.value = state.computerFreeBytes ? byteCountText(*state.computerFreeBytes) + " free" : "";
    computer.valueTint = overLine ? Tint::orange : Tint::secondary;
    computer.mark = keepFreeMark(state);
    rows.push_back(computer);

    PanelRow drive;
    drive.kind = PanelRow::Kind::storage;
    drive.symbol = "drive";
    drive.tint = Tint::secondary;
    // There are three cases: a chosen and mounted drive gets a bar and its free space, a chosen
    // but unmounted one gets "Not connected" with no bar, and no drive at all gets only a title.
    const bool chosen = state.settings.onboardingComplete && state.settings.drive;
    if (chosen && state.driveVolume) {
        drive.title = driveDisplayName(state);
        drive.fill = driveFillFraction(state);
        drive.tint = Tint::accent;
        drive.value = byteCountText(state.driveVolume->availableBytes) + " free";
    } else if (chosen) {
        drive.title = driveDisplayName(state);
        drive.value = "Not connected";
    } else {
        drive.title = "No drive chosen";
    }
    rows.push_back(drive);
}

void addMovedAndLastRun(const ModelState& state, Date now, const std::string& locale, std::vector<PanelRow>& rows) {
    const bool anyMoved = hasOffloaded(state);
    // While work runs, the last run may be a step of it (caches cleared before the move):
    // it is told once the work ended.
    const bool showsLastRun = state.lastRunDate && state.activity == Activity::idle;
    // With nothing moved and no last run to show, the section adds not even its separator.
    if (!anyMoved && !showsLastRun) return;
    rows.push_back(separator());
    if (anyMoved) {
        PanelRow moved;
        moved.kind = PanelRow::Kind::info;
        moved.title = "Moved to " + driveDisplayName(state);
        moved.value = byteCountText(offloadedBytes(state));
        rows.push_back(moved);
    }
    if (showsLastRun) {
        PanelRow lastRun;
        lastRun.kind = PanelRow::Kind::info;
        lastRun.title = "Last run";
        lastRun.value = lastRunText(*state.lastRunDate, now, locale);
        // The last run's full text becomes the row's tooltip, and is empty when there is none.
        lastRun.help = state.lastRun.value_or("");
        rows.push_back(lastRun);
    }
    // In test mode the last test run's result is always in view.
    if (state.settings.dryRunMode && state.lastRun && !state.lastRun->empty()) {
        PanelRow note;
        note.kind = PanelRow::Kind::note;
        note.title = *state.lastRun;
        rows.push_back(note);
    }
}

void addCommands(const ModelState& state, const std::optional<std::string>& availableUpdate,
                 std::vector<PanelRow>& rows) {
    rows.push_back(separator());
    const AppSettings& settings = state.settings;
    if (!settings.onboardingComplete) {
        rows.push_back(action("Set Up Keldwick\u2026", true, PanelCommand::setUp));
    } else {
        const bool movable = canMoveNow(state);
        const std::string driveName = driveDisplayName(state);
        // The permission command comes first when the home folder can't be read, and the move
        // commands below stay disabled, since `canMoveNow` requires read access.
        if (!state.canReadHome) {
            rows.push_back(action("Give Keldwick Permission\u2026", true, PanelCommand::givePermission));
        }
        rows.push_back(action("Free Up Space\u2026", movable, PanelCommand::freeUpSpace));
        if (settings.drive) {
            rows.push_back(action("Move Files to " + driveName + "\u2026", movable, PanelCommand::moveFiles));
        }
        rows.push_back(action("System Data\u2026", true, PanelCommand::systemData));
        if (settings.drive) {
            PanelRow files = action("Show Files on " + driveName + "\u2026", true, PanelCommand::showFiles);
            const size_t attention = needingAttentionCount(state);
            if (attention != 0) {
                // The count is worded to agree with its number: "1 needs attention", "3 need
                // attention".
                files.value = countText(static_cast<int64_t>(attention)) + (attention == 1 ? " needs" : " need") +
                              " attention";
                files.valueTint = Tint::orange;
            }
            rows.push_back(files);
        }
    }
    if (availableUpdate) {
        rows.push_back(action("Update to Keldwick " + *availableUpdate + "\u2026", true, PanelCommand::update));
    }
    rows.push_back(separator());
    PanelRow settingsRow = action("Keldwick Settings\u2026", true, PanelCommand::settings);
    // The shortcut characters are shown and spoken by the row widget as Ctrl with the uppercased
    // key.
    settingsRow.shortcut = ',';
    rows.push_back(settingsRow);
    PanelRow quit = action("Quit Keldwick", true, PanelCommand::quit);
    quit.shortcut = 'q';
    rows.push_back(quit);
}

}  // namespace

bool canMoveNow(const ModelState& state) {
    // Each condition is checked only when every one before it holds.
    return state.driveRoot && state.activity == Activity::idle && canMoveFiles(state) && state.canReadHome;
}

PanelContents panel(const ModelState& state, const std::optional<std::string>& availableUpdate, Date now,
            const std::string& locale) {
    PanelContents result;
    result.header.testMode = state.settings.dryRunMode;
    result.header.subtitle = subtitle(state.settings);
    // Before setup, `moveAutomatically` stays empty and `switchHelp` blank, which marks the switch
    // as absent.
    if (state.settings.onboardingComplete) {
        result.header.moveAutomatically = !state.settings.isPaused;
        result.header.switchHelp =
            state.settings.isPaused ? "Paused. Turn on to let Keldwick free up space when your computer runs low."
                                    : "On: Keldwick frees up space when your computer runs low. Turn off to pause.";
    }
    addStatus(state, result.rows);
    // This separator always comes before the storage header, so the storage section starts after a
    // separator whether or not there is a status.
    result.rows.push_back(separator());
    addStorage(state, result.rows);
    addMovedAndLastRun(state, now, locale, result.rows);
    addCommands(state, availableUpdate, result.rows);
    return result;
}

std::string accessibleRowName(const PanelRow& row) {
    // Only status rows speak their detail; every other kind speaks its value. An empty second part
    // leaves the title alone, with no trailing ", ".
    const std::string second = row.kind == PanelRow::Kind::status ? row.detail.value_or("") : row.value;
    return second.empty() ? row.title : row.title + ", " + second;
}

std::string storageAccessibleValue(const PanelRow& row) {
    std::string text = row.value;
    if (row.fill) {
        // lround rounds halves away from zero.
        const std::string percent = std::to_string(std::lround(*row.fill * 100)) + " percent full";
        text = text.empty() ? percent : text + ", " + percent;
    }
    return text;
}

}  // namespace keldwick
