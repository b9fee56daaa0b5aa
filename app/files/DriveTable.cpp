/*
 * A flat table model over a list of drive items, with Name, Date Modified, Size and Kind columns.
 * setItems swaps in a whole listing at once. data turns each item into display text, a cached
 * icon, a tooltip, a tint or an alignment for the view. pathsOf and mimeData map view indexes back
 * to item paths, the latter as URL lists for drags. Every row number is checked against rowCount
 * first, so an index from before the last reset answers nothing.
 */
#include "files/DriveTable.h"

#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include "files/MovedTable.h"
#include "foundation/Formatting.h"
#include "ui/FileIcons.h"
#include "ui/FileManager.h"
#include "ui/PlainText.h"
#include "ui/RelativeDate.h"

namespace keldwick {

void DriveTable::setItems(std::vector<DriveItem> items) {
    // A reset rather than row inserts or removals: views drop their selection and current index,
    // and every index taken before this call is stale for the new list.
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

std::set<std::string> DriveTable::pathsOf(const QModelIndexList& indexes) const {
    std::set<std::string> paths;
    for (const auto& index : indexes)
        if (index.isValid() && index.row() < rowCount()) paths.insert(items_[index.row()].path);
    return paths;
}

int DriveTable::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}
int DriveTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnTotal; }

QString DriveTable::kindText(const DriveItem& item) {
    if (item.isFolder) return QStringLiteral("Folder");
    // MatchExtension judges by the name alone and never reads the file. A name with no known
    // extension gets the default type, which shows as "Document".
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fromPath(item.name()), QMimeDatabase::MatchExtension);
    if (type.isDefault() || type.comment().isEmpty()) return QStringLiteral("Document");
    return type.comment();
}

QVariant DriveTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DriveItem& item = items_[index.row()];
    // The path is answered for every column, before the role switch looks at the column at all.
    if (role == pathRole) return fromPath(item.path);
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case nameColumn: return fromPath(item.name());
                case modifiedColumn:
                    return QString::fromStdString(abbreviatedDateText(item.modified, true));
                case sizeColumn:
                    // Whatever has no size of its own (a folder, a package) shows a dash in
                    // its own right-aligned column, apart from the kind.
                    return item.size && !item.isFolder ? QString::fromStdString(byteCountText(*item.size))
                                                       : QStringLiteral("\u2014");
                case kindColumn: return kindText(item);
            }
            return {};
        case Qt::DecorationRole: {
            if (index.column() != nameColumn) return {};
            // The cache key is "/" for folders, else the text after the last dot; a name with no
            // dot keys by the whole name. Keys are case-sensitive, so "a.JPG" and "b.jpg" get
            // separate entries, and the first item with a key supplies the icon for every later
            // item sharing it.
            const QString key = item.isFolder ? QStringLiteral("/") : fromPath(item.name()).section('.', -1);
            auto found = icons_.find(key);
            if (found == icons_.end()) found = icons_.insert(key, iconForPath(item.path, item.isFolder));
            return *found;
        }
        case Qt::ToolTipRole:
            return index.column() == nameColumn ? toolTipText(fromPath(item.name())) : QVariant();
        case Qt::ForegroundRole:
            return index.column() == nameColumn ? QVariant() : QVariant(tintColor(Tint::secondary));
        case Qt::TextAlignmentRole:
            return index.column() == sizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant DriveTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Name", "Date Modified", "Size", "Kind"};
    // The bounds check keeps a stray section number out of the fixed titles array.
    return section >= 0 && section < columnTotal ? QString::fromLatin1(titles[section]) : QVariant();
}

Qt::ItemFlags DriveTable::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows can be dragged out but the model sets no drop flag, so nothing can be dropped onto a
    // row.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList DriveTable::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* DriveTable::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    // Rows are collected in a set, so a row selected across every column yields one URL, and the
    // URLs come in ascending row order.
    std::set<int> rows;
    for (const auto& index : indexes)
        if (index.isValid() && index.row() < rowCount()) rows.insert(index.row());
    for (int row : rows) urls.push_back(FileManager::urlFor(items_[row].path));
    // The QMimeData goes to the caller; for a drag, Qt's drag machinery owns and deletes it.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

}  // namespace keldwick
