/*
 * The guide's permission page: a header over the shared instructions, with a stretch below so they
 * keep to the top. The header's line follows canReadHome and is written again on every state
 * change.
 */
#include "onboarding/PermissionStep.h"

#include <QVBoxLayout>

#include "onboarding/OnboardingHost.h"
#include "onboarding/OnboardingTexts.h"
#include "onboarding/PermissionInstructions.h"
#include "onboarding/StepHeader.h"

namespace keldwick {

PermissionStep::PermissionStep(OnboardingHost& host, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new StepHeader("shield-lock", QStringLiteral("Let Keldwick reach your files"), QString(), this);
    layout->addWidget(header);
    instructions_ = new PermissionInstructions(host, this);
    layout->addWidget(instructions_);
    layout->addStretch();
    // The header is the connection's context, so the lambda goes with it.
    const auto render = [header, &host] {
        header->setText(QString::fromStdString(permissionIntroText(false, host.state().canReadHome)));
    };
    connect(&host, &OnboardingHost::stateChanged, header, render);
    render();
}

}  // namespace keldwick
