#pragma once
// The moved list's table: one row per listed record (see listedRows), known by its id. The
// rows are positions in the model's own list of records, which the table shares rather
// than copies. Texts are made when a row is first drawn and kept by id while the record's
// path stays, and a new list is followed row by row by id (rows gone removed, rows new
// inserted, rows whose record changed redrawn), so a refresh of thousands of records that
// changes a few costs little and keeps the view's place.

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QItemSelection>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/MovedRows.h"
#include "foundation/Date.h"
#include "model/RecordList.h"

namespace keldwick {

// The colour a status is drawn in.
QColor tintColor(Tint tint);

class MovedTable final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { nameColumn, whereColumn, sizeColumn, movedColumn, statusColumn, columnTotal };
    static constexpr int idRole = Qt::UserRole;
    using Now = std::function<Date()>;

    MovedTable(std::string home, Now now, DriveStatusOf driveStatus, QObject* parent = nullptr);

    // Shows `rows`' positions in `records`: rows whose id left are removed, rows whose id is
    // new inserted, rows whose record changed redrawn; a reset only when most rows differ.
    void setRows(RecordList records, std::vector<size_t> rows);
    // Whether the table shows exactly these rows of this very list.
    bool shows(const RecordList& records, const std::vector<size_t>& rows) const {
        return records_.sharesWith(records) && rows_ == rows;
    }
    int rows() const { return static_cast<int>(shown_.size()); }
    const OffloadRecord& record(int row) const { return *shown_.records[static_cast<size_t>(row)]; }
    // The shown records' ids, in row order.
    std::vector<int64_t> ids() const;
    // The ids of `indexes`' rows, each once.
    std::set<int64_t> idsOf(const QModelIndexList& indexes) const;
    // Whole rows for those of `ids` that are listed.
    QItemSelection selectionOf(const std::set<int64_t>& ids) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Texts {
        std::string path;
        QString name, where, size;
        QIcon icon;
    };
    const Texts& texts(const OffloadRecord& record) const;
    // The rows' records (in `records_`, or while a new list is followed the one before),
    // with their ids and digests side by side.
    struct Shown {
        std::vector<const OffloadRecord*> records;
        std::vector<int64_t> ids;
        std::vector<uint64_t> digests;
        size_t size() const { return ids.size(); }
        bool empty() const { return ids.empty(); }
        void erase(size_t from, size_t to);
        void insert(size_t at, const Shown& from, size_t begin, size_t end);
    };
    void follow(Shown& next);
    bool followMiddle(size_t from, Shown& next, size_t nextEnd);
    bool matchNearby(size_t from, const Shown& next, size_t nextEnd, std::vector<bool>& keepOld,
                     std::vector<bool>& keepNew, size_t& touched) const;
    size_t matchAll(size_t from, const Shown& next, size_t nextEnd, std::vector<bool>& keepOld,
                    std::vector<bool>& keepNew) const;
    void redrawChanged(const Shown& next, size_t begin, size_t end);
    void redrawLiveColumns();

    std::string home_;
    Now now_;
    DriveStatusOf driveStatus_;
    RecordList records_;
    std::vector<size_t> rows_;
    Shown shown_;
    Shown spare_;  // the buffers of the list followed before, filled again by the next
    // What the Status and Moved columns were last drawn from: the drives' states, the time.
    std::unordered_map<std::string, DriveStatus> drives_;
    Date drawnAt_;
    mutable std::unordered_map<int64_t, Texts> texts_;
    mutable QHash<QString, QIcon> icons_;
};

}  // namespace keldwick
