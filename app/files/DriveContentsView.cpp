/*
 * Shows what is on the connected drive as a table under a bar of crumbs, with a note inside the
 * app's folder and an item count below. A state change from the host either reloads everything,
 * when the drive's root changed, or only redraws. load lists the shown folder in a background job,
 * and apply stores the result and calls render. render shows the placeholder when there is no
 * drive. Otherwise it redraws the crumbs and the overlay (loading, failure, empty, no results)
 * only when their inputs differ from what is shown. Return, a double-click or the row menu picks
 * paths, and open enters a single folder or opens files through the host.
 */
#include "files/DriveContentsView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "files/DriveBrowsing.h"
#include "files/DriveTable.h"
#include "files/FilesHost.h"
#include "model/StatusTexts.h"
#include "ui/Divider.h"
#include "ui/EmptyStateView.h"
#include "ui/KeyboardReach.h"
#include "ui/Accessibility.h"
#include "ui/PlainText.h"
#include "ui/RelativeDate.h"
#include "ui/CurrentFollowsFocus.h"
#include "ui/StepStyle.h"
#include "ui/Symbols.h"
#include "ui/TableFit.h"
#include "ui/TabularDigits.h"

namespace keldwick {
DriveContentsView::DriveContentsView(FilesHost& host, QWidget* parent)
    : QWidget(parent), host_(host), relay_(this) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    unplugged_ = new QWidget(this);
    auto* unpluggedLayout = new QVBoxLayout(unplugged_);
    unpluggedLayout->setContentsMargins(0, 0, 0, 0);
    // Both halves get the same stretch; render shows only one of them at a time.
    layout->addWidget(unplugged_, 1);
    layout->addWidget(createBrowser(), 1);

    connect(&host_, &FilesHost::stateChanged, this, [this] {
        // A new root means a new listing. Any other state change only redraws, e.g. a renamed
        // drive.
        if (host_.state().driveRoot != root_) driveRootChanged();
        else render();
    });
    // The root is taken before the first load, which needs it to pick the folder.
    root_ = host_.state().driveRoot;
    load();
}

// The folder's path, the note, its entries and their count.
QWidget* DriveContentsView::createBrowser() {
    browser_ = new QWidget(this);
    auto* column = new QVBoxLayout(browser_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(createCrumbs());
    column->addWidget(divider(browser_));
    column->addWidget(createNote());
    column->addWidget(createTable(), 1);
    column->addWidget(divider(browser_));
    column->addLayout(createFooter());
    return browser_;
}

// Back, then the folders from the drive down to the one shown.
QWidget* DriveContentsView::createCrumbs() {
    auto* crumbs = new QWidget(browser_);
    crumbBar_ = new QHBoxLayout(crumbs);
    crumbBar_->setContentsMargins(12, 8, 12, 8);
    crumbBar_->setSpacing(6);
    back_ = new QToolButton(crumbs);
    back_->setIcon(Symbols::icon("chevron-left"));
    back_->setAutoRaise(true);
    back_->setToolTip(QStringLiteral("Back"));
    back_->setAccessibleName(QStringLiteral("Back"));
    connect(back_, &QToolButton::clicked, this, &DriveContentsView::back);
    return crumbs;
}

QWidget* DriveContentsView::createNote() {
    noteBox_ = new QWidget(browser_);
    auto* noteLayout = new QVBoxLayout(noteBox_);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(0);
    auto* noteRow = new QHBoxLayout;
    noteRow->setContentsMargins(12, 8, 12, 8);
    auto* noteIcon = new QLabel(noteBox_);
    noteIcon->setPixmap(Symbols::icon("info").pixmap(16, 16));
    note_ = secondaryLabel(
        QStringLiteral("These are files Keldwick moved. To bring this computer's back, use Moved from This Computer."), noteBox_,
        true);
    note_->setFont(style::calloutFont(note_->font()));
    noteRow->addWidget(noteIcon);
    noteRow->addWidget(note_, 1);
    noteLayout->addLayout(noteRow);
    noteLayout->addWidget(divider(noteBox_));
    return noteBox_;
}

// The entries, which drag out as copies, and their menu.
QTableView* DriveContentsView::createTable() {
    model_ = new DriveTable(this);
    table_ = new QTableView(browser_);
    table_->setAccessibleName(QStringLiteral("Files on the drive"));
    table_->setModel(model_);
    currentFollowsFocus(table_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    // A long name keeps its beginning and its end; the whole name is its tooltip.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->setDragEnabled(true);
    // Rows can be dragged out but nothing can be dropped in, and a drag copies.
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    auto* header = table_->horizontalHeader();
    header->setSectionResizeMode(DriveTable::nameColumn, QHeaderView::Stretch);
    fitRowsToFont(table_);
    // A late evening in a month with a long name, in the user's own format.
    fitColumn(table_, DriveTable::modifiedColumn, 170,
              {QString::fromStdString(abbreviatedDateText(Date{1'727'564'280}, true))});
    fitColumn(table_, DriveTable::sizeColumn, 80, {QStringLiteral("888.88 MB")});
    table_->setItemDelegateForColumn(DriveTable::sizeColumn, new TabularDigits::Delegate(table_));
    header->resizeSection(DriveTable::kindColumn, 150);
    loading_ = new QProgressBar(table_->viewport());
    // An empty range makes the bar run without end.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedWidth(160);
    // Clicks go through the bar to the table beneath.
    loading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No words on screen; a screen reader still hears what it is.
    loading_->setAccessibleName(QStringLiteral("Loading"));
    loading_->hide();
    // A double-click on a selected row opens the whole selection, as Return does.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { open(chosenPaths(index)); });
    // The filter catches Return and Enter, as eventFilter shows.
    table_->installEventFilter(this);
    reachRowsByKeyboard(table_, [this](const RowMenuRequest& request) {
        const auto pathOf = [this](const QModelIndex& index) -> std::optional<std::string> {
            // An invalid index, as from a click on empty space, gives no path.
            if (!index.isValid()) return std::nullopt;
            return *model_->pathsOf({index}).begin();
        };
        // A right-click below the rows gives an empty set, so both menu actions do nothing.
        // Otherwise rowMenuTargets chooses among the selection, the clicked row and the current
        // row.
        const std::set<std::string> paths =
            request.clicked && !request.clicked->isValid()
                ? std::set<std::string>{}
                : rowMenuTargets(model_->pathsOf(table_->selectionModel()->selectedRows()),
                                 request.clicked ? pathOf(*request.clicked) : std::nullopt,
                                 pathOf(table_->currentIndex()));
        QMenu* menu = rowMenu(window(), QStringLiteral("Actions"));
        connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, this, [this, paths] { open(paths); });
        connect(menu->addAction(QStringLiteral("Show in Folder")), &QAction::triggered, this,
                [this, paths] { reveal(paths); });
        menu->popup(request.at);
    });

    return table_;
}

QHBoxLayout* DriveContentsView::createFooter() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    // A note under the list: a little smaller than the body text, in the secondary colour.
    const auto calloutLabel = [this](const QString& text) {
        QLabel* label = secondaryLabel(text, browser_);
        label->setFont(style::calloutFont(label->font()));
        return label;
    };
    count_ = calloutLabel(QString());
    footer->addWidget(count_);
    footer->addStretch();
    footer->addWidget(calloutLabel(QStringLiteral("Drag files out to copy them to your computer.")));
    return footer;
}

bool DriveContentsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad's Enter carries the keypad modifier, so that modifier is ignored. The key is
        // consumed only when a current row exists.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && table_->currentIndex().isValid()) {
            open(chosenPaths(std::nullopt));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// No folder means the drive's root, and with no drive the path is empty.
std::string DriveContentsView::shownFolder() const { return folder_.value_or(root_.value_or("")); }

void DriveContentsView::driveRootChanged() {
    root_ = host_.state().driveRoot;
    // A new drive always starts at its root.
    folder_.reset();
    load();
}

void DriveContentsView::setFolder(std::optional<std::string> folder) {
    folder_ = std::move(folder);
    load();
}

void DriveContentsView::setSearch(const QString& search) {
    search_ = search.toStdString();
    render();
}

void DriveContentsView::back() {
    if (!root_) return;
    setFolder(backTarget(*root_, shownFolder()));
}

void DriveContentsView::load() {
    // The old selection is dropped before the rows it pointed at are replaced.
    table_->clearSelection();
    if (!root_) {
        // With no drive, any listing still running is cancelled and only the placeholder is drawn.
        listing_.cancel();
        isLoading_ = false;
        render();
        return;
    }
    isLoading_ = true;
    // The old failure is cleared so the loading indicator shows instead of the error.
    failure_.reset();
    render();
    // The worker reaches the host only through this copy of the pointer, and the view only
    // through the relay.
    const FilesHost* host = &host_;
    listing_.run<std::vector<DriveItem>>(
        WorkPriority::waiting,
        [host, folder = shownFolder()](const LatestJob::Cancel&) { return host->listFolder(folder); },
        [this](EngineOutcome<std::vector<DriveItem>> outcome) {
            if (outcome.succeeded()) return apply(std::move(*outcome.value), std::nullopt);
            // A failure becomes an empty list with the error's text.
            apply({}, outcome.errorText());
        });
}

void DriveContentsView::apply(std::vector<DriveItem> items, std::optional<std::string> failure) {
    // A failure discards any items, so the table is empty under the error.
    items_ = failure ? std::vector<DriveItem>{} : std::move(items);
    failure_ = std::move(failure);
    isLoading_ = false;
    render();
    // listed is emitted only after the new rows are drawn.
    emit listed();
}

std::vector<QToolButton*> DriveContentsView::crumbButtons() const {
    std::vector<QToolButton*> buttons;
    // Only crumb buttons are returned: the chevron labels and the back button are skipped.
    for (int i = 0; i < crumbBar_->count(); ++i)
        if (auto* button = qobject_cast<QToolButton*>(crumbBar_->itemAt(i)->widget()); button && button != back_)
            buttons.push_back(button);
    return buttons;
}

void DriveContentsView::renderCrumbs() {
    // A crumb made again under the user's pointer would lose the click, and the focus
    // with it: only a new folder or a renamed drive makes them anew.
    const std::string drive = driveDisplayName(host_.state());
    const std::vector<std::string> names = crumbs(*root_, shownFolder());
    // The drive's name and the path's folder names together decide whether the crumbs are rebuilt.
    if (shownCrumbs_ && shownCrumbs_->first == drive && shownCrumbs_->second == names) return;
    shownCrumbs_.emplace(drive, names);
    // Every item is taken, the stretch and back_ included. back_ is kept and added again first.
    while (QLayoutItem* item = crumbBar_->takeAt(0)) {
        // Hidden at once: until it goes, Tab would still reach it.
        if (item->widget() && item->widget() != back_) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    crumbBar_->addWidget(back_);
    // At the drive's root there is nowhere to go back to.
    back_->setEnabled(!names.empty());
    auto addButton = [this](const QString& title, bool bold, std::function<void()> action) {
        auto* button = new QToolButton(crumbBar_->parentWidget());
        button->setAutoRaise(true);
        QFont font = button->font();
        font.setBold(bold);
        button->setFont(font);
        // A long name is shortened in the middle, whole in the tooltip and the accessible
        // name, so the path's other crumbs keep their room.
        const QString shown = QFontMetrics(font).elidedText(title, Qt::ElideMiddle, bold ? 320 : 200);
        // Each & is doubled so it shows as itself rather than marking a shortcut key.
        button->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setAccessibleName(title);
        // A tooltip is set only when the name was shortened.
        setPlainToolTip(button, shown != title ? title : QString());
        connect(button, &QToolButton::clicked, this, std::move(action));
        crumbBar_->addWidget(button);
    };
    // The drive's crumb is bold only at the root, and clicking it returns there.
    addButton(QString::fromStdString(drive), names.empty(), [this] { setFolder(std::nullopt); });
    for (size_t i = 0; i < names.size(); ++i) {
        auto* chevron = new QLabel(crumbBar_->parentWidget());
        chevron->setPixmap(Symbols::icon("chevron-right").pixmap(10, 10));
        crumbBar_->addWidget(chevron);
        // The last name is bold. For names {"A","B"} the bar reads drive › A › B, and clicking A
        // goes to crumbTarget(root, names, 0).
        addButton(fromPath(names[i]), i + 1 == names.size(),
                  [this, names, i] { setFolder(crumbTarget(*root_, names, i)); });
    }
    crumbBar_->addStretch();
}

void DriveContentsView::render() {
    const std::string drive = driveDisplayName(host_.state());
    unplugged_->setVisible(!root_);
    browser_->setVisible(root_.has_value());
    if (!root_) {
        // The placeholder is rebuilt only when there is none or the drive's name changed.
        if (!unpluggedView_ || shownDriveName_ != drive) {
            delete unpluggedView_;
            unpluggedView_ = new EmptyStateView("drive-missing", QString::fromStdString("Plug in " + drive),
                                                QString::fromStdString("Plug in " + drive + " to see everything on it."),
                                                unplugged_);
            unplugged_->layout()->addWidget(unpluggedView_);
            shownDriveName_ = drive;
        }
        return;
    }
    renderCrumbs();
    // The note shows only inside the app's own folder, where its files are the moved ones.
    noteBox_->setVisible(insideAppFolder(shownFolder(), host_.appFolder(*root_)));

    std::vector<DriveItem> visible = visibleItems(items_, search_);
    const size_t visibleCount = visible.size();
    // The table's rows are replaced only when the filtered list differs.
    if (visible != model_->items()) model_->setItems(std::move(visible));
    // The count is of all the folder's items, not of those the search leaves.
    count_->setText(QString::fromStdString(itemCountText(items_.size())));

    const QString searchText = QString::fromStdString(search_);
    const BrowserOverlay shownOverlay =
        browserOverlay(isLoading_, failure_.has_value(), items_.size(), visibleCount, search_);
    loading_->setVisible(shownOverlay == BrowserOverlay::loading);
    placeLoadingIndicator();
    // The search text counts only for the no-results overlay, so typing a search that still
    // matches keeps the current overlay.
    const auto overlayInputs = std::make_tuple(static_cast<int>(shownOverlay), failure_.value_or(""),
                                               shownOverlay == BrowserOverlay::noResults ? search_ : std::string());
    if (shownOverlay_ == overlayInputs) return;
    shownOverlay_ = overlayInputs;
    // The previous overlay, if any, goes before a new one is made.
    delete overlay_;
    overlay_ = nullptr;
    switch (shownOverlay) {
        // Loading is shown by the progress bar alone, with no overlay.
        case BrowserOverlay::loading: break;
        case BrowserOverlay::failure:
            overlay_ = new EmptyStateView("warning", QStringLiteral("Can't open this folder"),
                                          QString::fromStdString(*failure_), table_->viewport());
            break;
        case BrowserOverlay::noResults:
            overlay_ = new EmptyStateView("search", EmptyStateView::noResultsTitle(searchText),
                                          EmptyStateView::noResultsDescription(), table_->viewport());
            break;
        case BrowserOverlay::empty:
            overlay_ = new EmptyStateView("folder", QStringLiteral("This folder is empty"), QString(),
                                          table_->viewport());
            break;
        case BrowserOverlay::none: break;
    }
    if (overlay_) {
        overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The overlay covers the viewport, and resizeEvent keeps it that size.
        overlay_->setGeometry(table_->viewport()->rect());
        overlay_->show();
    }
}

void DriveContentsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (overlay_) overlay_->setGeometry(table_->viewport()->rect());
    placeLoadingIndicator();
}

void DriveContentsView::placeLoadingIndicator() {
    // The bar keeps its fixed width and its natural height, centred in the viewport.
    QRect bar(QPoint(0, 0), QSize(loading_->width(), loading_->sizeHint().height()));
    bar.moveCenter(table_->viewport()->rect().center());
    loading_->setGeometry(bar);
}

std::vector<DriveItem> DriveContentsView::itemsWithPaths(const std::set<std::string>& paths) const {
    std::vector<DriveItem> chosen;
    // The result follows the listing's order, not the order of the set.
    for (const auto& item : items_)
        if (paths.count(item.path)) chosen.push_back(item);
    return chosen;
}

std::set<std::string> DriveContentsView::chosenPaths(const std::optional<QModelIndex>& clicked) const {
    const auto pathOf = [this](const QModelIndex& index) -> std::optional<std::string> {
        const auto paths = model_->pathsOf({index});
        if (paths.empty()) return std::nullopt;
        return *paths.begin();
    };
    return rowMenuTargets(model_->pathsOf(table_->selectionModel()->selectedRows()),
                          clicked ? pathOf(*clicked) : std::nullopt, pathOf(table_->currentIndex()));
}

void DriveContentsView::open(const std::set<std::string>& paths) {
    const OpenChoice choice = openChoice(itemsWithPaths(paths));
    // A chosen folder to enter takes precedence over opening anything.
    if (choice.enter) {
        setFolder(*choice.enter);
        return;
    }
    for (const auto& path : choice.open) host_.open(path);
}

void DriveContentsView::reveal(const std::set<std::string>& paths) {
    std::vector<std::string> chosen;
    // Only paths still in the current listing are passed to the host.
    for (const auto& item : itemsWithPaths(paths)) chosen.push_back(item.path);
    host_.showItems(chosen);
}

}  // namespace keldwick
