#include "files/MovedTable.h"

#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "model/DisplayTexts.h"
#include "model/FreedMemory.h"
#include "ui/Brand.h"
#include "ui/FileIcons.h"
#include "ui/PlainText.h"
#include "ui/RelativeDate.h"
#include "ui/Symbols.h"

namespace keldwick {

QColor tintColor(Tint tint) {
    switch (tint) {
        case Tint::green: return QColor(0x28, 0xa7, 0x45);
        case Tint::orange: return brandOrange();
        case Tint::secondary: break;
    }
    return QPalette().color(QPalette::PlaceholderText);
}

MovedTable::MovedTable(std::string home, Now now, DriveStatusOf driveStatus, QObject* parent)
    : QAbstractTableModel(parent), home_(std::move(home)), now_(std::move(now)), driveStatus_(std::move(driveStatus)) {}

void MovedTable::Shown::erase(size_t from, size_t to) {
    const auto at = [from](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(from); };
    const auto end = [to](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(to); };
    records.erase(at(records), end(records));
    ids.erase(at(ids), end(ids));
    digests.erase(at(digests), end(digests));
}

void MovedTable::Shown::insert(size_t at, const Shown& from, size_t begin, size_t end) {
    const auto range = [&](auto& to, const auto& source) {
        to.insert(to.begin() + static_cast<std::ptrdiff_t>(at), source.begin() + static_cast<std::ptrdiff_t>(begin),
                  source.begin() + static_cast<std::ptrdiff_t>(end));
    };
    range(records, from.records);
    range(ids, from.ids);
    range(digests, from.digests);
}

void MovedTable::setRows(RecordList records, std::vector<size_t> rows) {
    // Read from the list's ids and digests, made off the main thread: the records
    // themselves are read only for the rows drawn. The buffers of the list followed last
    // are filled again: allocating and freeing megabytes each refresh costs more than this.
    Shown next = std::move(spare_);
    next.records.resize(rows.size());
    next.ids.resize(rows.size());
    next.digests.resize(rows.size());
    const auto& all = records.all();
    const auto& ids = records.ids();
    const auto& digests = records.digests();
    for (size_t i = 0; i < rows.size(); ++i) {
        next.records[i] = &all[rows[i]];
        next.ids[i] = ids[rows[i]];
        next.digests[i] = digests[rows[i]];
    }
    // The rows still shown point into the list replaced until they are followed.
    RecordList previous = std::exchange(records_, std::move(records));
    rows_ = std::move(rows);
    follow(next);
    spare_ = std::move(next);
    redrawLiveColumns();
    // The list replaced may be the last holder of 100,000 records.
    releaseElsewhere(std::move(previous));
}

void MovedTable::follow(Shown& next) {
    const size_t before = shown_.size(), after = next.size();
    size_t prefix = 0;
    while (prefix < before && prefix < after && shown_.ids[prefix] == next.ids[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < before - prefix && suffix < after - prefix &&
           shown_.ids[before - 1 - suffix] == next.ids[after - 1 - suffix])
        ++suffix;
    // Records whose rows stay: redrawn where they changed, the tail once the rows between
    // are the new list's, so that its rows are numbered alike on both sides.
    redrawChanged(next, 0, prefix);
    if (prefix + suffix < std::max(before, after) && !followMiddle(prefix, next, after - suffix)) return;
    redrawChanged(next, after - suffix, after);
}

// Matches the rows between the common head and tail in one pass, for the usual refresh
// where a few rows came, left or moved: where the ids part, whichever id shows up within a
// few rows on the other side marks the rows before it as inserted or removed. Gives up
// (false) once more rows are touched than a few hundred: matchAll decides then.
bool MovedTable::matchNearby(size_t from, const Shown& next, size_t nextEnd, std::vector<bool>& keepOld,
                             std::vector<bool>& keepNew, size_t& touched) const {
    constexpr size_t window = 64, budget = 256;
    const size_t oldEnd = shown_.size() - (next.size() - nextEnd);
    const auto& before = shown_.ids;
    const auto& after = next.ids;
    // How many rows after `at` (1 for the next row) `id` stands in `ids`, within the window.
    const auto distance = [](const std::vector<int64_t>& ids, size_t at, size_t end, int64_t id) -> size_t {
        const size_t last = std::min(end, at + 1 + window);
        for (size_t k = at + 1; k < last; ++k)
            if (ids[k] == id) return k - at;
        return 0;
    };
    size_t i = from, j = from;
    touched = 0;
    while (i < oldEnd && j < nextEnd) {
        if (before[i] == after[j]) {
            keepOld[i - from] = keepNew[j - from] = true;
            ++i, ++j;
            continue;
        }
        const size_t inserted = distance(after, j, nextEnd, before[i]);
        const size_t removed = distance(before, i, oldEnd, after[j]);
        if (inserted && (!removed || inserted <= removed)) {
            j += inserted, touched += inserted;
        } else if (removed) {
            i += removed, touched += removed;
        } else {
            ++i, ++j, touched += 2;
        }
        if (touched > budget) return false;
    }
    touched += (oldEnd - i) + (nextEnd - j);
    return touched <= budget;
}

// The longest run of ids in the same order on both sides (patience sorting over the new
// places of the old rows): the fewest rows touched, at the price of indexing every row.
size_t MovedTable::matchAll(size_t from, const Shown& next, size_t nextEnd, std::vector<bool>& keepOld,
                            std::vector<bool>& keepNew) const {
    const size_t oldEnd = shown_.size() - (next.size() - nextEnd);
    std::fill(keepOld.begin(), keepOld.end(), false);
    std::fill(keepNew.begin(), keepNew.end(), false);
    std::unordered_map<int64_t, size_t> newPlace;
    newPlace.reserve(nextEnd - from);
    for (size_t i = from; i < nextEnd; ++i) newPlace.emplace(next.ids[i], i);

    std::vector<size_t> oldRow, place;  // old rows found in the new list, and their new places
    for (size_t i = from; i < oldEnd; ++i)
        if (auto found = newPlace.find(shown_.ids[i]); found != newPlace.end()) {
            oldRow.push_back(i);
            place.push_back(found->second);
        }
    std::vector<size_t> tails, tailAt, parent(place.size(), SIZE_MAX);
    for (size_t k = 0; k < place.size(); ++k) {
        const size_t at = static_cast<size_t>(
            std::lower_bound(tails.begin(), tails.end(), place[k]) - tails.begin());
        if (at > 0) parent[k] = tailAt[at - 1];
        if (at == tails.size()) {
            tails.push_back(place[k]);
            tailAt.push_back(k);
        } else {
            tails[at] = place[k];
            tailAt[at] = k;
        }
    }
    for (size_t k = tailAt.empty() ? SIZE_MAX : tailAt.back(); k != SIZE_MAX; k = parent[k]) {
        keepOld[oldRow[k] - from] = true;
        keepNew[place[k] - from] = true;
    }
    const size_t kept = tails.size();
    return (oldEnd - from - kept) + (nextEnd - from - kept);
}

// Follows the rows between the common head and tail. Rows that keep their order are
// kept; the others are removed and those of the new list inserted, unless that touches
// most rows: then a reset (`next` and the rows shown trade places), and false.
bool MovedTable::followMiddle(size_t from, Shown& next, size_t nextEnd) {
    const size_t oldEnd = shown_.size() - (next.size() - nextEnd);
    std::vector<bool> keepOld(oldEnd - from, false), keepNew(nextEnd - from, false);
    size_t touched = 0;
    // One side's middle empty (the list opened, or emptied): nothing to match.
    if (oldEnd == from || nextEnd == from)
        touched = (oldEnd - from) + (nextEnd - from);
    else if (!matchNearby(from, next, nextEnd, keepOld, keepNew, touched))
        touched = matchAll(from, next, nextEnd, keepOld, keepNew);
    if (touched > std::max(shown_.size(), next.size()) / 2) {
        beginResetModel();
        std::swap(shown_, next);
        endResetModel();
        return false;
    }

    // Removed back to front, a run of neighbouring rows at a time, so rows above keep their numbers.
    for (size_t i = oldEnd; i > from;) {
        if (keepOld[i - 1 - from]) {
            --i;
            continue;
        }
        size_t first = i - 1;
        while (first > from && !keepOld[first - 1 - from]) --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(i - 1));
        shown_.erase(first, i);
        endRemoveRows();
        i = first;
    }
    // Inserted front to back: the rows before each run are already the new list's.
    for (size_t i = from; i < nextEnd;) {
        if (keepNew[i - from]) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < nextEnd && !keepNew[end - from]) ++end;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
        shown_.insert(i, next, i, end);
        endInsertRows();
        i = end;
    }
    redrawChanged(next, from, nextEnd);
    return true;
}

// Points rows [begin, end) at `next`'s records, redrawing each run of rows whose record
// changed.
void MovedTable::redrawChanged(const Shown& next, size_t begin, size_t end) {
    size_t runStart = SIZE_MAX;
    auto closeRun = [&](size_t at) {
        if (runStart == SIZE_MAX) return;
        emit dataChanged(index(static_cast<int>(runStart), 0), index(static_cast<int>(at - 1), columnTotal - 1));
        runStart = SIZE_MAX;
    };
    for (size_t row = begin; row < end; ++row) {
        shown_.records[row] = next.records[row];
        const bool changed = std::exchange(shown_.digests[row], next.digests[row]) != next.digests[row];
        if (changed && runStart == SIZE_MAX) runStart = row;
        if (!changed) closeRun(row);
    }
    closeRun(end);
}

// The Status column follows the drives and the Moved column the clock, neither of which
// is in the records: redrawn whole when what they show may have changed.
void MovedTable::redrawLiveColumns() {
    if (shown_.empty()) return;
    std::unordered_map<std::string, DriveStatus> drives;
    OffloadRecord probe;
    for (const std::string& id : records_.driveIDs()) {
        probe.driveID = id;
        drives.emplace(id, driveStatus_(probe));
    }
    const Date now = now_();
    const int last = static_cast<int>(shown_.size()) - 1;
    if (drives != drives_) emit dataChanged(index(0, statusColumn), index(last, statusColumn));
    // Relative times name whole minutes at most.
    if (std::floor(now.secondsSince1970 / 60) != std::floor(drawnAt_.secondsSince1970 / 60))
        emit dataChanged(index(0, movedColumn), index(last, movedColumn));
    drives_ = std::move(drives);
    drawnAt_ = now;
}

std::vector<int64_t> MovedTable::ids() const {
    std::vector<int64_t> ids;
    ids = shown_.ids;
    return ids;
}

std::set<int64_t> MovedTable::idsOf(const QModelIndexList& indexes) const {
    std::set<int64_t> ids;
    for (const auto& index : indexes)
        if (index.isValid() && index.row() < rowCount()) ids.insert(record(index.row()).id);
    return ids;
}

QItemSelection MovedTable::selectionOf(const std::set<int64_t>& ids) const {
    // One pass over the rows, a range per run of neighbouring rows: cheaper at 100,000
    // rows than an index of them made again after every refresh.
    QItemSelection selection;
    if (ids.empty()) return selection;
    // Most rows' ids fall outside the few selected ones': told apart without a search.
    const int64_t least = *ids.begin(), most = *ids.rbegin();
    const auto chosen = [&](int64_t id) { return id >= least && id <= most && ids.count(id); };
    const int total = rows();
    for (int row = 0; row < total;) {
        if (!chosen(shown_.ids[static_cast<size_t>(row)])) {
            ++row;
            continue;
        }
        int end = row + 1;
        while (end < total && chosen(shown_.ids[static_cast<size_t>(end)])) ++end;
        selection.select(index(row, 0), index(end - 1, columnTotal - 1));
        row = end;
    }
    return selection;
}

int MovedTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows();
}
int MovedTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnTotal; }

const MovedTable::Texts& MovedTable::texts(const OffloadRecord& record) const {
    auto found = texts_.find(record.id);
    if (found != texts_.end() && found->second.path == record.originalPath) return found->second;
    Texts t;
    t.path = record.originalPath;
    t.name = fromPath(ItemName::display(record.originalPath));
    t.where = fromPath(folderDisplayName(PathUtil::parent(record.originalPath), home_));
    t.size = QString::fromStdString(byteCountText(record.size));
    // One icon per kind: made from its theme's files, it costs more than the row's texts.
    const QString kind = iconNamesForPath(record.originalPath, record.isDirectory).join(QLatin1Char('|'));
    auto icon = icons_.find(kind);
    if (icon == icons_.end()) icon = icons_.insert(kind, iconForPath(record.originalPath, record.isDirectory));
    t.icon = *icon;
    return texts_[record.id] = std::move(t);
}

QVariant MovedTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const OffloadRecord& record = this->record(index.row());
    if (role == idRole) return QVariant::fromValue<qint64>(record.id);
    const int column = index.column();
    if (column == statusColumn) {
        if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ForegroundRole &&
            role != Qt::ToolTipRole)
            return {};
        const DriveStatus drive = driveStatus_(record);
        const StatusLabel label = statusLabel(record.phase, drive.name, drive.connected, drive.refusal);
        switch (role) {
            case Qt::DisplayRole: return QString::fromStdString(label.title);
            case Qt::DecorationRole: return Symbols::drawn(label.symbol, tintColor(label.tint));
            case Qt::ForegroundRole: return tintColor(label.tint);
            default: return toolTipText(QString::fromStdString(label.help));
        }
    }
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case nameColumn: return texts(record).name;
                case whereColumn: return texts(record).where;
                case sizeColumn: return texts(record).size;
                case movedColumn: return QString::fromStdString(relativeDateText(record.createdAt, now_()));
            }
            return {};
        case Qt::DecorationRole:
            return column == nameColumn ? QVariant(texts(record).icon) : QVariant();
        case Qt::ToolTipRole:
            return column == nameColumn ? toolTipText(fromPath(record.originalPath)) : QVariant();
        case Qt::ForegroundRole:
            return column == whereColumn ? QVariant(tintColor(Tint::secondary)) : QVariant();
        case Qt::TextAlignmentRole:
            return column == sizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant MovedTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Name", "Where", "Size", "Moved", "Status"};
    return section >= 0 && section < columnTotal ? QString::fromLatin1(titles[section]) : QVariant();
}

}  // namespace keldwick
