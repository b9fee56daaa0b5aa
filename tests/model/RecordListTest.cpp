/*
 * Tests RecordList, which keeps a digest per record together with the records' ids, phases and
 * totals. The first test builds a one-record list from a sample, edits one field at a time, and
 * expects the digest vector to change for every edit. It also expects two lists built from equal
 * records to share digests. The second test checks that ids and phases follow record order, that
 * the byte total saturates, and what an empty list reports.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/RecordList.h"

namespace keldwick {
namespace {

// The baseline record. Fields left at their defaults here, such as checksum, error and lastUsed,
// are moved off those defaults by the digest test. The "empty checksum" edit therefore expects an
// empty string to digest differently from the default.
OffloadRecord sample() {
    OffloadRecord r;
    r.id = 7;
    r.originalPath = "/home/u/a.mov";
    r.driveID = "D1";
    r.driveRelativePath = "Keldwick/a.mov";
    r.size = 1000;
    r.phase = Phase::offloaded;
    r.createdAt = Date{1'700'000'000};
    r.updatedAt = Date{1'700'000'100};
    return r;
}

// A view redraws a record's row when its digest changes: every field counts, an equal
// record in another list keeps it.
TEST(RecordListTest, EveryFieldChangesTheDigestAndEqualRecordsShareIt) {
    // Each edit is labelled so that a failing expectation names the field whose change the digest
    // missed.
    const std::vector<std::pair<const char*, std::function<void(OffloadRecord&)>>> edits = {
        {"id", [](auto& r) { r.id = 8; }},
        {"path", [](auto& r) { r.originalPath += "x"; }},
        {"drive", [](auto& r) { r.driveID = "D2"; }},
        {"copy's path", [](auto& r) { r.driveRelativePath = "Keldwick/b"; }},
        {"folder", [](auto& r) { r.isDirectory = true; }},
        {"size", [](auto& r) { r.size = 1001; }},
        {"checksum", [](auto& r) { r.checksum = "ab"; }},
        {"empty checksum", [](auto& r) { r.checksum = ""; }},
        {"phase", [](auto& r) { r.phase = Phase::linkMissing; }},
        {"last used", [](auto& r) { r.lastUsed = Date{1}; }},
        {"created", [](auto& r) { r.createdAt.secondsSince1970 += 0.5; }},
        {"updated", [](auto& r) { r.updatedAt.secondsSince1970 += 1; }},
        {"error", [](auto& r) { r.error = "failed"; }},
        {"restore checksum", [](auto& r) { r.restoreChecksum = "cd"; }},
        {"identity", [](auto& r) { r.originalIdentity = "1:2:3"; }},
        {"home folder", [](auto& r) { r.homeFolder = "1:2"; }},
        {"item stamp", [](auto& r) { r.itemStamp = "3:4:5"; }},
    };
    const RecordList base{sample()};
    // A separate list built from a fresh sample must digest the same, so the digest depends only
    // on record contents, not on which list holds the record.
    EXPECT_EQ(RecordList{sample()}.digests(), base.digests());
    for (const auto& [name, edit] : edits) {
        OffloadRecord changed = sample();
        edit(changed);
        EXPECT_NE(RecordList{changed}.digests(), base.digests()) << name;
    }
}

TEST(RecordListTest, KeepsIdsPhasesAndTotalsBesideTheRecords) {
    OffloadRecord folder = sample();
    folder.id = 9;
    folder.isDirectory = true;
    // Adding 1000 from sample() to INT64_MAX would overflow, so the total must clamp at INT64_MAX.
    folder.size = INT64_MAX;
    folder.phase = Phase::returned;
    const RecordList list{sample(), folder};
    EXPECT_EQ(list.ids(), (std::vector<int64_t>{7, 9}));
    EXPECT_EQ(list.phases(), (std::vector<Phase>{Phase::offloaded, Phase::returned}));
    EXPECT_EQ(list.totalBytes(), INT64_MAX);  // saturated, never wrapped
    EXPECT_EQ(list.folderCount(), 1);
    // An empty list yields no ids and a zero total rather than failing.
    EXPECT_EQ(RecordList().ids().size(), 0u);
    EXPECT_EQ(RecordList().totalBytes(), 0);
}

}  // namespace
}  // namespace keldwick
