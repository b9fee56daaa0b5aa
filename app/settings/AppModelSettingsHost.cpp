/*
 * Implements SettingsHost for the running program, mostly by forwarding to the AppModel, its
 * settings, its services, the Updater and the login-item helpers. It builds a DriveCheck whose
 * ports read the model state, apply settings changes, run work at user priority on the model's
 * work queue and use the drive system, so drive jobs belong to this host and not to a window.
 * shownFields goes to the base host to limit which model changes count as visible. Updater
 * availability and the drive check's changes raise stateChanged directly, and a change of mounts
 * raises volumesChanged. Callbacks handed to the model hold a QPointer and are dropped once the
 * host is gone.
 */
#include "settings/AppModelSettingsHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include "desktop/LoginItem.h"
#include "desktop/Updater.h"
#include "drives/DriveLayout.h"
#include "model/AppModel.h"

namespace keldwick {

namespace {

// What the tabs show (SettingsScreens) and the window around them: a progress tick or
// the computer's free space changes none of it, and a render for each would be wasted.
constexpr ModelFields shownFields = ModelField::settings | ModelField::settingsProblem | ModelField::settingsTab |
                                    ModelField::pins | ModelField::home | ModelField::records |
                                    ModelField::driveRoot | ModelField::driveVolume | ModelField::activity;

}  // namespace

// The four DriveCheck ports, in order: read state, apply a settings change, offload work, and the
// drive system.
AppModelSettingsHost::AppModelSettingsHost(AppModel& model, Updater& updater, QObject* parent)
    : AppModelWindowHost(model, shownFields, parent),
      updater_(updater),
      check_({[this]() -> const ModelState& { return model_.state(); },
              [this](const SettingsChange& change) { model_.settings().update(change); },
              [this](std::function<void()> work, std::function<void()> then) {
                  // The work is run as a job returning bool only to fit run<bool>. The outcome is
                  // ignored and `then` is called with no arguments; DriveCheck's own work catches
                  // its failures into the shared result that `then` reads.
                  model_.work().run<bool>(
                      WorkPriority::user,
                      [work = std::move(work)] {
                          work();
                          return true;
                      },
                      [then = std::move(then)](EngineOutcome<bool>) { then(); });
              },
              model.services().driveSystem},
             this),
      files_(QDBusConnection::sessionBus(), {}, {}, this) {
    connect(&updater_, &Updater::canCheckForUpdatesChanged, this, &SettingsHost::stateChanged);
    connect(&check_, &DriveCheck::changed, this, &SettingsHost::stateChanged);
    // Only a change of mounts matters here; the chooser relists drives on volumesChanged, not on
    // stateChanged.
    connect(&model_.store(), &ModelStore::changed, this, [this](ModelFields fields) {
        if (fields.has(ModelField::mounts)) emit volumesChanged();
    });
}

std::optional<std::string> AppModelSettingsHost::settingsProblem() const { return model_.state().settingsProblem; }

void AppModelSettingsHost::setSettingsTab(SettingsTab tab) { model_.setSettingsTab(tab); }

void AppModelSettingsHost::updateSettings(const SettingsChange& change) { model_.settings().update(change); }

RuleList AppModelSettingsHost::scanRules() const { return model_.scanRules(); }

std::optional<std::vector<std::string>> AppModelSettingsHost::pick(const PickRequest& request) {
    return model_.services().filePicker->pick(request);
}

void AppModelSettingsHost::pin(const std::vector<std::string>& paths) { model_.pin(paths); }

// The model may answer after the settings window and its host are gone; the QPointer turns that
// late answer into nothing, and a null `done` is also skipped.
void AppModelSettingsHost::unpin(const std::string& path, std::function<void(std::optional<std::string>)> done) {
    QPointer<AppModelSettingsHost> self(this);
    model_.unpin(path, [self, done = std::move(done)](std::optional<std::string> problem) {
        if (self && done) done(std::move(problem));
    });
}

// Read from the autostart entry itself, not from the stored settings.
bool AppModelSettingsHost::loginItemEnabled() { return loginItemIsOn(); }

void AppModelSettingsHost::setLoginItem(bool on) { model_.settings().setOpenAtLogin(on); }

// Any sandbox kind other than none counts as sandboxed.
bool AppModelSettingsHost::isSandboxed() const {
    return model_.services().facts.sandbox.kind != HomeAccess::Sandbox::Kind::none;
}

std::optional<std::string> AppModelSettingsHost::loginItemNote() {
    // The running executable's path is converted to the local file-system encoding before it is
    // checked.
    return keldwick::loginItemNote(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

UpdateFacts AppModelSettingsHost::updates() const {
    UpdateFacts facts;
    facts.isConfigured = updater_.isConfigured();
    facts.canCheck = updater_.canCheckForUpdates();
    // Without an updater controller both automatic flags read false, and the setters and
    // checkForUpdates below do nothing.
    facts.checksAutomatically = updater_.controller() && updater_.controller()->automaticallyChecksForUpdates();
    facts.versionText = appVersionText().toStdString();
    facts.downloadsAutomatically = updater_.controller() && updater_.controller()->automaticallyDownloadsUpdates();
    facts.canInstallItself = updater_.canInstallItself();
    facts.installProblem = updater_.installProblem();
    return facts;
}

void AppModelSettingsHost::setDownloadsUpdatesAutomatically(bool on) {
    if (updater_.controller()) updater_.controller()->setAutomaticallyDownloadsUpdates(on);
}

void AppModelSettingsHost::setChecksForUpdatesAutomatically(bool on) {
    if (updater_.controller()) updater_.controller()->setAutomaticallyChecksForUpdates(on);
}

void AppModelSettingsHost::checkForUpdates() {
    if (updater_.controller()) updater_.controller()->checkForUpdates();
}

DriveWork AppModelSettingsHost::driveWork() const { return check_.work(); }

bool AppModelSettingsHost::useDrive(const DriveOption& option) { return check_.useDrive(option); }

bool AppModelSettingsHost::checkSpeed() { return check_.checkSpeed(); }

void AppModelSettingsHost::listDrives(std::function<void(std::vector<DriveOption>)> done) {
    QPointer<AppModelSettingsHost> self(this);
    // A listing that fails gives an empty list, so the chooser shows that no drive was found
    // rather than an error.
    model_.drives().listOptions([self, done = std::move(done)](EngineOutcome<std::vector<DriveOption>> outcome) {
        if (self && done) done(outcome.value.value_or(std::vector<DriveOption>{}));
    });
}

void AppModelSettingsHost::showDriveFolder() {
    // With no drive root known, nothing is shown.
    if (const auto& root = model_.state().driveRoot) files_.showFolders({DriveLayout::appFolder(*root)});
}

}  // namespace keldwick
