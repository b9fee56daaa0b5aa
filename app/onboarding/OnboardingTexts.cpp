/*
 * Builds the setup guide's wording from plain values, so the Qt pages only display the strings. It
 * covers sandbox commands, permission notes, the space and level notes, the folder summary, the
 * drive page's status, the done page's texts, the bottom bar's buttons and the step a Back or
 * Continue lands on. sandboxCommand feeds both sandboxStepText and permissionBlockedText.
 * shownFolder renders paths for showFolderAnswer and refusedByModeNote. folderSummary builds a
 * throwaway ModelState so that it can reuse managedFolderNames. None of these functions keeps
 * state between calls.
 */
#include "onboarding/OnboardingTexts.h"

#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "model/DisplayTexts.h"
#include "model/StatusTexts.h"
#include "scanning/AppSettings.h"

namespace keldwick {

namespace {
// A decimal gigabyte: doneTexts shows the could-move-now line only from 1,000,000,000 bytes up.
constexpr int64_t kGigabyte = 1'000'000'000;
}

// Gives a terminal command only for Flatpak and Snap; Kind::none breaks out of the switch and gets
// nullopt.
std::optional<std::string> sandboxCommand(const HomeAccess::Sandbox& sandbox) {
    switch (sandbox.kind) {
    case HomeAccess::Sandbox::Kind::flatpak:
        return "flatpak override --user --filesystem=home " + sandbox.id;
    case HomeAccess::Sandbox::Kind::snap:
        return "snap connect " + sandbox.id + ":home";
    case HomeAccess::Sandbox::Kind::none:
        break;
    }
    return std::nullopt;
}

// With no sandbox command there is no step to show. The command sits between backticks and the
// sandbox kind between **.
std::optional<std::string> sandboxStepText(const HomeAccess::Sandbox& sandbox) {
    const auto command = sandboxCommand(sandbox);
    if (!command) return std::nullopt;
    const std::string kind = sandbox.kind == HomeAccess::Sandbox::Kind::flatpak ? "Flatpak" : "Snap";
    // A Flatpak's permissions take effect at its next start; a Snap's connection at once.
    return "Keldwick runs in a **" + kind + "** sandbox. Give it your home folder: in a terminal, run `" + *command +
           (sandbox.kind == HomeAccess::Sandbox::Kind::flatpak ? "`, then start Keldwick again." : "`.");
}

// The explanation always comes first; the command is added in parentheses only when the sandbox
// has one.
std::string permissionBlockedText(const HomeAccess::Sandbox& sandbox) {
    const std::string why =
        "Keldwick can't open the folders in your home. That happens when it runs confined: in a Flatpak or Snap "
        "sandbox without access to your home folder, or under an AppArmor or SELinux rule. ";
    if (const auto command = sandboxCommand(sandbox))
        return why + "Give it access to your home folder (in a terminal: " + *command + "), then come back here.";
    return why + "Give it access to your home folder, then come back here.";
}

std::string driveNameOrDefault(const std::optional<Drive>& drive) {
    return drive ? drive->name : kYourDrive;
}

// When the free amount is unknown, the first sentence is dropped and only the rule about moving
// files is given.
std::string spaceHeaderText(std::optional<int64_t> freeBytes, const std::optional<Drive>& drive) {
    std::string text;
    if (freeBytes) text = "Your computer has " + byteCountText(*freeBytes) + " free right now. ";
    return text + "When it drops below the amount you choose, Keldwick moves old files to " +
           driveNameOrDefault(drive) + " to make room.";
}

// Strictly below: free space equal to the keep-free amount gets no note.
bool showsBelowLevelNote(std::optional<int64_t> freeBytes, int64_t keepFreeBytes) {
    return freeBytes && *freeBytes < keepFreeBytes;
}

std::optional<std::string> levelNoteText(std::optional<int64_t> freeBytes, std::optional<int64_t> totalBytes,
                                         int64_t keepFreeBytes) {
    // The impossible level is checked first and wins over the below-level note. For example, a 256
    // GB total with a 300 GB keep-free amount gives "can never have"; an equal amount does too.
    if (totalBytes && keepFreeBytes >= *totalBytes) {
        return "Your computer holds " + byteCountText(*totalBytes) + " in all, so it can never have " +
               gigabytesText(keepFreeBytes) + " free.";
    }
    if (showsBelowLevelNote(freeBytes, keepFreeBytes)) {
        return "Your computer is already below this, so Keldwick will show you what it can move right after setup.";
    }
    return std::nullopt;
}

std::string folderSummary(const std::vector<FolderChoice>& folders, const std::string& locale) {
    // The same list wording as the folders the program already searches.
    ModelState chosen;
    // Folders that are switched off are left out. If none are on, the user is asked to choose one
    // instead of getting an empty list.
    for (const auto& folder : folders)
        if (folder.isOn) chosen.settings.managedFolders.push_back(folder.path);
    if (chosen.settings.managedFolders.empty()) return "Choose at least one folder for Keldwick to look in.";
    return "Keldwick looks for old files in " + managedFolderNames(chosen, locale) + ".";
}

DriveStepStatus driveStepStatus(bool isMeasuring, const std::optional<std::string>& measuredName,
                                const std::optional<DriveProfile>& profile, const std::optional<std::string>& driveError) {
    // Measuring wins over any earlier profile or error. Ready needs both a profile and the
    // measured name, then an error is shown, else a default-built status.
    if (isMeasuring)
        return {DriveStepStatus::Kind::measuring, "Checking the drive's speed (about 10 seconds)\u2026", ""};
    if (profile && measuredName) return {DriveStepStatus::Kind::ready, *measuredName + " is ready", profile->summary()};
    if (driveError) return {DriveStepStatus::Kind::failed, *driveError, ""};
    return {};
}

DoneTexts doneTexts(const ModelState& state, const std::optional<Drive>& drive, int64_t keepFreeBytes,
                    std::optional<int64_t> movableBytes) {
    const std::string name = driveNameOrDefault(drive);
    DoneTexts texts;
    texts.headerText = state.hasTray
                           ? "Keldwick lives in your system tray. Click its icon anytime to see how much space you "
                             "have, make room, or get files back."
                           : "This desktop has no tray, so Keldwick's panel opens as a window. Open Keldwick again "
                             "anytime to see how much space you have, make room, or get files back.";
    texts.levelTitle = "When your computer has less than " + gigabytesText(keepFreeBytes) + " free";
    texts.levelText = "Keldwick moves files you haven't used in a while to " + name +
                      ". The first time, it shows you the list and waits for your OK.";
    texts.keepTitle = "Keep " + name + " plugged in when you can";
    texts.keepText =
        "Files on it only open while it's connected. If the file manager ever says a file's original can't be "
        "found, just plug the drive back in.";
    // 999,999,999 bytes or an estimate not yet made leaves movableText empty, and DoneStep hides
    // its panel.
    if (movableBytes && *movableBytes >= kGigabyte)
        texts.movableText = byteCountText(*movableBytes) + " you haven't opened in " + minimumAgeText(state) +
                            " could move to " + name + " now.";
    return texts;
}

OnboardingBar onboardingBar(OnboardingModel::Step step, bool canContinue, bool canReadHome) {
    using Step = OnboardingModel::Step;
    OnboardingBar bar;
    // Back shows everywhere but on the welcome step. Later shows only on the home-access step
    // while the home can't be read.
    bar.showsBack = step != Step::welcome;
    bar.showsLater = step == Step::homeAccess && !canReadHome;
    // The done step has no enable test: its primary button is always "Done" and finishes the
    // guide.
    if (step == Step::done) {
        bar.primaryTitle = "Done";
        bar.primaryFinishes = true;
        return bar;
    }
    bar.primaryTitle = step == Step::welcome ? "Get Started" : "Continue";
    // On the home-access step, continuing also needs a readable home, whatever canContinue says.
    bar.primaryEnabled = canContinue && (step != Step::homeAccess || canReadHome);
    return bar;
}

std::optional<OnboardingModel::Step> movedStep(OnboardingModel::Step step, int offset) {
    // No step comes back when stepFromRaw finds none for the raw value, or when it gives the same
    // step, as an offset of 0 does.
    auto moved = OnboardingModel::stepFromRaw(static_cast<int>(step) + offset);
    if (!moved || *moved == step) return std::nullopt;
    return moved;
}

namespace {

// A folder as the user knows it: inside the home with "~/", else whole, in quotes.
std::string shownFolder(const std::string& folder, const std::string& home) {
    // For home "/home/u/" and folder "/home/u/Music", the home without slashes has 7 characters
    // and the +1 skips the separator, giving "~/Music". The home itself is shown whole.
    const std::string path = PathUtil::isInside(folder, home) && folder != home
                                 ? "~/" + folder.substr(PathUtil::withoutTrailingSlashes(home).size() + 1)
                                 : folder;
    return "\u201c" + path + "\u201d";
}

}  // namespace

std::optional<std::string> showFolderAnswer(const FolderShowing& showing, const std::string& home,
                                            const HomeAccess::Sandbox& sandbox) {
    // No folder to show means the home couldn't be opened, so the answer is the permission text.
    if (!showing.folder) return permissionBlockedText(sandbox);
    // A folder that was shown needs no answer.
    if (showing.shown) return std::nullopt;
    return "Nothing could show " + shownFolder(*showing.folder, home) +
           ": no file manager answered. Open it in your file manager yourself and, in its Properties, let "
           "yourself open it.";
}

std::string permissionIntroText(bool inWindow, bool canReadHome) {
    if (inWindow) {
        return canReadHome ? "Keldwick needs to open your folders to free up space."
                           : "Keldwick can't free up space until it can open your folders. Here is what keeps it out:";
    }
    const std::string need =
        "To move files out of your Downloads, Desktop and Documents folders, Keldwick needs to open them.";
    return canReadHome ? need : need + " If it can't, here is what keeps it out and what to do:";
}

// If any folder refuses by its own permissions, the message leaves out "Done" and speaks only of
// the other files.
std::string accessGrantedText(const std::vector<std::string>& refusedByMode) {
    // Beside a folder it can't reach, Keldwick isn't done: it reaches the others.
    if (!refusedByMode.empty()) return "Keldwick can reach your other files.";
    return "Done \u2014 Keldwick can reach your files.";
}

std::optional<std::string> refusedByModeNote(const std::vector<std::string>& folders, const std::string& home) {
    if (folders.empty()) return std::nullopt;
    std::string names;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Separators give "A", "A and B", "A, B and C", with no comma before "and", unlike
        // managedFolderNames.
        if (i > 0) names += i + 1 == folders.size() ? " and " : ", ";
        names += shownFolder(folders[i], home);
    }
    // One folder takes "keeps", "its" and "it"; two or more take "keep", "their" and "them".
    const bool one = folders.size() == 1;
    return names + (one ? " keeps" : " keep") + " you out by " + (one ? "its" : "their") +
           " own permissions, so Keldwick leaves " + (one ? "it" : "them") + " alone.";
}

}  // namespace keldwick
