/*
 * The guide's last page: a header, two points on the keep-free level and on keeping the drive
 * plugged in, and a panel saying how much could move now, with a Review Files button that only
 * emits reviewRequested. Every text comes from doneTexts and is written by render. render runs
 * once at construction and again whenever the host's state or the model's drive, keep-free amount
 * or movable estimate changes. Showing the page asks the host for a movable estimate and hiding it
 * cancels that estimate, so the estimate runs only while the page is on screen.
 */
#include "onboarding/DoneStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "onboarding/OnboardingHost.h"
#include "onboarding/OnboardingTexts.h"
#include "onboarding/Point.h"
#include "onboarding/StepHeader.h"
#include "ui/PlainText.h"
#include "ui/StepStyle.h"

namespace keldwick {

namespace {

// The could-move-now box: the faint rounded panel of the guide's rows.
class Panel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { style::paintPanel(this); }
};

}  // namespace

DoneStep::DoneStep(OnboardingHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The subtitle starts empty; render fills it from doneTexts at the end of the constructor.
    header_ = new StepHeader("check-filled", QStringLiteral("You're all set"), QString(), this);
    layout->addWidget(header_);
    level_ = new Point("gauge", QString(), QString(), this);
    layout->addWidget(level_);
    keep_ = new Point("drive", QString(), QString(), this);
    layout->addWidget(keep_);

    box_ = new Panel(this);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(style::accentSymbolLabel("history", 28, box_));
    movable_ = plainLabel(QString(), box_, true);
    row->addWidget(movable_, 1);
    row->addSpacing(8);
    // With autoDefault off, focusing this button does not make it the default, so Return keeps
    // reaching the window's own default button.
    review_ = new QPushButton(QStringLiteral("Review Files\u2026"), box_);
    review_->setAutoDefault(false);
    row->addWidget(review_);
    layout->addWidget(box_);
    layout->addStretch();
    connect(review_, &QPushButton::clicked, this, &DoneStep::reviewRequested);

    OnboardingModel& model = host_.onboarding();
    // These three signals, with the host's stateChanged, cover every input that render passes to
    // doneTexts.
    for (auto signal : {&OnboardingModel::driveChanged, &OnboardingModel::keepFreeBytesChanged,
                        &OnboardingModel::movableBytesChanged})
        connect(&model, signal, this, &DoneStep::render);
    connect(&host_, &OnboardingHost::stateChanged, this, &DoneStep::render);
    render();
}

void DoneStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The estimate's answer comes back through movableBytesChanged, which calls render again and
    // can reveal the panel.
    host_.estimateMovable();
}

void DoneStep::hideEvent(QHideEvent* event) {
    // The estimate is cancelled before the widget finishes hiding, so no work continues for a page
    // that is off screen.
    host_.cancelEstimate();
    QWidget::hideEvent(event);
}

void DoneStep::render() {
    const OnboardingModel& model = host_.onboarding();
    const DoneTexts texts = doneTexts(host_.state(), model.drive(), model.keepFreeBytes(), model.movableBytes());
    header_->setText(QString::fromStdString(texts.headerText));
    level_->setTitle(QString::fromStdString(texts.levelTitle));
    level_->setText(QString::fromStdString(texts.levelText));
    keep_->setTitle(QString::fromStdString(texts.keepTitle));
    keep_->setText(QString::fromStdString(texts.keepText));
    // The panel is hidden while there is no estimate or it is under 1 GB; the label keeps its old
    // text while hidden.
    box_->setVisible(texts.movableText.has_value());
    if (texts.movableText) movable_->setText(QString::fromStdString(*texts.movableText));
}

}  // namespace keldwick
