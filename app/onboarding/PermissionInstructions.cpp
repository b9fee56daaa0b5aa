/*
 * Builds the permission instructions: numbered steps with a "Show the Folder" button and a hidden
 * answer line, a granted line, a note on folders closed by their own permissions, and a privacy
 * line. render chooses between the steps and the granted line from the host's canReadHome, and
 * runs again on every stateChanged. A one-second timer calls refreshHomeAccess; showEvent probes
 * once at once and starts it, and hideEvent stops it. openSettings turns the host's answer into
 * the text under the button.
 */
#include "onboarding/PermissionInstructions.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "onboarding/NumberedStep.h"
#include "onboarding/OnboardingHost.h"
#include "onboarding/OnboardingTexts.h"
#include "ui/Brand.h"
#include "ui/PlainText.h"
#include "ui/StepStyle.h"

namespace keldwick {

PermissionInstructions::PermissionInstructions(OnboardingHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    steps_ = new QWidget(this);
    auto* steps = new QVBoxLayout(steps_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(14);
    // Counts the steps so the last one is numbered right with or without the sandbox step: 1, 2, 3
    // in a sandbox, 1, 2 outside one.
    int number = 0;
    steps->addWidget(new NumberedStep(
        ++number,
        QStringLiteral("A folder's own permissions can keep Keldwick out. Click **Show the Folder** below and, in its "
                       "**Properties**, let yourself open it."),
        steps_));
    // Only a sandbox's own command lets it in, and only there is it worth a step.
    if (const auto sandboxStep = sandboxStepText(host.sandbox()))
        steps->addWidget(new NumberedStep(++number, QString::fromStdString(*sandboxStep), steps_));
    steps->addWidget(new NumberedStep(++number, QStringLiteral("Come back here. This page updates by itself."), steps_));
    settingsButton_ = new QPushButton(QStringLiteral("Show the Folder"), steps_);
    settingsButton_->setAutoDefault(false);
    style::font(settingsButton_, 1.1, QFont::Normal);
    settingsButton_->setMinimumHeight(32);
    steps->addSpacing(4);
    steps->addWidget(settingsButton_, 0, Qt::AlignLeft);
    // Empty and hidden until openSettings has an answer. It can be selected with the mouse, so a
    // sandbox's command in it can be copied.
    blocked_ = plainLabel(QString(), steps_, true);
    blocked_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    blocked_->hide();
    steps->addWidget(blocked_);
    layout->addWidget(steps_);
    connect(settingsButton_, &QPushButton::clicked, this, &PermissionInstructions::openSettings);

    // Starts with the text for no refused folders; render sets the real one. symbolRow hands back
    // its label through grantedText_.
    granted_ = style::symbolRow("check-filled", QString::fromStdString(accessGrantedText({})), this, successGreen(),
                                &grantedText_);
    style::font(grantedText_, 1.25, QFont::Medium);
    layout->addWidget(granted_);
    refusedNote_ = plainLabel(QString(), this, true);
    refusedNote_->hide();
    layout->addWidget(refusedNote_);

    auto* privacy = style::symbolRow(
        "hand",
        QStringLiteral("Your files never leave your computer, except to go to your own drive. Nothing is uploaded."), this);
    privacy->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(privacy);

    // Only the interval is set here: the timer runs between showEvent and hideEvent.
    probe_.setInterval(1000);
    connect(&probe_, &QTimer::timeout, &host_, &OnboardingHost::refreshHomeAccess);
    // A probe that flips canReadHome swaps the steps for the granted line, and back again if
    // access is withdrawn.
    connect(&host_, &OnboardingHost::stateChanged, this, &PermissionInstructions::render);
    render();
}

void PermissionInstructions::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Probes at once rather than a second later, and renders so the page matches the state even
    // when the probe changes nothing.
    host_.refreshHomeAccess();
    probe_.start();
    render();
}

void PermissionInstructions::hideEvent(QHideEvent* event) {
    // Stops before the base class handles the event, so a hidden page probes no more.
    probe_.stop();
    QWidget::hideEvent(event);
}

void PermissionInstructions::render() {
    // Hiding steps_ also hides the button and its answer, which live inside it.
    const bool access = host_.state().canReadHome;
    steps_->setVisible(!access);
    granted_->setVisible(access);
    grantedText_->setText(QString::fromStdString(accessGrantedText(host_.state().foldersRefusedByMode)));
    // The note is independent of access: it shows whenever a standard folder refuses, and hides,
    // emptied, when none does.
    const auto note = refusedByModeNote(host_.state().foldersRefusedByMode, host_.state().home);
    refusedNote_->setText(QString::fromStdString(note.value_or("")));
    refusedNote_->setVisible(note.has_value());
}

void PermissionInstructions::openSettings() {
    // No folder refuses (a sandbox hides folders instead), or nothing could show it: say so.
    const auto answer = showFolderAnswer(host_.openAccessSettings(), host_.state().home, host_.sandbox());
    blocked_->setText(QString::fromStdString(answer.value_or("")));
    blocked_->setVisible(answer.has_value());
}

}  // namespace keldwick
