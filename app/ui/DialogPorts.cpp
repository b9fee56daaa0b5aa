/*
 * Opens the program's file pickers and information alerts as modal Qt dialogs. pick uses the
 * program's FilesOrFoldersDialog when folders are picked several at a time or files and folders
 * together, and a plain QFileDialog otherwise. It then applies the button title, the window title
 * and the message. showMessage forces Qt's own dialog and moves its grid down a row to make room
 * for the message on top. Paths come back as std::string, encoded by QFile::encodeName.
 */
#include "ui/DialogPorts.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "model/MainThread.h"
#include "ui/FilePicker.h"
#include "ui/HiddenFilesToggle.h"
#include "ui/PlainText.h"
#include "ui/WrapLabel.h"

namespace keldwick {

namespace {

// The message above the dialog's own rows (Qt's dialog: a desktop's native one has no place
// for it). The grid has no insert, so every item moves down a row.
void showMessage(QFileDialog& dialog, const QString& message) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // Taking items from the last one down keeps the indices still to be read valid, and each
    // position is read before takeAt removes its item from the grid.
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    // Positions are given explicitly, so the reversed order of the list does not matter; every
    // item lands one row lower with its spans kept.
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto* label = new WrapLabel(message, &dialog);
    label->setObjectName(QStringLiteral("pickerMessage"));
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

}  // namespace

std::optional<std::vector<std::string>> DialogFilePicker::pick(const PickRequest& request) {
    assertMainThread();
    std::unique_ptr<QFileDialog> dialog;
    if (request.files && request.folders) {
        dialog = std::make_unique<FilesOrFoldersDialog>(nullptr, QString(), request.startIn);
        // The dialog's constructor asks for many files; a single pick narrows it here, after
        // construction.
        if (!request.multiple) dialog->setFileMode(QFileDialog::ExistingFile);
    } else if (request.folders && request.multiple) {
        // Qt's folder mode takes one folder per pick: this one takes every folder selected.
        dialog = std::make_unique<FilesOrFoldersDialog>(nullptr, QString(), request.startIn, true,
                                                        request.hiddenFilesToggle);
    } else {
        dialog = std::make_unique<QFileDialog>(nullptr, QString(), fromPath(request.startIn));
        // Qt's own dialog is forced only when the hidden-files toggle is asked for; otherwise the
        // desktop's dialog may be used.
        dialog->setOption(QFileDialog::DontUseNativeDialog, request.hiddenFilesToggle);
        dialog->setOption(QFileDialog::DontResolveSymlinks, true);
        if (request.folders) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        // The toggle needs Qt's own dialog, which the option above asked for.
        if (request.hiddenFilesToggle) new HiddenFilesToggle(dialog.get());
    }
    if (!request.button.empty()) {
        const QString label = QString::fromStdString(request.button);
        // The files-or-folders dialog retitles its button after every change from its own stored
        // label, so setLabelText alone would be overwritten.
        if (auto* both = dynamic_cast<FilesOrFoldersDialog*>(dialog.get())) {
            both->setAcceptLabel(label);
        } else {
            dialog->setLabelText(QFileDialog::Accept, label);
        }
    }
    if (!request.title.empty()) dialog->setWindowTitle(QString::fromStdString(request.title));
    if (!request.message.empty()) showMessage(*dialog, QString::fromStdString(request.message));
    // Cancelling gives nullopt, which callers can tell apart from a list of paths.
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    if (auto* both = dynamic_cast<FilesOrFoldersDialog*>(dialog.get())) return both->chosenPaths();
    std::vector<std::string> paths;
    for (const QString& file : dialog->selectedFiles()) paths.push_back(QFile::encodeName(file).toStdString());
    return paths;
}

void MessageBoxAlerts::present(const std::string& message, const std::string& informative) {
    assertMainThread();
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    // The informative line has no format setting of its own; its label does.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
    box.setIcon(QMessageBox::Information);
    box.exec();
}

}  // namespace keldwick
