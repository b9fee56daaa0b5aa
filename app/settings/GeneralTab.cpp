/*
 * Builds the general tab out of four stacked sections and keeps its controls in step with
 * generalScreen. The constructor creates the widgets, calls render to load the stored values, and
 * only then wires each control to the host in connectEdits. Some controls exist only in some
 * setups. The login switch and its problem label exist only outside a sandbox. The two update
 * switches exist only when the updater is configured, and the not-set-up note only when it isn't.
 * The others stay null, and every use of them is guarded. After wiring, each stateChanged renders
 * the whole tab again from a fresh GeneralScreen.
 */
#include "settings/GeneralTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "settings/SettingsHost.h"
#include "settings/SettingsScreens.h"
#include "ui/HeldEdits.h"
#include "ui/KeepFreePicker.h"
#include "ui/PlainText.h"

namespace keldwick {

namespace {

// Reads the std::string as UTF-8 through fromStdString.
QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

GeneralTab::GeneralTab(SettingsHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // The sections appear top to bottom in this order, and the stretch below keeps them packed at
    // the top.
    layout->addWidget(createKeepFreeSection());
    layout->addWidget(createMovingSection());
    layout->addWidget(createSystemSection());
    layout->addWidget(createUpdatesSection());
    layout->addStretch();

    // Every control render touches has been created by the four create calls above.
    render();
    // Connected after the first render: only the user's edits reach the settings.
    connectEdits();
}

QWidget* GeneralTab::createKeepFreeSection() {
    keepFreeSection_ = formSection(QStringLiteral("Keep at least this much free on this computer"), this);
    // Starts at the stored threshold; render sets it again from the screen each time.
    keepFree_ = new KeepFreePicker(host_.state().settings.thresholdBytes, this);
    keepFreeSection_.body->addWidget(keepFree_);
    return keepFreeSection_.widget;
}

// Asking first and pausing.
QWidget* GeneralTab::createMovingSection() {
    FormSection moving = formSection(QStringLiteral("Moving files"), this);
    askFirst_ = new QCheckBox(QStringLiteral("Ask me before moving files"), this);
    // Left empty here: render fills in a caption whose text depends on whether automatic runs are
    // approved.
    askCaption_ = secondaryLabel(QString(), this, true, true);
    auto* ask = new QVBoxLayout;
    ask->setSpacing(4);
    ask->addWidget(askFirst_);
    ask->addWidget(askCaption_);
    moving.body->addLayout(ask);
    pause_ = new QCheckBox(QStringLiteral("Pause Keldwick"), this);
    auto* pause = new QVBoxLayout;
    pause->setSpacing(4);
    pause->addWidget(pause_);
    pause->addWidget(secondaryLabel(
        QStringLiteral("While paused, nothing moves on its own. You can still make room yourself."), this, true, true));
    moving.body->addLayout(pause);
    setFooter(moving, QString::fromUtf8(kAlwaysBringBack));
    return moving.widget;
}

// The login item and notifications.
QWidget* GeneralTab::createSystemSection() {
    // A section with no title, holding the login switch (when there is one) and notifications.
    FormSection system = formSection(QString(), this);
    // In a Flatpak or Snap the sandbox decides what starts at login: an autostart entry
    // written from inside is one the session never reads, so there is no switch, as in
    // the first-run guide.
    if (!host_.isSandboxed()) {
        login_ = new QCheckBox(QStringLiteral("Open Keldwick when you log in"), this);
        // Read once, as the tab is built: the autostart entry changes behind no one's back.
        login_->setChecked(host_.loginItemEnabled());
        // Hidden until setLoginItem catches a refusal.
        loginProblem_ = warningLabel(QString(), this);
        loginProblem_->hide();
        system.body->addWidget(login_);
        // The note line is added only when the host has something to say.
        if (auto note = host_.loginItemNote()) system.body->addWidget(secondaryLabel(text(*note), this, true, true));
        system.body->addWidget(loginProblem_);
    }
    notifications_ = new QCheckBox(QStringLiteral("Show notifications"), this);
    system.body->addWidget(notifications_);
    return system.widget;
}

// The updater's switches, or why there are none, and the version with its check button.
QWidget* GeneralTab::createUpdatesSection() {
    updatesSection_ = formSection(QStringLiteral("Updates"), this);
    FormSection& updates = updatesSection_;
    // The facts are read once: whether the switches or the not-set-up note exist is fixed for the
    // tab's life, and later renders only change their state.
    const UpdateFacts facts = host_.updates();
    if (facts.isConfigured) {
        automaticChecks_ = new QCheckBox(QStringLiteral("Check for updates automatically"), this);
        updates.body->addWidget(automaticChecks_);
        automaticDownloads_ = new QCheckBox(QStringLiteral("Download and install updates automatically"), this);
        updates.body->addWidget(automaticDownloads_);
    } else {
        notSetUp_ = secondaryLabel(QString(), this, true);
        updates.body->addWidget(notSetUp_);
    }
    auto* versionRow = new QHBoxLayout;
    version_ = secondaryLabel(QString(), this, true);
    // No wrapping, so the version stays on one line beside the check button.
    version_->setWordWrap(false);
    checkForUpdates_ = new QPushButton(QStringLiteral("Check for Updates\u2026"), this);
    versionRow->addWidget(version_);
    versionRow->addStretch();
    versionRow->addWidget(checkForUpdates_);
    updates.body->addLayout(versionRow);
    return updates.widget;
}

void GeneralTab::connectEdits() {
    connect(keepFree_, &KeepFreePicker::selectionChanged, this,
            [this](qint64 bytes) { host_.updateSettings(SettingsChanges::setThresholdBytes(bytes)); });
    connect(askFirst_, &QCheckBox::toggled, this,
            [this](bool on) { host_.updateSettings(SettingsChanges::toggleAutomaticRunsApproved(on)); });
    connect(pause_, &QCheckBox::toggled, this,
            [this](bool on) { host_.updateSettings([on](AppSettings& s) { s.isPaused = on; }); });
    connect(notifications_, &QCheckBox::toggled, this,
            [this](bool on) { host_.updateSettings([on](AppSettings& s) { s.notificationsEnabled = on; }); });
    // Connected only when the switch exists, that is, outside a sandbox.
    if (login_) connect(login_, &QCheckBox::toggled, this, &GeneralTab::setLoginItem);
    if (automaticChecks_) {
        connect(automaticChecks_, &QCheckBox::toggled, this,
                [this](bool on) { host_.setChecksForUpdatesAutomatically(on); });
    }
    if (automaticDownloads_) {
        connect(automaticDownloads_, &QCheckBox::toggled, this, [this](bool on) {
            host_.setDownloadsUpdatesAutomatically(on);
            // Rendered at once so the box and the note show what generalScreen makes of the
            // updater's new value.
            render();
        });
    }
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] { host_.checkForUpdates(); });
    // From here on, every state change renders the tab again.
    connect(&host_, &SettingsHost::stateChanged, this, &GeneralTab::render);
}

void GeneralTab::render() {
    const GeneralScreen screen = generalScreen(host_.state(), host_.updates());
    {
        // Blocks selectionChanged while the stored value is loaded, so render never sends
        // setThresholdBytes back to the host.
        const QSignalBlocker blockPicker(keepFree_);
        keepFree_->setSelection(screen.keepFreeBytes);
    }
    // The footer names the drive that files move to, so it is rebuilt with each render.
    setFooter(keepFreeSection_, text(screen.keepFreeFooter));
    HeldEdits::setChecked(askFirst_, screen.askFirst);
    askCaption_->setText(text(screen.askCaption));
    HeldEdits::setChecked(pause_, screen.paused);
    HeldEdits::setChecked(notifications_, screen.notifications);
    if (automaticChecks_) HeldEdits::setChecked(automaticChecks_, screen.checksAutomatically);
    if (automaticDownloads_) {
        HeldEdits::setChecked(automaticDownloads_, screen.downloadsAutomatically);
        // Enabled only when updates are configured and the program can install itself.
        automaticDownloads_->setEnabled(screen.downloadSwitchEnabled);
        // Below the section, where a wrapped line gets the height it needs.
        setFooter(updatesSection_, text(screen.downloadSwitchNote.value_or("")));
    }
    // Becomes an empty line once updates are configured.
    if (notSetUp_) notSetUp_->setText(text(screen.updatesNotSetUp.value_or("")));
    version_->setText(text(screen.versionText));
    checkForUpdates_->setEnabled(screen.checkForUpdatesEnabled);
}

// A refused change leaves the switch showing what the system does, with the reason.
void GeneralTab::setLoginItem(bool on) {
    try {
        host_.setLoginItem(on);
        // A success hides any problem left from an earlier refusal.
        loginProblem_->hide();
    } catch (const std::exception& e) {
        // Without the blocker, resetting the box would fire toggled again and call setLoginItem
        // with the reverted value.
        const QSignalBlocker block(login_);
        // Re-reads what the system does now, rather than assuming the opposite of `on`.
        login_->setChecked(host_.loginItemEnabled());
        loginProblem_->setText(text(loginItemProblemText(e.what())));
        loginProblem_->show();
    }
}

}  // namespace keldwick
