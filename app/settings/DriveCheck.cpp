/*
 * Runs the settings window's two slow drive jobs: measuring a newly chosen drive and checking the
 * speed of the current one. Each job records its state in work_ (text for a job under way, or an
 * error), runs through the offload port, and fills a shared Result that the completion reads back.
 * Settings change only when a job succeeds; the completion then clears work_ or puts the error in
 * it. setWork emits changed only when the value really differs, and a completion that arrives
 * after the check is gone does nothing.
 */
#include "settings/DriveCheck.h"

#include <QPointer>
#include <memory>
#include <optional>

namespace keldwick {

namespace {

// useDrive reports a failure as an exception in `failure`, checkSpeed as a message in `error`;
// `value` is set only on success.
template <class T>
struct Result {
    std::optional<T> value;
    std::string error;
    std::exception_ptr failure;
};

}  // namespace

DriveCheck::DriveCheck(Ports ports, QObject* parent) : QObject(parent), ports_(std::move(ports)) {}

void DriveCheck::setWork(DriveWork work) {
    if (work == work_) return;
    work_ = std::move(work);
    emit changed();
}

bool DriveCheck::useDrive(const DriveOption& option) {
    // No drive is measured while canChangeDrive refuses for the current state and work; the false
    // return tells the caller nothing started.
    if (!canChangeDrive(ports_.state(), work_)) return false;
    setWork({checkingDriveText(option.volume.name), std::nullopt});
    auto result = std::make_shared<Result<std::pair<Drive, DriveProfile>>>();
    QPointer<DriveCheck> self(this);
    ports_.offload(
        [result, option, system = ports_.system] {
            try {
                result->value = option.measure(system);
            } catch (...) {
                result->failure = std::current_exception();
            }
        },
        [self, result, name = option.volume.name] {
            if (!self) return;
            if (result->value) {
                auto [drive, profile] = *result->value;
                self->ports_.updateSettings([drive, profile](AppSettings& settings) {
                    settings.drive = drive;
                    settings.driveProfile = profile;
                });
                self->setWork({});
            } else {
                // A drive that could not be measured leaves the stored drive unchanged and shows
                // an error built from its name and the exception.
                self->setWork({std::nullopt, driveChoiceFailureText(name, result->failure)});
            }
        });
    return true;
}

bool DriveCheck::checkSpeed() {
    const ModelState& state = ports_.state();
    if (!canCheckSpeed(state, work_) || !state.settings.drive) return false;
    setWork({kCheckingSpeed, std::nullopt});
    const std::string root = *state.driveRoot;
    const std::string driveID = state.settings.drive->id;
    std::optional<DriveHardware> hardware;
    std::optional<std::string> kernelName;
    // Known hardware from the stored profile is reused; otherwise the volume's kernel name lets
    // the background job look the hardware up.
    if (state.settings.driveProfile && state.settings.driveProfile->hardware) {
        hardware = state.settings.driveProfile->hardware;
    } else if (state.driveVolume) {
        kernelName = state.driveVolume->kernelName;
    }
    auto result = std::make_shared<Result<DriveProfile>>();
    QPointer<DriveCheck> self(this);
    ports_.offload(
        [result, root, hardware, kernelName, system = ports_.system] {
            try {
                DriveProfile profile;
                profile.hardware = hardware;
                if (!hardware && kernelName) profile.hardware = system.hardware(*kernelName);
                profile.benchmark = system.benchmark(root);
                result->value = std::move(profile);
            } catch (const std::exception& e) {
                result->error = e.what();
            }
        },
        [self, result, driveID] {
            if (!self) return;
            // The user chose another drive meanwhile: these speeds are not its speeds.
            const auto& chosen = self->ports_.state().settings.drive;
            if (!chosen || chosen->id != driveID) {
                self->setWork({});
                return;
            }
            if (result->value) {
                self->ports_.updateSettings(
                    [profile = *result->value](AppSettings& settings) { settings.driveProfile = profile; });
                self->setWork({});
            } else {
                self->setWork({std::nullopt, result->error});
            }
        });
    return true;
}

}  // namespace keldwick
