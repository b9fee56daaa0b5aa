/*
 * Builds the System Data window's widgets once, then redraws them from systemDataScreen whenever
 * the host's state changes, a host call answers or a box is ticked. load asks the host for the
 * caches, the movable items and the installed apps all at once; movable items that arrive before
 * the caches wait in pendingMovable_. Clearing measures again, asks through confirm_, clears, then
 * measures once more; a move handles one item and judges the outcome from the disk. Each host
 * callback holds a QPointer and returns at once when the window is already gone.
 */
#include "systemdata/SystemDataWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "systemdata/SystemDataHost.h"
#include "ui/DestructiveQuestion.h"
#include "ui/HeldEdits.h"
#include "ui/LayoutRows.h"
#include "ui/ElidedLabel.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

namespace keldwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A short, thin busy bar: a square one reads as a ticked box.
QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 6);
    return spinner;
}

// The same "Adding up…" row stands in for both sections until their data arrives.
QWidget* loadingRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(smallSpinner(row));
    layout->addWidget(secondaryLabel(QString::fromUtf8(kAddingUp), row));
    layout->addStretch();
    return row;
}

// Name over subtitle, the size at the right end.
QWidget* itemBlock(const std::string& name, const std::string& subtitle, const std::string& size, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 3, 0, 3);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // A long name is shortened in the middle, whole in its tooltip; the subtitle wraps.
    column->addWidget(new ElidedLabel(text(name), block));
    column->addWidget(secondaryLabel(text(subtitle), block, true, true));
    row->addLayout(column, 1);
    QLabel* sizeLabel = secondaryLabel(text(size), block);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(sizeLabel);
    return block;
}

// The labels are handed back through the references so the caller can fill them later; an optional
// control sits top-aligned at the right.
QWidget* sectionHeader(const QString& title, QLabel*& titleLabel, QLabel*& subtitleLabel, QWidget* control,
                       QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 4, 0, 4);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    titleLabel = plainLabel(title, header, true);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    subtitleLabel = secondaryLabel(QString(), header, true, true);
    column->addWidget(titleLabel);
    column->addWidget(subtitleLabel);
    row->addLayout(column, 1);
    if (control) row->addWidget(control, 0, Qt::AlignTop);
    return header;
}

// The default confirmation: a destructive question whose Delete button goes ahead.
bool askWithMessageBox(QWidget* window, const QString& title) {
    return askDestructiveQuestion(
        {title, QString(), QString::fromUtf8(kDeleteMessage), QString::fromUtf8(kDeleteAction), {}}, window);
}

}  // namespace

SystemDataWindow::SystemDataWindow(SystemDataHost& host, Confirm confirm, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(host), confirm_(confirm ? std::move(confirm) : askWithMessageBox) {
    setWindowTitle(WindowRegistry::titleOf(AppWindow::systemData));
    // Closing deletes the window, which is why every host callback checks its QPointer first.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(defaultWidth, defaultHeight);
    resize(defaultWidth, defaultHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(createSections(), 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    outer->addWidget(createFooter());

    // Connected before the first render, so a state change during loading also redraws. The first
    // render shows both loading rows; load then asks the host.
    connect(&host_, &SystemDataHost::stateChanged, this, &SystemDataWindow::render);
    render();
    load();
}

// The caches to clear, then the system data that could move, scrolled together.
QWidget* SystemDataWindow::createSections() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sections scroll to the control Tab reaches; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget(scroll);
    auto* sections = new QVBoxLayout(list);
    sections->setContentsMargins(14, 10, 14, 10);

    // Created before the header because sectionHeader places it at the header's right.
    clear_ = new QPushButton(list);
    connect(clear_, &QPushButton::clicked, this, &SystemDataWindow::clearChosen);
    QLabel* cachesTitle = nullptr;
    QLabel* cachesSubtitle = nullptr;
    sections->addWidget(sectionHeader(QString::fromUtf8(kCachesTitle), cachesTitle, cachesSubtitle, clear_, list));
    // The header is built with an empty subtitle, so the fixed text is set here.
    cachesSubtitle->setText(QString::fromUtf8(kCachesSubtitle));
    cachesLoading_ = loadingRow(list);
    sections->addWidget(cachesLoading_);
    noCaches_ = secondaryLabel(QString::fromUtf8(kNoCaches), list);
    sections->addWidget(noCaches_);
    cacheRows_ = new QVBoxLayout;
    sections->addLayout(cacheRows_);

    sections->addSpacing(12);
    // Title and subtitle stay empty here; render fills them from the drive's name and whether it
    // is plugged in.
    sections->addWidget(sectionHeader(QString(), movableTitle_, movableSubtitle_, nullptr, list));
    movableLoading_ = loadingRow(list);
    sections->addWidget(movableLoading_);
    nothingToMove_ = secondaryLabel(QString::fromUtf8(kNothingToMove), list);
    sections->addWidget(nothingToMove_);
    movableRows_ = new QVBoxLayout;
    sections->addLayout(movableRows_);
    sections->addStretch();
    scroll->setWidget(list);
    return scroll;
}

// What runs, with its spinner.
QWidget* SystemDataWindow::createFooter() {
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 14, 14, 14);
    footer->setMinimumHeight(20 + 28);
    spinner_ = smallSpinner(footer);
    footerRow->addWidget(spinner_);
    footer_ = secondaryLabel(QString(), footer, true);
    // The footer shows at most two lines of its message.
    footer_->setMaximumHeight(footer_->fontMetrics().lineSpacing() * 2);
    footerRow->addWidget(footer_, 1);
    return footer;
}

void SystemDataWindow::load() {
    QPointer<SystemDataWindow> self(this);
    host_.cacheLocations([self](std::vector<CacheLocation> locations) {
        if (!self) return;
        // The first measuring replaces the ticks with each cache's default, unlike the later
        // measurings, which keep them.
        self->view_.chosen.clear();
        for (const CacheLocation& location : locations) {
            if (location.selectedByDefault) self->view_.chosen.insert(location.name);
        }
        self->view_.caches = std::move(locations);
        // The caches come first even when the search ended sooner.
        if (self->pendingMovable_) {
            self->view_.movable = std::move(self->pendingMovable_);
            self->pendingMovable_.reset();
        }
        self->render();
    });
    host_.findMovable([self](std::vector<MovableData> items) {
        // storeMovable decides whether the items show now or wait for the caches.
        if (self) self->storeMovable(std::move(items));
    });
    // The rows show their kind's symbol until the apps are read, then their app's icon.
    host_.installedApps([self](InstalledApps apps) {
        if (!self) return;
        self->view_.apps = std::move(apps);
        self->render();
    });
}

void SystemDataWindow::storeMovable(std::vector<MovableData> items) {
    // Held back so the movable list never appears above a cache section that is still loading.
    if (!view_.caches) {
        pendingMovable_ = std::move(items);
        return;
    }
    view_.movable = std::move(items);
    render();
}

void SystemDataWindow::render() {
    const SystemDataScreen screen = systemDataScreen(host_.state(), view_, host_.now());
    clear_->setText(text(screen.clearTitle));
    clear_->setEnabled(screen.clearEnabled);
    cachesLoading_->setVisible(screen.cachesLoading);
    noCaches_->setVisible(screen.noCaches);
    // Rows are rebuilt only when a name, note or size differs; a change of ticks alone only sets
    // the existing boxes.
    if (screen.caches.size() != shownCaches_.size() ||
        !std::equal(screen.caches.begin(), screen.caches.end(), shownCaches_.begin(),
                    [](const CacheRow& a, const CacheRow& b) {
                        return a.name == b.name && a.note == b.note && a.sizeText == b.sizeText;
                    })) {
        rebuildCaches(screen.caches);
    }
    // cacheBoxes_ lines up with screen.caches here, since a change in count always rebuilds.
    for (size_t i = 0; i < screen.caches.size(); ++i) HeldEdits::setChecked(cacheBoxes_[i], screen.caches[i].ticked);

    movableTitle_->setText(text(screen.movableTitle));
    movableSubtitle_->setText(text(screen.movableSubtitle));
    movableLoading_->setVisible(screen.movableLoading);
    nothingToMove_->setVisible(screen.nothingToMove);
    // moveEnabled and the symbol are left out of the comparison, so enabling or disabling the
    // buttons never rebuilds the rows.
    auto sameItem = [](const MovableRow& a, const MovableRow& b) {
        return a.path == b.path && a.name == b.name && a.appIcon == b.appIcon && a.subtitle == b.subtitle &&
               a.sizeText == b.sizeText;
    };
    if (screen.movable.size() != shownMovable_.size() ||
        !std::equal(screen.movable.begin(), screen.movable.end(), shownMovable_.begin(), sameItem)) {
        rebuildMovable(screen.movable);
    }
    for (size_t i = 0; i < screen.movable.size(); ++i) moveButtons_[i]->setEnabled(screen.movable[i].moveEnabled);

    spinner_->setVisible(screen.showsProgress);
    footer_->setText(text(screen.footer));
}

void SystemDataWindow::rebuildCaches(const std::vector<CacheRow>& rows) {
    clearRows(cacheRows_);
    cacheBoxes_.clear();
    for (const CacheRow& row : rows) {
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(line);
        box->setAccessibleName(text(row.name));
        const std::string name = row.name;
        // Each box edits the chosen set by its cache's name and redraws, which updates the Clear
        // title and total.
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
            if (on) {
                view_.chosen.insert(name);
            } else {
                view_.chosen.erase(name);
            }
            render();
        });
        layout->addWidget(box);
        layout->addWidget(itemBlock(row.name, row.note, row.sizeText, line), 1);
        cacheRows_->addWidget(line);
        cacheBoxes_.push_back(box);
    }
    shownCaches_ = rows;
}

void SystemDataWindow::rebuildMovable(const std::vector<MovableRow>& rows) {
    clearRows(movableRows_);
    moveButtons_.clear();
    for (const MovableRow& row : rows) {
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* icon = new QLabel(line);
        icon->setFixedSize(28, 28);
        // App files show their app's icon, filling the frame; everything else its symbol.
        const QIcon appIcon = row.appIcon.empty() ? QIcon() : host_.appIcon(row.appIcon);
        icon->setPixmap(appIcon.isNull() ? Symbols::icon(row.symbol).pixmap(24, 24) : appIcon.pixmap(28, 28));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        layout->addWidget(itemBlock(row.name, row.subtitle, row.sizeText, line), 1);
        auto* button = new QPushButton(QStringLiteral("Move"), line);
        // Every row's button reads "Move": a screen reader says which item it moves.
        button->setAccessibleName(QStringLiteral("Move ") + text(row.name));
        const std::string path = row.path;
        // The path, not the row's position, goes to move, which looks the item up again, so
        // rebuilt rows cannot move the wrong item.
        connect(button, &QPushButton::clicked, this, [this, path] { move(path); });
        layout->addWidget(button);
        movableRows_->addWidget(line);
        moveButtons_.push_back(button);
    }
    shownMovable_ = rows;
}

void SystemDataWindow::clearChosen() {
    // A running operation or nothing worth clearing makes a click do nothing.
    if (chosenBytes(view_) == 0 || view_.working) return;
    // The question names what clearing would free now, not when the window opened: the
    // caches are measured again first.
    view_.working = kAddingUp;
    render();
    QPointer<SystemDataWindow> self(this);
    host_.cacheLocations([self](std::vector<CacheLocation> locations) {
        if (!self) return;
        self->view_.working.reset();
        // The fresh sizes replace the old but the ticks stay, and the question follows at once.
        self->view_.caches = std::move(locations);
        self->render();
        self->askAndClear();
    });
}

void SystemDataWindow::askAndClear() {
    // Nothing ticked holds anything now: the rows say so, and nothing is asked.
    if (chosenBytes(view_) == 0 || view_.working) return;
    // The title is computed from the freshly measured caches, so it names what clearing would free
    // now.
    if (!confirm_(this, text(systemDataScreen(host_.state(), view_, host_.now()).confirmTitle))) return;
    // Checked again after the answer, since other callbacks may have run while the question was
    // open.
    if (view_.working || !view_.caches) return;
    std::vector<CacheLocation> chosen;
    // Only ticked names present in the current list are cleared, in the list's order.
    for (const CacheLocation& location : *view_.caches) {
        if (view_.chosen.count(location.name)) chosen.push_back(location);
    }
    view_.working = kClearingCaches;
    render();
    QPointer<SystemDataWindow> self(this);
    host_.clearCaches(std::move(chosen), [self](CacheClearing result) {
        if (!self) return;
        self->view_.working.reset();
        // The outcome replaces any earlier message and shows in the footer once working is reset.
        self->view_.message = clearedMessage(result.freed, result.kept);
        self->render();
        // Only the caches are measured again; the ticks stay as they were.
        self->host_.cacheLocations([self](std::vector<CacheLocation> locations) {
            if (!self) return;
            self->view_.caches = std::move(locations);
            self->render();
        });
    });
}

void SystemDataWindow::move(const std::string& path) {
    // Checked again here, since a button's state can lag behind the model's state.
    if (!view_.movable || !canMove(host_.state(), view_)) return;
    auto found = std::find_if(view_.movable->begin(), view_.movable->end(),
                              [&](const MovableData& item) { return item.path == path; });
    // An item no longer listed, or one an app holds open, is not moved.
    if (found == view_.movable->end() || found->openIn) return;
    // A copy, because the list can change before the host answers; the callback also captures it
    // by value.
    const MovableData item = *found;
    view_.working = movingText(item, host_.state());
    render();
    QPointer<SystemDataWindow> self(this);
    host_.moveToDrive({item.path}, [self, item](std::optional<std::string> returned) {
        if (!self) return;
        self->view_.working.reset();
        const ModelState& state = self->host_.state();
        // Whether the move happened is judged from the disk: a link into the drive now at the
        // item's path.
        const MoveOutcome outcome = moveOutcome(item, state, linksIntoDrive(item.path, state.driveRoot), returned);
        self->view_.message = outcome.message;
        // The row goes only on success; a failed item stays so it can be tried again.
        if (outcome.moved) removeMovable(self->view_, item.path);
        self->render();
    });
}

// The maker captures the host by reference, so the host must outlive every window the entry makes.
WindowRegistry::Entry systemDataWindowEntry(SystemDataHost& host) {
    return {WindowRegistry::titleOf(AppWindow::systemData), QSize(SystemDataWindow::defaultWidth, SystemDataWindow::defaultHeight),
            [&host] { return new SystemDataWindow(host); }};
}

}  // namespace keldwick
