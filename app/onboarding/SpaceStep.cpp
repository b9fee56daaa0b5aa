/*
 * Builds the guide's space page: the keep-free level picker with its note, a summary of the
 * searched folders with a list to change them, and the open-at-login switch. Each edit goes
 * straight to the onboarding model; the model's and host's signals call render and renderFolders
 * back, so the widgets only mirror the model. render covers the header, levels, note and switch;
 * renderFolders covers the summary and the folder rows, and builds the rows again only when the
 * list of paths changes. Each showing of the page asks the host to load the folders.
 */
#include "onboarding/SpaceStep.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/DisplayTexts.h"
#include "model/KeepFreeLevels.h"
#include "onboarding/OnboardingHost.h"
#include "onboarding/OnboardingTexts.h"
#include "onboarding/StepHeader.h"
#include "ui/Brand.h"
#include "ui/Divider.h"
#include "ui/HeldEdits.h"
#include "ui/KeepFreePicker.h"
#include "ui/ElidedCheckBox.h"
#include "ui/PlainText.h"
#include "ui/StepStyle.h"

namespace keldwick {

namespace {

// A switch's text is plain but turns "&" into a shortcut mark: a folder's name keeps its own.
QString switchText(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

SpaceStep::SpaceStep(OnboardingHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    OnboardingModel& model = host_.onboarding();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    header_ = new StepHeader("gauge",
                             QStringLiteral("How much free space should your computer keep?"), QString(), this);
    layout->addWidget(header_);
    // Starts at the model's level. A choice goes to the model, whose keepFreeBytesChanged brings
    // render back to set the same selection.
    picker_ = new KeepFreePicker(model.keepFreeBytes(), this);
    connect(picker_, &KeepFreePicker::selectionChanged, this,
            [this](qint64 bytes) { host_.onboarding().setKeepFreeBytes(bytes); });
    layout->addWidget(picker_);
    // Created empty; render fills it and shows it only while levelNoteText has a note. noteText_
    // receives the label inside the row.
    note_ = style::symbolRow("info", QString(), this, QColor(), &noteText_);
    layout->addWidget(note_);
    layout->addWidget(divider(this));

    layout->addLayout(createFolderSection());

    openAtLogin_ = new QCheckBox(QStringLiteral("Open Keldwick when you log in"), this);
    connect(openAtLogin_, &QCheckBox::toggled, this, [this](bool on) { host_.onboarding().setOpenAtLogin(on); });
    layout->addWidget(openAtLogin_);
    // A sandbox decides for itself what starts at login: the switch would do nothing there.
    if (host_.sandbox().kind != HomeAccess::Sandbox::Kind::none) openAtLogin_->hide();
    layout->addStretch();

    // The drive is named in the header, so a new drive also runs render.
    for (auto signal : {&OnboardingModel::keepFreeBytesChanged, &OnboardingModel::driveChanged,
                        &OnboardingModel::openAtLoginChanged})
        connect(&model, signal, this, &SpaceStep::render);
    connect(&model, &OnboardingModel::foldersChanged, this, &SpaceStep::renderFolders);
    // The host's state brings the computer's free and total bytes, which the header, levels and
    // note depend on.
    connect(&host_, &OnboardingHost::stateChanged, this, &SpaceStep::render);
    // Both run once so the page starts filled, before any signal.
    render();
    renderFolders();
}

// Which folders are searched, and the list to change them in, shown on request.
QVBoxLayout* SpaceStep::createFolderSection() {
    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* summaryRow = new QHBoxLayout;
    summary_ = plainLabel(QString(), this, true);
    summaryRow->addWidget(summary_, 1, Qt::AlignTop);
    change_ = new QPushButton(QStringLiteral("Change\u2026"), this);
    change_->setAutoDefault(false);
    summaryRow->addWidget(change_, 0, Qt::AlignTop);
    section->addLayout(summaryRow);

    folderList_ = new QWidget(this);
    folders_ = new QVBoxLayout(folderList_);
    folders_->setContentsMargins(4, 0, 0, 0);
    folders_->setSpacing(6);
    addFolder_ = new QPushButton(QStringLiteral("Add Folder\u2026"), folderList_);
    addFolder_->setAutoDefault(false);
    folders_->addSpacing(2);
    folders_->addWidget(addFolder_, 0, Qt::AlignLeft);
    folderList_->hide();
    section->addWidget(folderList_);
    connect(change_, &QPushButton::clicked, this, [this] {
        // isVisibleTo(this) reads the list's own flag, so the button toggles correctly even before
        // the page itself is on screen.
        const bool shows = !folderList_->isVisibleTo(this);
        folderList_->setVisible(shows);
        change_->setText(shows ? QStringLiteral("Done") : QStringLiteral("Change\u2026"));
    });
    connect(addFolder_, &QPushButton::clicked, this, [this] { host_.addFolder(); });
    return section;
}

void SpaceStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The rows follow once the model emits foldersChanged.
    host_.loadFolders();
}

void SpaceStep::render() {
    const OnboardingModel& model = host_.onboarding();
    const auto& freeBytes = host_.state().computerFreeBytes;
    header_->setText(QString::fromStdString(spaceHeaderText(freeBytes, model.drive())));
    // Levels this disk can reach; the model keeps its level among them.
    picker_->setLevels(keepFreeLevels(host_.state().computerTotalBytes));
    picker_->setSelection(model.keepFreeBytes());
    const auto note = levelNoteText(freeBytes, host_.state().computerTotalBytes, model.keepFreeBytes());
    noteText_->setText(QString::fromStdString(note.value_or("")));
    note_->setVisible(note.has_value());
    HeldEdits::setChecked(openAtLogin_, model.openAtLogin());
}

void SpaceStep::renderFolders() {
    const OnboardingModel& model = host_.onboarding();
    summary_->setText(QString::fromStdString(folderSummary(model.folders())));
    std::vector<std::string> paths;
    for (const auto& folder : model.folders()) paths.push_back(folder.path);
    // Compares the paths in order. The same two paths with one switch flipped only set the
    // switches; a path added, removed or moved builds the rows again. Equal lists mean
    // switches_[i] matches folders()[i].
    if (paths == listedPaths_) {
        // Only switches moved: keep the widgets (and the focus) where they are.
        for (size_t i = 0; i < switches_.size(); ++i) HeldEdits::setChecked(switches_[i], model.folders()[i].isOn);
        return;
    }
    // Old rows vanish at once but are deleted only after control returns to the event loop.
    for (QWidget* entry : folderEntries_) {
        entry->hide();
        entry->deleteLater();
    }
    folderEntries_.clear();
    switches_.clear();
    // Kept for the next comparison above.
    listedPaths_ = paths;
    const std::string& home = host_.state().home;
    for (const FolderChoice& folder : model.folders()) {
        auto* entry = new QWidget(folderList_);
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        // The name is shown relative to home, with "&" doubled: "R&D" reads "R&D", not "RD" with a
        // shortcut.
        auto* on = new ElidedCheckBox(switchText(fromPath(folderDisplayName(folder.path, home))), entry);
        on->setChecked(folder.isOn);
        // A folder with a problem can't be switched; its problem is shown below in orange,
        // indented to sit under the switch's text.
        on->setEnabled(!folder.problem);
        // Captures the path by value, so the switch names its folder whatever happens to the
        // model's list later.
        connect(on, &QCheckBox::toggled, this,
                [this, path = folder.path](bool isOn) { host_.onboarding().setFolderOn(path, isOn); });
        lines->addWidget(on);
        if (folder.problem) {
            auto* problem = plainLabel(fromPath(folderProblemText(*folder.problem)), entry, true);
            style::tint(problem, brandOrange());
            style::font(problem, 0.9, QFont::Normal);
            problem->setContentsMargins(20, 0, 0, 0);
            lines->addWidget(problem);
        }
        // Before the spacing and the "Add Folder…" button.
        folders_->insertWidget(static_cast<int>(folderEntries_.size()), entry);
        // Both lists grow together, one entry per folder, in the model's order.
        folderEntries_.push_back(entry);
        switches_.push_back(on);
    }
}

}  // namespace keldwick
