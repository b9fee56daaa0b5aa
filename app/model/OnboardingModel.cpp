/*
 * Holds the first-run guide's choices and turns them into one settings change at the end. Views
 * write the step, folders, keep-free level and login switch through setters, and most of them emit
 * only on a real change, through assign. Picking a drive runs a speed test, and confirmDrive then
 * marks that pick; both run through pick_, so a later pick drops an earlier outcome. The
 * movable-bytes estimate runs through estimate_ in the same way. finish needs a marked drive and
 * its profile before it writes anything, and then emits finished.
 */
#include "model/OnboardingModel.h"

#include <algorithm>

#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "model/AutomaticCheck.h"
#include "model/DriveController.h"
#include "model/KeepFreeLevels.h"
#include "model/MainThread.h"
#include "model/ModelStore.h"
#include "model/SettingsController.h"
#include "scanning/AppSettings.h"
#include "scanning/Scanner.h"

namespace keldwick {

std::optional<OnboardingModel::Step> OnboardingModel::stepFromRaw(int raw) {
    // Accepts only the enum's explicit numbers 0 to 4, so 5 or -1 gives none rather than an
    // invalid Step.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<Step>(raw);
}

// The starting keep-free level is the default threshold, fitted to the computer disk size known
// now; the connection below refits it when that size changes.
OnboardingModel::OnboardingModel(const ModelStore& store, PlanSources sources, SettingsController& settings,
                                 DriveController& drives, BackgroundWork work, std::shared_ptr<FilePicker> picker,
                                 HomeAccess::Sandbox sandbox, QObject* parent)
    : QObject(parent),
      store_(store),
      sources_(std::move(sources)),
      settings_(settings),
      driveController_(drives),
      work_(std::move(work)),
      picker_(std::move(picker)),
      sandbox_(std::move(sandbox)),
      keepFreeBytes_(fittingKeepFree(AppSettings{}.thresholdBytes, store.state().computerTotalBytes)) {
    // The level offered is one the disk can reach: once its size is known, or another disk's.
    connect(&store_, &ModelStore::changed, this, [this](ModelFields fields) {
        // Other field changes leave the level alone, so a value the user set is touched only when
        // the disk size changes.
        if (!fields.has(ModelField::computerTotalBytes)) return;
        // Refits the current level rather than the default, so a user's choice is the starting
        // point; assign emits only if the fitted value differs.
        assign(keepFreeBytes_, fittingKeepFree(keepFreeBytes_, store_.state().computerTotalBytes),
               &OnboardingModel::keepFreeBytesChanged);
    });
}

void OnboardingModel::setStep(Step step) {
    assertMainThread();
    assign(step_, step, &OnboardingModel::stepChanged);
}

void OnboardingModel::setDrives(std::vector<DriveOption> drives) {
    assertMainThread();
    // The list is replaced without a comparison, so unlike the other setters this always emits.
    drives_ = std::move(drives);
    emit drivesChanged();
}

void OnboardingModel::setKeepFreeBytes(int64_t bytes) {
    assertMainThread();
    assign(keepFreeBytes_, bytes, &OnboardingModel::keepFreeBytesChanged);
}

void OnboardingModel::setOpenAtLogin(bool on) {
    assertMainThread();
    assign(openAtLogin_, on, &OnboardingModel::openAtLoginChanged);
}

void OnboardingModel::setFolderOn(const std::string& path, bool on) {
    assertMainThread();
    // Matches the exact path string; addFolder never appends a path that is already listed.
    auto found = std::find_if(folders_.begin(), folders_.end(), [&](const FolderChoice& f) { return f.path == path; });
    if (found == folders_.end()) return;
    found->isOn = on;
    // Emits even when the folder already had that value.
    emit foldersChanged();
}

std::vector<FolderChoice> OnboardingModel::chosenFolders() const {
    std::vector<FolderChoice> chosen;
    // Keeps list order, so finish stores the folders in the order they are shown.
    std::copy_if(folders_.begin(), folders_.end(), std::back_inserter(chosen),
                 [](const FolderChoice& f) { return f.isOn; });
    return chosen;
}

bool OnboardingModel::canContinue() const {
    switch (step_) {
        case Step::space:
            // With every folder switched off, Continue is blocked on this step.
            return !chosenFolders().empty();
        case Step::drive:
            // These are the same conditions under which confirmDrive acts, so Continue is offered
            // only when pressing it can do something.
            return profile_.has_value() && measured_.has_value() && !isMeasuring_ && !isMarking_;
        case Step::welcome:
        case Step::homeAccess:
        case Step::done:
            return true;
    }
    return true;
}

void OnboardingModel::refreshDrives() {
    assertMainThread();
    // replace ties the reply to the newest listing; a failed listing keeps the drives already
    // shown.
    driveController_.listOptions(listing_.replace<std::vector<DriveOption>>(
        [this](EngineOutcome<std::vector<DriveOption>> outcome) {
            if (outcome.succeeded()) setDrives(std::move(*outcome.value));
        }));
}

FolderChoice OnboardingModel::folderChoice(std::string path) const {
    // A folder the scanner would skip starts switched off and carries the reason as its problem.
    auto reason = Scanner::reasonToSkip(path, scanRules(store_.state()));
    return FolderChoice{std::move(path), !reason.has_value(), std::move(reason)};
}

void OnboardingModel::loadFolders() {
    assertMainThread();
    // A loaded list may hold the user's switches and added folders, and reloading would lose them.
    if (!folders_.empty()) return;
    std::vector<FolderChoice> folders;
    for (auto& path : AppSettings::defaultFolders(store_.state().home)) folders.push_back(folderChoice(path));
    folders_ = std::move(folders);
    emit foldersChanged();
}

void OnboardingModel::addFolder() {
    assertMainThread();
    PickRequest request;
    request.folders = true;
    request.files = false;
    request.multiple = true;
    request.startIn = store_.state().home;
    request.button = "Add";
    request.message = "Choose folders where Keldwick should look for old files.";
    // A cancelled picker gives no value, and nothing changes.
    auto chosen = picker_->pick(request);
    if (!chosen) return;
    for (const auto& picked : *chosen) {
        // Canonicalising stops another spelling of a listed folder from being added twice; if it
        // fails, the picked path is used as given.
        std::string path = PathUtil::canonical(picked).value_or(picked);
        if (std::any_of(folders_.begin(), folders_.end(), [&](const FolderChoice& f) { return f.path == path; }))
            continue;
        folders_.push_back(folderChoice(std::move(path)));
        // Emitted once per appended folder; a pick made only of duplicates emits nothing.
        emit foldersChanged();
    }
}

void OnboardingModel::estimateMovable() {
    assertMainThread();
    // An estimate overtaken by a newer one, or cancelled, stops and is dropped.
    estimate_.cancel();
    // Cleared first, so the amount reads as unknown while a new estimate runs or when a check
    // below stops it.
    assign(movableBytes_, std::nullopt, &OnboardingModel::movableBytesChanged);
    // Without a measured profile and a mount path there is nothing to estimate against.
    if (!profile_ || !driveRoot_) return;
    if (!store_.state().canReadHome || store_.state().journalProblem) return;
    std::vector<std::string> paths;
    for (const auto& folder : chosenFolders()) paths.push_back(folder.path);
    // The builder is made here from the current state and moved into the job together with a copy
    // of the drive root.
    auto builder = planBuilder(store_.state(), sources_, paths, *profile_);
    estimate_.run<int64_t>(
        WorkPriority::user,
        [builder = std::move(builder), root = *driveRoot_](const LatestJob::Cancel& cancel) mutable {
            // The job's cancel token goes to the builder, so cancel() or a newer estimate can stop
            // the work.
            builder.cancel = cancel;
            return builder.movableBytes(root);
        },
        [this](EngineOutcome<int64_t> outcome) {
            // A failed or cancelled estimate leaves movableBytes as none.
            if (outcome.succeeded()) assign(movableBytes_, *outcome.value, &OnboardingModel::movableBytesChanged);
        });
}

void OnboardingModel::cancelEstimate() {
    assertMainThread();
    estimate_.cancel();
}

void OnboardingModel::choose(const DriveOption& option) {
    assertMainThread();
    // Every trace of the earlier pick is cleared before the test, so canContinue stays false until
    // this test succeeds.
    measured_.reset();
    assign(chosenDriveID_, option.id(), &OnboardingModel::chosenDriveIDChanged);
    assign(drive_, std::nullopt, &OnboardingModel::driveChanged);
    assign(measuredName_, std::nullopt, &OnboardingModel::profileChanged);
    assign(profile_, std::nullopt, &OnboardingModel::profileChanged);
    assign(driveRoot_, std::nullopt, &OnboardingModel::driveRootChanged);
    assign(driveError_, std::nullopt, &OnboardingModel::driveErrorChanged);
    assign(isMarking_, false, &OnboardingModel::isMarkingChanged);
    assign(isMeasuring_, true, &OnboardingModel::isMeasuringChanged);
    // A later pick owns the fields; an earlier one's outcome is no longer wanted.
    driveController_.testSpeed(option, pick_.replace<DriveProfile>([this, option](EngineOutcome<DriveProfile> outcome) {
        if (outcome.succeeded()) {
            // measured_ is set only on success; it is the option that confirmDrive marks.
            measured_ = option;
            assign(measuredName_, option.volume.name, &OnboardingModel::profileChanged);
            assign(profile_, *outcome.value, &OnboardingModel::profileChanged);
            assign(driveRoot_, option.volume.mountPath, &OnboardingModel::driveRootChanged);
        } else {
            assign(driveError_, driveChoiceFailureText(option.volume.name, outcome.error),
                   &OnboardingModel::driveErrorChanged);
            // The failed option no longer counts as chosen, and driveError says why.
            assign(chosenDriveID_, std::nullopt, &OnboardingModel::chosenDriveIDChanged);
        }
        // Runs on both outcomes, so after a failure the step is ready for another pick.
        assign(isMeasuring_, false, &OnboardingModel::isMeasuringChanged);
    }));
}

void OnboardingModel::confirmDrive() {
    assertMainThread();
    if (!measured_ || !profile_ || isMeasuring_ || isMarking_) return;
    // Already marked: the drive is not marked again, and the guide only moves on.
    if (drive_) {
        setStep(Step::space);
        return;
    }
    // Copied because the callback outlives this call, and measured_ may be reset or replaced
    // before it runs.
    const DriveOption option = *measured_;
    assign(isMarking_, true, &OnboardingModel::isMarkingChanged);
    // Marking belongs to the pick it confirms: a later pick drops its outcome.
    driveController_.mark(option, pick_.replace<Drive>([this, option](EngineOutcome<Drive> outcome) {
        // Cleared first, so both branches end with marking off.
        assign(isMarking_, false, &OnboardingModel::isMarkingChanged);
        if (outcome.succeeded()) {
            assign(drive_, *outcome.value, &OnboardingModel::driveChanged);
            setStep(Step::space);
            return;
        }
        // A failed mark undoes the measured pick, and the user must pick and test again.
        measured_.reset();
        assign(measuredName_, std::nullopt, &OnboardingModel::profileChanged);
        assign(profile_, std::nullopt, &OnboardingModel::profileChanged);
        assign(driveRoot_, std::nullopt, &OnboardingModel::driveRootChanged);
        assign(driveError_, driveChoiceFailureText(option.volume.name, outcome.error),
               &OnboardingModel::driveErrorChanged);
        assign(chosenDriveID_, std::nullopt, &OnboardingModel::chosenDriveIDChanged);
    }));
}

std::optional<std::string> OnboardingModel::finish() {
    assertMainThread();
    // Without a marked drive and its profile, nothing is written and no error is returned.
    if (!drive_ || !profile_) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& folder : chosenFolders()) paths.push_back(folder.path);
    const int64_t keep = keepFreeBytes_;
    // The target too lies within the disk: no later text speaks of an amount never chosen
    // and never reached.
    settings_.update(SettingsChanges::completeOnboarding(*drive_, *profile_, std::move(paths), keep,
                                                         targetOnDisk(keep, store_.state().computerTotalBytes)));
    std::optional<std::string> loginProblem;
    // In a Flatpak or Snap the sandbox's own rules start programs at login and let them
    // notify: an autostart file written from inside wouldn't start this program.
    const bool sandboxed = sandbox_.kind != HomeAccess::Sandbox::Kind::none;
    if (!sandboxed) {
        try {
            settings_.setOpenAtLogin(openAtLogin_);
        } catch (const std::exception& e) {
            // The guide still finishes; the switch goes back to what really holds and the
            // user hears why.
            Log::error("app", std::string("Couldn't change the login item: ") + e.what());
            loginProblem = e.what();
            assign(openAtLogin_, !openAtLogin_, &OnboardingModel::openAtLoginChanged);
        }
        // Asked only outside a sandbox, after the login item, whether or not setting the login
        // item failed.
        settings_.requestNotificationPermission();
    }
    // Emitted even after a login-item failure, because the settings were already written above.
    emit finished();
    return loginProblem;
}

}  // namespace keldwick
