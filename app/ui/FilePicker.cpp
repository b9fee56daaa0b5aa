#include "ui/FilePicker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QHeaderView>
#include <QTreeView>
#include <QPushButton>
#include <QTimer>

#include "ui/HiddenFilesToggle.h"
#include "ui/PlainText.h"

namespace keldwick {

std::optional<std::string> typedFolder(const std::string& typed, const std::string& shown, const std::string& home,
                                       const std::function<bool(const std::string&)>& isFolder) {
    if (typed.empty()) return std::nullopt;
    std::string path;
    if (typed == "~" || typed.rfind("~/", 0) == 0) path = home + typed.substr(1);
    else if (typed.front() == '/') path = typed;
    else path = shown + "/" + typed;
    const std::string clean = QFile::encodeName(QDir::cleanPath(QFile::decodeName(path.c_str()))).toStdString();
    if (!isFolder(clean)) return std::nullopt;
    return clean;
}

PickerAccept pickerAccept(bool foldersOnly, const QString& label, bool typed, bool typedIsFolder, size_t selected) {
    using Action = PickerAccept::Action;
    if (foldersOnly) {
        if (typed) return {label, typedIsFolder, typedIsFolder ? Action::takeTyped : Action::nothing};
        return {label, true, selected > 0 ? Action::takeSelection : Action::takeShown};
    }
    if (typed && typedIsFolder) return {QStringLiteral("Open"), true, Action::openTyped};
    return {label, std::nullopt, selected > 0 ? Action::takeSelection : Action::asDialog};
}

FilesOrFoldersDialog::FilesOrFoldersDialog(QWidget* parent, const QString& title, const std::string& startFolder,
                                           bool foldersOnly, bool hiddenFilesToggle)
    : QFileDialog(parent, title, fromPath(startFolder)), foldersOnly_(foldersOnly) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Links are moved as links: never resolve them into their targets.
    setOption(QFileDialog::DontResolveSymlinks, true);
    setOption(QFileDialog::ShowDirsOnly, foldersOnly);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView")) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            // A long name keeps its beginning and its end, and shows whole under the pointer.
            view->setTextElideMode(Qt::ElideMiddle);
            view->setMouseTracking(true);
            connect(view, &QAbstractItemView::entered, view, [view](const QModelIndex& index) {
                view->setToolTip(index.column() == 0 ? toolTipText(index.data().toString()) : QString());
            });
        }
    }
    // The details' size, kind and date fit their texts; the name takes the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setStretchLastSection(false);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(name, &QLineEdit::textEdited, this, [this] {
            typed_ = true;
            retitle();
        });
        // Qt titles the button on each change; ours runs after and has the last word.
        connect(name, &QLineEdit::textChanged, this, &FilesOrFoldersDialog::retitle);
    }
    if (auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView")); view && view->selectionModel()) {
        // A selection made in the list is what the button takes: the typed path no longer
        // counts, wherever the focus is. Only the selection the typing made itself keeps
        // it typed: Qt selects the row a typed name names, and drops the old selection as
        // the user types. Either way the button's title is ours again (Qt titles it "Open"
        // for any folder selected).
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, view] {
            auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const std::optional<std::string> folder = typedFolder();
            std::vector<std::string> selected;
            for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
                selected.push_back(QFile::encodeName(index.data(QFileSystemModel::FilePathRole).toString()).toStdString());
            }
            const bool byTyping =
                folder && (selected.empty() ? name && name->hasFocus() : selected == std::vector<std::string>{*folder});
            if (!byTyping) typed_ = false;
            retitle();
        });
    }
    connect(this, &QFileDialog::directoryEntered, this, [this] {
        typed_ = false;
        retitle();
    });
    if (QPushButton* button = acceptButton()) acceptLabel_ = button->text();
    if (hiddenFilesToggle) toggle_ = new HiddenFilesToggle(this);
    retitle();
}

std::optional<std::string> FilesOrFoldersDialog::typedFolder() const {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!typed_ || !name) return std::nullopt;
    return keldwick::typedFolder(QFile::encodeName(name->text()).toStdString(),
                                 QFile::encodeName(directory().absolutePath()).toStdString(),
                                 QFile::encodeName(QDir::homePath()).toStdString(),
                                 [](const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).isDir(); });
}

QPushButton* FilesOrFoldersDialog::acceptButton() const {
    auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

void FilesOrFoldersDialog::setAcceptLabel(const QString& label) {
    acceptLabel_ = label;
    setLabelText(QFileDialog::Accept, label);
    retitle();
}

// The list and detail views share one selection model.
std::vector<std::string> FilesOrFoldersDialog::selectedPaths() const {
    auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    std::vector<std::string> paths;
    if (!view || !view->selectionModel()) return paths;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty()) paths.push_back(QFile::encodeName(path).toStdString());
    }
    return paths;
}

PickerAccept FilesOrFoldersDialog::currentAccept() const {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const bool typed = typed_ && name && !name->text().isEmpty();
    return pickerAccept(foldersOnly_, acceptLabel_, typed, typedFolder().has_value(), selectedPaths().size());
}

// Qt's labelText(Accept) reads the button back, which Qt itself titles "Open" whenever a
// folder is selected, and enables it only for a selection: the label and the state to
// show are decided here.
void FilesOrFoldersDialog::retitle() {
    QPushButton* button = acceptButton();
    if (!button) return;
    const PickerAccept shown = currentAccept();
    button->setText(shown.title);
    if (shown.enabled) button->setEnabled(*shown.enabled);
}

void FilesOrFoldersDialog::accept() {
    using Action = PickerAccept::Action;
    switch (currentAccept().action) {
        case Action::openTyped:
            if (const auto folder = typedFolder()) {
                if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
                setDirectory(fromPath(*folder));
                typed_ = false;
                retitle();
            }
            return;
        case Action::takeTyped:
            if (const auto folder = typedFolder()) {
                chosen_ = {*folder};
                QDialog::accept();
            }
            return;
        case Action::takeSelection:
            chosen_ = selectedPaths();
            QDialog::accept();
            return;
        case Action::takeShown:
            chosen_ = {QFile::encodeName(directory().absolutePath()).toStdString()};
            QDialog::accept();
            return;
        case Action::nothing:
            return;
        case Action::asDialog:
            break;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted) {
        chosen_.clear();
        for (const QString& file : selectedFiles()) chosen_.push_back(QFile::encodeName(file).toStdString());
    }
}

}  // namespace keldwick
