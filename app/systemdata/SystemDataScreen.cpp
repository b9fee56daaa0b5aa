/*
 * Turns the model's state and the window's own state into the texts and flags the System Data
 * window lays out, with no widgets involved. systemDataScreen builds the whole screen from
 * chosenBytes, canMove and the movable helpers, and the window computes it again at every render.
 * movingText, moveOutcome, linksIntoDrive and removeMovable serve one move from its start to its
 * outcome; only linksIntoDrive looks at the disk.
 */
#include "systemdata/SystemDataScreen.h"

#include "foundation/FileStat.h"
#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "model/StatusTexts.h"
#include "ui/RelativeDate.h"

namespace keldwick {

namespace {

// Wraps the name in typographic double quotes, as in “Steam”.
std::string quotedName(const std::string& name) { return "\u201C" + name + "\u201D"; }

}  // namespace

// No caches measured yet gives 0, which keeps Clear off while loading. Saturating::add keeps a
// huge total from overflowing. Example: "A" (1 GB) and "B" ticked, with no cache named "B" in the
// list: the total is 1 GB.
int64_t chosenBytes(const SystemDataState& view) {
    if (!view.caches) return 0;
    int64_t total = 0;
    for (const CacheLocation& location : *view.caches) {
        if (view.chosen.count(location.name)) total = Saturating::add(total, location.size);
    }
    return total;
}

// Any operation under way in this window, clearing included, blocks every move.
bool canMove(const ModelState& state, const SystemDataState& view) {
    return state.settings.onboardingComplete && state.driveRoot && state.activity == Activity::idle &&
           !view.working;
}

std::string movableSymbol(MovableData::Kind kind) {
    switch (kind) {
        case MovableData::Kind::appFiles: return "application";
        case MovableData::Kind::emulator: return "phone-basic";
        case MovableData::Kind::models: return "brain";
    }
    // Reached only for a value outside the listed kinds.
    return "application";
}

std::string movableName(const MovableData& item) {
    // App files and emulators keep the name everything else gives their folder once moved.
    return item.kind == MovableData::Kind::models ? item.name : ItemName::display(item.path);
}

// An item an app holds open shows only that app, with no kind or date. Otherwise the parts are
// joined with a middle dot; without lastUsed only the kind shows. Example: app files named "Steam"
// in a folder ".steam", last used three days ago: "Files of Steam · changed 3 days ago".
std::string movableSubtitle(const MovableData& item, Date now) {
    if (item.openIn) return "Open in " + *item.openIn;
    std::vector<std::string> parts;
    std::optional<std::string> relative;
    if (item.lastUsed) relative = relativeDateText(*item.lastUsed, now);
    auto changed = [&](const std::string& kind) {
        parts.push_back(kind);
        if (relative) parts.push_back("changed " + *relative);
    };
    switch (item.kind) {
        case MovableData::Kind::appFiles: {
            // The folder goes by its own name; the app it belongs to is said here.
            const bool named = !item.name.empty() && item.name != PathUtil::name(item.path);
            changed(named ? "Files of " + item.name : "App files");
            break;
        }
        case MovableData::Kind::emulator: changed("Android emulator"); break;
        case MovableData::Kind::models: changed("AI models"); break;
    }
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += " \u00B7 ";
        text += part;
    }
    return text;
}

SystemDataScreen systemDataScreen(const ModelState& state, const SystemDataState& view, Date now) {
    SystemDataScreen screen;
    const int64_t chosen = chosenBytes(view);
    screen.clearTitle = "Clear " + byteCountText(chosen) + "\u2026";
    // Ticked caches that hold 0 bytes leave the button off.
    screen.clearEnabled = chosen != 0 && !view.working;
    screen.confirmTitle = "Delete " + byteCountText(chosen) + " of caches?";
    screen.cachesLoading = !view.caches;
    if (view.caches) {
        screen.noCaches = view.caches->empty();
        for (const CacheLocation& location : *view.caches) {
            // One row per cache in the measured order, ticked when its name is in the chosen set.
            screen.caches.push_back({location.name, location.note, byteCountText(location.size),
                                     view.chosen.count(location.name) != 0});
        }
    }

    const std::string drive = driveDisplayName(state);
    screen.movableTitle = "Move to " + drive;
    screen.movableSubtitle = state.driveRoot ? "Whatever uses them needs " + drive + " plugged in."
                                             : "Plug in " + drive + " to move these.";
    screen.movableLoading = !view.movable;
    if (view.movable) {
        screen.nothingToMove = view.movable->empty();
        const bool movable = canMove(state, view);
        for (const MovableData& item : *view.movable) {
            std::string icon;
            // Matched by the item's name, not its path; before the apps are read, or with no
            // match, the icon stays empty and the window falls back to the symbol.
            if (item.kind == MovableData::Kind::appFiles && view.apps) {
                if (auto app = view.apps->match(item.name)) icon = app->icon;
            }
            // An item an app holds open never gets an enabled Move button, even when moving is
            // otherwise possible.
            screen.movable.push_back({item.path, movableName(item), std::move(icon), movableSubtitle(item, now),
                                      byteCountText(item.size), movableSymbol(item.kind), movable && !item.openIn});
        }
    }

    // A running operation hides the last outcome without forgetting it.
    if (view.working) {
        screen.showsProgress = true;
        screen.footer = *view.working;
    } else if (view.message) {
        screen.footer = *view.message;
    }
    return screen;
}

// Example: freed 1.20 GB, kept 1 gives "Freed 1.20 GB. 1 item was open in an app, so it stayed.";
// kept 0 gives only the first sentence.
std::string clearedMessage(int64_t freed, int64_t kept) {
    std::string text = "Freed " + byteCountText(freed) + ".";
    if (kept == 0) return text;
    return text + " " + std::to_string(kept) + (kept == 1 ? " item was open in an app, so it stayed."
                                                          : " items were open in an app, so they stayed.");
}

std::string movingText(const MovableData& item, const ModelState& state) {
    return "Moving " + quotedName(movableName(item)) + " to " + driveDisplayName(state) + "\u2026";
}

MoveOutcome moveOutcome(const MovableData& item, const ModelState& state, bool linked,
                        const std::optional<std::string>& returned) {
    // A standing link counts as moved even when the model also returned an explanation; an
    // explanation in turn comes before the test-mode text.
    if (linked) return {true, "Moved " + quotedName(movableName(item)) + " to " + driveDisplayName(state) + "."};
    if (returned) return {false, *returned};
    // A test run leaves the item where it is by design: tell what it found, not a failure.
    if (state.settings.dryRunMode) return {false, state.lastRun.value_or(kTestModeNothingMoved)};
    return {false, "Couldn't move " + quotedName(movableName(item)) + "."};
}

// Both sides are resolved with canonical, so a link through other links still counts. A path that
// is still a plain folder, or whose link does not resolve, is false.
bool linksIntoDrive(const std::string& path, const std::optional<std::string>& driveRoot) {
    if (!driveRoot) return false;
    const std::optional<FileStat> status = FileStat::peek(path);
    if (!status || !status->isSymlink()) return false;
    const std::optional<std::string> target = PathUtil::canonical(path);
    const std::optional<std::string> root = PathUtil::canonical(*driveRoot);
    // A link to the drive root itself is not a finished move.
    if (!target || !root || *target == *root) return false;
    return PathUtil::isInside(*target, *root);
}

void removeMovable(SystemDataState& view, const std::string& path) {
    if (!view.movable) return;
    // Removes every entry with that path; with no list yet, nothing happens.
    std::erase_if(*view.movable, [&](const MovableData& item) { return item.path == path; });
}

}  // namespace keldwick
