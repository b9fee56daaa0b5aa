/*
 * Shows the drive in use, the actions on it and its speed, and offers DriveChooser to pick another
 * drive. render rebuilds every visible fact from a DriveScreen made from the host's state and
 * current drive work, and it runs on each stateChanged. Choosing another drive sets listing_,
 * which disables the button, and asks the host for a list of drives; the answer opens the chooser.
 * While the chooser is open, each volumesChanged asks again and replaces its rows. listingTurn_
 * lets only the newest answer count. A chosen row goes to host_.useDrive, whose progress and
 * errors come back through render.
 */
#include "settings/DriveTab.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "settings/SettingsHost.h"
#include "settings/SettingsScreens.h"
#include "ui/DriveRow.h"
#include "ui/ScreenFit.h"
#include "ui/ElidedLabel.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

namespace keldwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

namespace {
// The chooser is always 540 wide; only its height adapts.
constexpr int chooserWidth = 540;
constexpr int chooserMargin = 20;
// The guide's drive page is 600 high: the chooser shows at least as many rows before it
// scrolls, whatever the screen and its frame are said to leave (a window manager's frame
// around the whole screen once left a strip of 30 pixels).
constexpr int chooserLeastHeight = 600;
}

// A window-modal dialog, deleted on close. The rows scroll, while the Cancel bar sits outside the
// scroll area so it stays visible.
DriveChooser::DriveChooser(const std::vector<DriveOption>& options, const std::optional<Drive>& stored,
                           QWidget* parent)
    : QDialog(parent), stored_(stored) {
    setWindowTitle(QStringLiteral("Choose a drive"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows scroll to the button Tab reaches; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    rows_ = new QWidget(scroll);
    auto* layout = new QVBoxLayout(rows_);
    // No bottom margin: the button bar below supplies that space.
    layout->setContentsMargins(chooserMargin, chooserMargin, chooserMargin, 0);
    layout->setSpacing(12);
    QLabel* headline = plainLabel(QStringLiteral("Choose a drive"), rows_);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline);
    // The headline is at index 0 and this stretch follows it, so setOptions inserts the list at
    // index 1 between them.
    layout->addStretch();
    scroll->setWidget(rows_);
    outer->addWidget(scroll, 1);

    bar_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(bar_);
    buttons->setContentsMargins(chooserMargin, 12, chooserMargin, chooserMargin);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), bar_);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    outer->addWidget(bar_);
    setOptions(options);
}

// Rebuilds the whole list on each call. chooserMarksChosen compares each option with the stored
// drive to mark which one is in use.
void DriveChooser::setOptions(const std::vector<DriveOption>& options) {
    options_ = options;
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    // The focus may be on a row going away: it goes to the window, not nowhere.
    if (list_ && list_->isAncestorOf(focusWidget())) setFocus();
    delete list_;
    list_ = new QWidget(rows_);
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    for (const DriveOption& option : options_) {
        // close() on a window deleted on close only schedules its deletion, so emitting chosen
        // right after it still runs on a live object.
        rows->addWidget(new DriveRow(option, chooserMarksChosen(option, stored_), [this, option] {
            close();
            emit chosen(option);
        }, list_));
    }
    // With no options, the list holds a single line with a cable icon and kNoDriveFound.
    if (options_.empty()) {
        auto* empty = new QHBoxLayout;
        auto* icon = new QLabel(list_);
        icon->setPixmap(Symbols::icon("cable").pixmap(16, 16));
        empty->addWidget(icon);
        empty->addWidget(secondaryLabel(QString::fromUtf8(kNoDriveFound), list_, true), 1);
        rows->addLayout(empty);
    }
    // Under the headline, above the stretch.
    layout->insertWidget(1, list_);
    fitContent();
}

// With rows measuring 400 at width 540 and a bar hint of 52, the hint is 540 by 452.
QSize DriveChooser::sizeHint() const {
    // Rows without a wrapped line have no height for a width (-1): then their own height.
    QLayout* rows = rows_->layout();
    const int height = rows->hasHeightForWidth() ? rows->totalHeightForWidth(chooserWidth) : rows->totalSizeHint().height();
    return {chooserWidth, height + bar_->sizeHint().height()};
}

// The layout is invalidated first so the hint reflects the rows just replaced. With a wanted
// height of 900, if heightOnScreen returns 500 the height becomes max(500, min(900, 600)) = 600;
// with a wanted height of 300 the floor is only 300.
void DriveChooser::fitContent() {
    rows_->layout()->invalidate();
    const int wanted = sizeHint().height();
    setFixedSize(chooserWidth, std::max(heightOnScreen(*this, wanted), std::min(wanted, chooserLeastHeight)));
}

bool DriveChooser::event(QEvent* event) {
    // The base class handles the event first; the refit follows showing, a font change or a move
    // to another screen, each of which can change the size the content needs.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::FontChange ||
        event->type() == QEvent::ScreenChangeInternal)
        fitContent();
    return handled;
}

// Sections are built before the connections because these connections use the buttons they create.
DriveTab::DriveTab(SettingsHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    layout->addWidget(createDriveSection());
    layout->addWidget(createActionsSection());
    layout->addWidget(createSpeedSection());
    layout->addStretch();

    connect(showFolder_, &QPushButton::clicked, this, [this] { host_.showDriveFolder(); });
    connect(different_, &QPushButton::clicked, this, &DriveTab::chooseDifferentDrive);
    connect(checkSpeed_, &QPushButton::clicked, this, [this] { host_.checkSpeed(); });
    connect(&host_, &SettingsHost::stateChanged, this, &DriveTab::render);
    // The open chooser follows the drives plugged in and unplugged.
    connect(&host_, &SettingsHost::volumesChanged, this, &DriveTab::refreshChooser);
    render();
}

// The drive in use and what is known of it, or that there is none.
QWidget* DriveTab::createDriveSection() {
    FormSection drive = formSection(QString(), this);
    noDrive_ = plainLabel(QString::fromUtf8(kNoDriveChosen), this);
    drive.body->addWidget(noDrive_);
    facts_ = new QWidget(this);
    auto* form = new QFormLayout(facts_);
    form->setContentsMargins(0, 0, 0, 0);
    // Each caption made before its value: a screen reader reads them in the order made.
    auto* nameTitle = new QLabel(QStringLiteral("Drive"), facts_);
    name_ = new ElidedLabel(QString(), facts_);
    auto* statusTitle = new QLabel(QStringLiteral("Status"), facts_);
    status_ = plainLabel(QString(), facts_);
    auto* filesTitle = new QLabel(QStringLiteral("Your files on it"), facts_);
    files_ = plainLabel(QString(), facts_);
    // Kept as a member so render can hide the caption together with its value when the kind is
    // unknown.
    kindTitle_ = new QLabel(QStringLiteral("Type"), facts_);
    kind_ = plainLabel(QString(), facts_);
    summary_ = secondaryLabel(QString(), facts_, true);
    form->addRow(nameTitle, name_);
    form->addRow(statusTitle, status_);
    form->addRow(filesTitle, files_);
    form->addRow(kindTitle_, kind_);
    form->addRow(summary_);
    drive.body->addWidget(facts_);
    return drive.widget;
}

// Showing its folder, choosing another drive, and the check under way or failed.
QWidget* DriveTab::createActionsSection() {
    FormSection actions = formSection(QString(), this);
    auto* buttons = new QHBoxLayout;
    showFolder_ = new QPushButton(QStringLiteral("Show in Folder"), this);
    different_ = new QPushButton(QStringLiteral("Use a Different Drive\u2026"), this);
    spinner_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an endless busy indicator.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    working_ = secondaryLabel(QString(), this, true);
    buttons->addWidget(showFolder_);
    buttons->addWidget(different_);
    buttons->addWidget(spinner_);
    buttons->addWidget(working_, 1);
    buttons->addStretch();
    actions.body->addLayout(buttons);
    error_ = warningLabel(QString(), this);
    actions.body->addWidget(error_);
    actions.body->addWidget(secondaryLabel(QString::fromUtf8(kFilesStay), this, true, true));
    return actions.widget;
}

// When the drive's speed was checked, and checking it again.
QWidget* DriveTab::createSpeedSection() {
    // Kept so render can hide the whole Speed section, heading included.
    speed_ = formSection(QStringLiteral("Speed"), this);
    auto* speedFacts = new QWidget(this);
    speedForm_ = new QFormLayout(speedFacts);
    speedForm_->setContentsMargins(0, 0, 0, 0);
    checkedTitle_ = plainLabel(QString(), speedFacts);
    checked_ = plainLabel(QString(), speedFacts);
    speedForm_->addRow(checkedTitle_, checked_);
    speed_.body->addWidget(speedFacts);
    notChecked_ = secondaryLabel(QString::fromUtf8(kNotChecked), this, true);
    speed_.body->addWidget(notChecked_);
    checkSpeed_ = new QPushButton(QStringLiteral("Check Speed Again"), this);
    speed_.body->addWidget(checkSpeed_, 0, Qt::AlignLeft);
    return speed_.widget;
}

void DriveTab::render() {
    const DriveScreen screen = driveScreen(host_.state(), host_.driveWork());
    noDrive_->setVisible(!screen.hasDrive);
    facts_->setVisible(screen.hasDrive);
    name_->setFullText(text(screen.driveName));
    status_->setText(text(screen.status));
    files_->setText(text(screen.filesOnIt));
    kindTitle_->setVisible(screen.kind.has_value());
    kind_->setVisible(screen.kind.has_value());
    kind_->setText(text(screen.kind.value_or("")));
    summary_->setVisible(screen.summary.has_value());
    summary_->setText(text(screen.summary.value_or("")));

    showFolder_->setVisible(screen.showsFolderButton);
    // Stays disabled while a listing is pending, so a second click cannot start another.
    different_->setEnabled(screen.differentDriveEnabled && !listing_);
    spinner_->setVisible(screen.working.has_value());
    working_->setVisible(screen.working.has_value());
    working_->setText(text(screen.working.value_or("")));
    error_->setVisible(screen.error.has_value());
    error_->setText(text(screen.error.value_or("")));

    speed_.widget->setVisible(screen.showsSpeed);
    const bool checked = screen.checkedLabel.has_value();
    // The form's parent is the speedFacts widget: the checked line and its title show only when a
    // check time is known.
    speedForm_->parentWidget()->setVisible(checked);
    checkedTitle_->setText(text(screen.checkedLabel.value_or("")));
    checked_->setText(text(screen.speedDetails.value_or("")));
    notChecked_->setVisible(!checked);
    checkSpeed_->setEnabled(screen.checkSpeedEnabled);
}

void DriveTab::chooseDifferentDrive() {
    // Guards against a second call while a listing is pending; render then disables the button.
    if (listing_) return;
    listing_ = true;
    render();
    listDrives();
}

void DriveTab::refreshChooser() {
    // Also relists while the first listing is pending. The newer turn replaces it, and because
    // listing_ is still true, the newer answer is the one that opens the chooser.
    if (chooser_ || listing_) listDrives();
}

void DriveTab::listDrives() {
    QPointer<DriveTab> self(this);
    // Each mount starts a listing; one started earlier may answer last, with a drive
    // unplugged since: only the newest is shown.
    const uint64_t turn = ++listingTurn_;
    host_.listDrives([self, turn](std::vector<DriveOption> options) {
        if (!self || turn != self->listingTurn_) return;
        // The first answer after a click opens the chooser; later answers only refresh a chooser
        // already open.
        if (self->listing_) {
            self->listing_ = false;
            self->render();
            self->openChooser(options);
        } else if (self->chooser_) {
            self->chooser_->setOptions(options);
        }
    });
}

void DriveTab::openChooser(const std::vector<DriveOption>& options) {
    // Closing an open chooser first ensures only one is shown.
    if (chooser_) chooser_->close();
    // Parented to the settings window, which the window-modal chooser then blocks; the stored
    // drive is passed so its row can be marked.
    chooser_ = new DriveChooser(options, host_.state().settings.drive, window());
    // The return value of useDrive is not used here; the check's progress and any error reach the
    // tab through stateChanged and render.
    connect(chooser_, &DriveChooser::chosen, this, [this](const DriveOption& option) { host_.useDrive(option); });
    chooser_->show();
}

}  // namespace keldwick
