#pragma once
// The items an operation left alone because nothing at home proves their place any more
// (see HomeFolder): told once when the operation ends, one warning for each folder and
// drive, however many steps or items met the same refusal.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace keldwick {

class Journal;
struct OffloadRecord;

class PlaceNotices {
public:
    // Names the drive with id `driveID` by `driveName`; any other drive as "its drive".
    PlaceNotices(std::string driveID = "", std::string driveName = "");

    // The name a text gives the record's drive.
    std::string driveName(const std::string& driveID) const;
    // Notes the record as left alone (once, however often it is noted). Safe from many threads.
    void note(const OffloadRecord& record);
    // Writes what was noted, each folder and drive as one warning event, and forgets it.
    // Never throws: a journal that can't take the events loses only them.
    void tell(Journal& journal) noexcept;

private:
    std::string driveID_;
    std::string driveName_;
    std::mutex lock_;
    std::set<int64_t> noted_;
    // By folder and drive id: each item's record id and path.
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<int64_t, std::string>>> items_;
};

}  // namespace keldwick
