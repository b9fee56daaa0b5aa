/*
 * Builds the Advanced settings tab: three steppers (age, free-space threshold, target), three
 * switches, a check-interval list and a test-mode box, whose edits reach the settings only through
 * the host. The constructor builds both sections, calls render once to fill the controls from the
 * host's state, and only then connects the edit signals. render derives an AdvancedScreen from the
 * stored settings and pushes each value through HeldEdits; it runs again on every stateChanged of
 * the host and after a held stepper edit is committed. A stepper given a number outside its range
 * takes the nearest end of it and shows a note, which the next value change hides.
 */
#include "settings/AdvancedTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "settings/SettingsForm.h"
#include "settings/SettingsHost.h"
#include "ui/HeldEdits.h"
#include "ui/PlainText.h"

namespace keldwick {

namespace {

// Shared shorthand for the std::string texts that the screen functions return.
QString text(const std::string& value) { return QString::fromStdString(value); }

// A stepper whose typed value beyond its range becomes the nearest end of it, and says
// so: QSpinBox would quietly put back the value it had.
class ClampingSpinBox final : public QSpinBox {
public:
    // `clamped` receives the number as typed and the value it became, in that order.
    ClampingSpinBox(QWidget* parent, std::function<void(int typed, int value)> clamped)
        : QSpinBox(parent), clamped_(std::move(clamped)) {}

    // QSpinBox calls fixup on input it could not accept as it stands, for example when editing
    // finishes. With a range of 1 to 30, typing 45 turns the text into "30" and later calls
    // clamped_(45, 30).
    void fixup(QString& input) const override {
        bool number = false;
        // Parsed with the box's own locale, so digit grouping matches what textFromValue writes;
        // empty or non-numeric text leaves `number` false.
        const int typed = locale().toInt(input.trimmed(), &number);
        if (number && (typed < minimum() || typed > maximum())) {
            const int value = std::clamp(typed, minimum(), maximum());
            input = textFromValue(value);
            // Told once the box holds the new value.
            QMetaObject::invokeMethod(
                const_cast<ClampingSpinBox*>(this), [this, typed, value] { clamped_(typed, value); }, Qt::QueuedConnection);
            return;
        }
        // Numbers already in range and anything that is not a number keep QSpinBox's own handling.
        QSpinBox::fixup(input);
    }

private:
    std::function<void(int, int)> clamped_;
};

// Every stepper on the tab is made here, so all of them clamp and all of them commit only once.
QSpinBox* stepperBox(QWidget* parent, std::function<void(int typed, int value)> clamped) {
    auto* box = new ClampingSpinBox(parent, std::move(clamped));
    // Typing a number saves it once, not digit by digit.
    box->setKeyboardTracking(false);
    box->setMinimumWidth(80);
    return box;
}

// A label beside its stepper.
QWidget* stepperRow(QLabel* label, QSpinBox* box, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives the label the spare width and keeps the box at its natural size on
    // the right.
    layout->addWidget(label, 1);
    layout->addWidget(box);
    return row;
}

// Shows `state` without a write, and never under the user's typing.
void showStepper(QSpinBox* box, const StepperState& state) {
    box->setEnabled(state.editable);
    // A stepper that cannot be edited keeps its old range and value; only its enabled state
    // follows the screen.
    if (!state.editable) return;
    // The range goes in as {minimum, maximum, step}, each cast to int, together with the value.
    HeldEdits::setValue(box,
                        {static_cast<int>(state.minimum), static_cast<int>(state.maximum), static_cast<int>(state.step)},
                        static_cast<int>(state.value));
}

}  // namespace

AdvancedTab::AdvancedTab(SettingsHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    // The sections are built before render, which assumes every control pointer already exists.
    layout->addWidget(createAmountsSection());
    layout->addWidget(createTestSection());
    layout->addStretch();

    render();

    // Connected after the first render: only the user's edits reach the settings.
    connectEdits();
}

// The age, the levels, what else may move, and how often free space is checked.
QWidget* AdvancedTab::createAmountsSection() {
    FormSection amounts = formSection(QStringLiteral("Exact amounts"), this);
    // One handler shared by all three steppers. It uses clampNote_, which is only created further
    // down; that works because the handler runs only on a user's edit after construction.
    const auto clamped = [this](int typed, int value) {
        clampNote_->setText(QString::fromStdString(clampedStepperNote(typed, value)));
        clampNote_->show();
    };
    age_ = stepperBox(this, clamped);
    ageLabel_ = markdownLabel(QString(), this);
    amounts.body->addWidget(stepperRow(ageLabel_, age_, this));
    // The switches take the section's layout as their last argument, unlike the steppers, which
    // are added through stepperRow.
    projects_ = wrappingSwitch(
        QStringLiteral("Also move code projects and Android emulators unused that long, each in one piece"), this,
        amounts.body);
    recent_ = wrappingSwitch(QStringLiteral("When that isn't enough, also move videos, photos, documents, projects "
                                            "and Android emulators over 100 MB unused for a week"),
                             this, amounts.body);
    caches_ = wrappingSwitch(QStringLiteral("When space runs low, clear caches first (at most once a day)"), this,
                             amounts.body);
    threshold_ = stepperBox(this, clamped);
    thresholdLabel_ = markdownLabel(QString(), this);
    amounts.body->addWidget(stepperRow(thresholdLabel_, threshold_, this));
    target_ = stepperBox(this, clamped);
    targetLabel_ = markdownLabel(QString(), this);
    amounts.body->addWidget(stepperRow(targetLabel_, target_, this));
    // Hidden until a stepper reports a clamp.
    clampNote_ = secondaryLabel(QString(), this, true, true);
    clampNote_->hide();
    amounts.body->addWidget(clampNote_);
    // Left empty here; render fills it through HeldEdits::setItems, and each item carries its
    // interval in minutes as item data.
    interval_ = new QComboBox(this);
    auto* intervalRow = new QHBoxLayout;
    auto* intervalLabel = new QLabel(QStringLiteral("Check free space every"), this);
    // Read by its caption, not by the interval it shows.
    intervalLabel->setBuddy(interval_);
    interval_->setAccessibleName(intervalLabel->text());
    intervalRow->addWidget(intervalLabel, 1);
    intervalRow->addWidget(interval_);
    amounts.body->addLayout(intervalRow);
    return amounts.widget;
}

QWidget* AdvancedTab::createTestSection() {
    FormSection test = formSection(QString(), this);
    testMode_ = new QCheckBox(QStringLiteral("Test mode"), this);
    test.body->setSpacing(4);
    test.body->addWidget(testMode_);
    test.body->addWidget(secondaryLabel(QStringLiteral("Keldwick shows and notes what it would move, but doesn't "
                                                       "move anything. Handy for trying it out."),
                                        this, true, true));
    // The footer text is the shared kAlwaysBringBack constant.
    setFooter(test, QString::fromUtf8(kAlwaysBringBack));
    return test.widget;
}

void AdvancedTab::connectEdits() {
    // A note about an earlier typed value goes with the next edit.
    for (QSpinBox* box : {age_, threshold_, target_})
        connect(box, &QSpinBox::valueChanged, clampNote_, &QWidget::hide);
    // The age stepper's value is stored as a number of days, with no conversion.
    connect(age_, &QSpinBox::valueChanged, this, [this](int days) {
        host_.updateSettings([days](AppSettings& s) { s.minimumAgeDays = days; });
    });
    connect(threshold_, &QSpinBox::valueChanged, this, [this](int gigabytes) {
        // The stepper shows whole gigabytes; SettingsChanges::setGigabytes builds the change for
        // the byte field named by the member pointer.
        host_.updateSettings(SettingsChanges::setGigabytes(gigabytes, &AppSettings::thresholdBytes));
    });
    connect(target_, &QSpinBox::valueChanged, this, [this](int gigabytes) {
        host_.updateSettings(SettingsChanges::setGigabytes(gigabytes, &AppSettings::targetBytes));
    });
    connect(interval_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means there is no current item, for example while the list is empty, so
        // nothing is written.
        if (index < 0) return;
        // The minutes are read from the item data that render stored, not parsed from the shown
        // text.
        const qlonglong minutes = interval_->itemData(index).toLongLong();
        host_.updateSettings([minutes](AppSettings& s) { s.checkIntervalMinutes = minutes; });
    });
    connect(projects_, &QCheckBox::toggled, this,
            [this](bool on) { setBool(&AppSettings::moveProjectsAndEmulators, on); });
    connect(recent_, &QCheckBox::toggled, this, [this](bool on) { setBool(&AppSettings::moveRecentLightFiles, on); });
    connect(caches_, &QCheckBox::toggled, this, [this](bool on) { setBool(&AppSettings::clearCachesWhenLow, on); });
    connect(testMode_, &QCheckBox::toggled, this, [this](bool on) { setBool(&AppSettings::dryRunMode, on); });
    // A typed number is the user's until committed; then the stored one shows.
    for (QSpinBox* box : {age_, threshold_, target_}) HeldEdits::follow(box, [this] { render(); });
    // Any change of the host's state, including one this tab caused, redraws every control.
    connect(&host_, &SettingsHost::stateChanged, this, &AdvancedTab::render);
}

// A single setter for the four switch-like boxes: the member pointer selects which AppSettings
// flag the change writes.
void AdvancedTab::setBool(bool AppSettings::*field, bool on) {
    host_.updateSettings([field, on](AppSettings& s) { s.*field = on; });
}

void AdvancedTab::render() {
    // Everything shown comes from the stored settings alone, so redrawing any number of times
    // gives the same controls.
    const AdvancedScreen screen = advancedScreen(host_.state().settings);
    showStepper(age_, screen.age);
    setMarkdownText(ageLabel_, text(screen.ageLabel));
    // Each stepper is named by the sentence beside it, as a screen reader should say it.
    for (auto [box, label] : {std::pair{age_, &screen.ageLabel}, std::pair{threshold_, &screen.thresholdLabel},
                              std::pair{target_, &screen.targetLabel}}) {
        // Screen readers get the label with its markup stripped, while the visible label keeps the
        // markdown through setMarkdownText.
        box->setAccessibleName(withoutMarkup(text(*label)));
    }
    HeldEdits::setChecked(projects_, screen.moveProjects);
    HeldEdits::setChecked(recent_, screen.moveRecentLightFiles);
    HeldEdits::setChecked(caches_, screen.clearCachesWhenLow);
    showStepper(threshold_, screen.thresholdGB);
    setMarkdownText(thresholdLabel_, text(screen.thresholdLabel));
    showStepper(target_, screen.targetGB);
    setMarkdownText(targetLabel_, text(screen.targetLabel));
    // Pairs of (shown text, minutes); setItems puts them in the list and selects
    // screen.intervalIndex.
    std::vector<std::pair<QString, QVariant>> intervals;
    for (int64_t minutes : screen.intervals)
        intervals.emplace_back(text(intervalText(minutes)), QVariant::fromValue<qlonglong>(minutes));
    HeldEdits::setItems(interval_, intervals, screen.intervalIndex);
    HeldEdits::setChecked(testMode_, screen.testMode);
}

}  // namespace keldwick
