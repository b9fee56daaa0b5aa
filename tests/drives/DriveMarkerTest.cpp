/*
 * Tests how DriveMarker::adopt sets up a drive root: it makes an app folder holding a
 * pretty-printed JSON identity marker and a read-me, or reuses one already there.
 * DriveMarker::read returns that identity, and decode/encode convert the marker's JSON. The cases
 * cover a fresh drive, known and legacy markers, and unreadable markers set aside under
 * clock-stamped names. They also cover strict decoding, links and FIFOs standing in for the marker
 * or folder, and failed writes and flushes. The last tests install FileSystemCalls subclasses
 * through platform::ScopedFileSystemCalls so that write, fsync or syncfs errors reach adopt and
 * DriveManifest::append as exceptions.
 */
#include "foundation/Clock.h"
#include "drives/DriveMarker.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "drives/DriveLayout.h"
#include "foundation/DriveManifest.h"
#include "platform/FileIO.h"
#include "platform/POSIXFailure.h"
#include "support/AsUser.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

// Lists a folder's entries without "." and "..", sorted so that comparisons don't depend on
// readdir order. A folder that can't be opened yields an empty list instead of failing.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (auto* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the inode of the path itself, not of a link's target, because lstat is used, and gives 0
// when the stat fails. Comparing inodes shows whether a file was left in place or replaced by a
// new one.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A well-formed marker used to seed legacy folders and as a link target. The hostile-drive test
// checks that its id is never adopted through a link.
const char* const kValidMarker =
    R"({"created":"2025-03-01T09:30:00Z","id":"0B7C8E2A-1111-4222-8333-444455556666","name":"Archive","version":1})";

}  // namespace

TEST(DriveMarkerTest, AdoptingAnEmptyDriveWritesFolderReadMeAndMarker) {
    test::TempDir root;
    // An empty root has no marker, so read gives nullopt rather than throwing.
    EXPECT_EQ(DriveMarker::read(root.path()), std::nullopt);

    Drive drive = DriveMarker::adopt(root.path(), "Backup Disk", *Clock::system());
    EXPECT_EQ(drive.name, "Backup Disk");
    // The id is 36 uppercase hex digits and dashes, with '4' at index 14, the version digit of a
    // random UUID.
    ASSERT_EQ(drive.id.size(), 36u);
    for (char c : drive.id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << drive.id;
    EXPECT_EQ(drive.id[14], '4');
    // Only the marker and the read-me are created in the app folder.
    EXPECT_EQ(namesIn(root / "Keldwick"), (std::vector<std::string>{".keldwick-drive.json", "About This Folder.txt"}));

    EXPECT_EQ(test::readFile(root / "Keldwick/About This Folder.txt"),
              "Keldwick\n\nThe folders in here hold files Keldwick moved off a computer to free up space. There's one\n"
              "folder per computer, and inside it each file sits in the same folders as on that computer\n"
              "(home > your name > Downloads\xE2\x80\xA6).\n\nThey're ordinary files: you can open them or copy "
              "them anytime, with or without the app.\nOn a drive formatted for Linux (ext4, Btrfs, XFS), each "
              "computer's folder is open to its\nowner alone: the account that moved the files, an account with "
              "the same user ID on another\ncomputer, or root.\nOn the computer, each one has a link in its old "
              "place that "
              "opens it while this drive is\nplugged in.\n\nTo put everything back on your computer, open Keldwick "
              "from the system tray (or its window)\nand choose Show Files on this drive, then Bring Everything "
              "Back.\n");

    const std::string text = test::readFile(root / "Keldwick/.keldwick-drive.json");
    EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
    // Key order is checked: created before id, and name before version, as with alphabetically
    // sorted keys.
    EXPECT_LT(text.find("\"created\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"version\""));
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["id"], drive.id);
    const std::string created = json["created"];
    // created holds whole seconds in UTC, so "YYYY-MM-DDTHH:MM:SSZ" is exactly 20 characters.
    ASSERT_EQ(created.size(), 20u);
    EXPECT_EQ(created.back(), 'Z');
    EXPECT_EQ(DriveMarker::read(root.path()), drive);

    // A volume label that is not UTF-8 is recorded with U+FFFD, and the identity handed
    // back is the one the marker holds.
    test::TempDir other;
    Drive stick = DriveMarker::adopt(other.path(), "CL\x90", *Clock::system());
    EXPECT_EQ(stick.name, "CL\xEF\xBF\xBD");
    EXPECT_EQ(DriveMarker::read(other.path()), stick);
}

TEST(DriveMarkerTest, AdoptingAKnownDriveKeepsItsIdentityAndMarker) {
    test::TempDir root;
    Drive first = DriveMarker::adopt(root.path(), "First", *Clock::system());
    const std::string marker = root / "Keldwick/.keldwick-drive.json";
    const std::string before = test::readFile(marker);
    // The inode is taken so the second adopt can be shown to leave the marker file itself
    // untouched, not rewritten with the same bytes.
    const ino_t markerInode = inode(marker);
    // Deleting the read-me checks that adopt restores it even when the marker already exists.
    ASSERT_EQ(::unlink((root / "Keldwick/About This Folder.txt").c_str()), 0);

    // The new label is ignored: a drive that already has a readable marker keeps the identity it
    // holds.
    EXPECT_EQ(DriveMarker::adopt(root.path(), "Second", *Clock::system()), first);
    EXPECT_EQ(test::readFile(marker), before);
    EXPECT_EQ(inode(marker), markerInode);
    EXPECT_EQ(test::readFile(root / "Keldwick/About This Folder.txt"), DriveMarker::readMeText());

    // A legacy drive keeps its legacy folder and name.
    test::TempDir legacy;
    // Only the legacy folder exists here, with no app folder beside it.
    test::writeFile(legacy / "Marrowfen/.marrowfen-drive.json", kValidMarker);
    Drive old{"0B7C8E2A-1111-4222-8333-444455556666", "Archive"};
    EXPECT_EQ(DriveMarker::read(legacy.path()), old);
    EXPECT_EQ(DriveMarker::adopt(legacy.path(), "Ignored", *Clock::system()), old);
    // adopt makes no new app folder next to the legacy one, and it puts the read-me inside the
    // legacy folder.
    EXPECT_EQ(namesIn(legacy.path()), std::vector<std::string>{"Marrowfen"});
    EXPECT_EQ(namesIn(legacy / "Marrowfen"),
              (std::vector<std::string>{".marrowfen-drive.json", "About This Folder.txt"}));
}

TEST(DriveMarkerTest, AnUnreadableMarkerIsSetAsideBeforeANewOneIsWritten) {
    // The marker's date and the name set aside come from the given clock.
    const test::ManualClock clock(Date{1'740'821'400});  // 2025-03-01T09:30:00Z
    test::TempDir legacy;
    // Truncated JSON makes this marker unreadable.
    test::writeFile(legacy / "Marrowfen/.marrowfen-drive.json", "{\"id\": \"OLD-ID\", \"trunc");
    Drive fresh = DriveMarker::adopt(legacy.path(), "Renewed", clock);
    EXPECT_EQ(fresh.name, "Renewed");
    EXPECT_EQ(DriveMarker::read(legacy.path()), fresh);
    // decode is used directly to reach the created field, which Drive doesn't carry.
    auto written = DriveMarker::decode(test::readFile(legacy / "Marrowfen/.marrowfen-drive.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->created, clock.now());

    // The bad marker is renamed with ".unreadable-" plus the clock's time in compact UTC form
    // rather than deleted, so its bytes survive intact.
    EXPECT_EQ(namesIn(legacy / "Marrowfen"),
              (std::vector<std::string>{".marrowfen-drive.json", ".marrowfen-drive.json.unreadable-20250301T093000Z",
                                        "About This Folder.txt"}));
    EXPECT_EQ(test::readFile(legacy / "Marrowfen/.marrowfen-drive.json.unreadable-20250301T093000Z"),
              "{\"id\": \"OLD-ID\", \"trunc");

    // Two in the same second keep both old files.
    test::TempDir root;
    test::writeFile(root / "Keldwick/.keldwick-drive.json", "garbage 1");
    // Both adopts use the same clock, so they want the same suffix. The second set-aside file gets
    // "-2" instead of overwriting the first.
    DriveMarker::adopt(root.path(), "A", clock);
    test::writeFile(root / "Keldwick/.keldwick-drive.json", "garbage 2");
    DriveMarker::adopt(root.path(), "B", clock);
    EXPECT_EQ(namesIn(root / "Keldwick"),
              (std::vector<std::string>{".keldwick-drive.json", ".keldwick-drive.json.unreadable-20250301T093000Z",
                                        ".keldwick-drive.json.unreadable-20250301T093000Z-2", "About This Folder.txt"}));
    EXPECT_EQ(test::readFile(root / "Keldwick/.keldwick-drive.json.unreadable-20250301T093000Z-2"), "garbage 2");
}

TEST(DriveMarkerTest, DecodingIsStrictAboutKeysTypesAndDates) {
    // decode accepts unknown keys and versions other than 1, and it normalises offset dates to
    // UTC: 11:30 at +02:00 becomes 09:30Z.
    auto ok = DriveMarker::decode(
        R"({"version": 7, "id": "X", "name": "N", "created": "2025-03-01T11:30:00+02:00", "extra": [1]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->version, 7);
    EXPECT_EQ(ok->created.iso8601(), "2025-03-01T09:30:00Z");

    // These are rejected in turn: fractional seconds, no zone, a numeric date, a missing name, a
    // string version, a numeric id, a top-level array and empty text.
    for (const char* bad : {
             R"({"version": 1, "id": "X", "name": "N", "created": "2025-03-01T09:30:00.5Z"})",
             R"({"version": 1, "id": "X", "name": "N", "created": "2025-03-01T09:30:00"})",
             R"({"version": 1, "id": "X", "name": "N", "created": 762514200})",
             R"({"version": 1, "id": "X", "created": "2025-03-01T09:30:00Z"})",
             R"({"version": "1", "id": "X", "name": "N", "created": "2025-03-01T09:30:00Z"})",
             R"({"version": 1, "id": 5, "name": "N", "created": "2025-03-01T09:30:00Z"})",
             R"(["version", 1])",
             "",
         }) {
        EXPECT_FALSE(DriveMarker::decode(bad)) << bad;
    }

    // The round trip replaces the name's invalid trailing byte with U+FFFD. It also drops the
    // fraction of created because the encoding keeps whole seconds: 1740821400.9 comes back as
    // 1740821400.0.
    DriveMarker::Contents contents{1, "ID", "Caf\xC3\xA9 / \xFF", Date{1740821400.9}};
    auto back = DriveMarker::decode(DriveMarker::encode(contents));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Caf\xC3\xA9 / \xEF\xBF\xBD");
    EXPECT_EQ(back->created.secondsSince1970, 1740821400.0);
}

TEST(DriveMarkerTest, AHostileDriveCannotRedirectTheMarker) {
    test::TempDir outside;
    const std::string victim = test::writeFile(outside / "victim.json", kValidMarker);

    // A marker that is a link is not followed, and adopting moves the link, not its target.
    test::TempDir linked;
    test::makeDirs(linked / "Keldwick");
    ASSERT_EQ(::symlink(victim.c_str(), (linked / "Keldwick/.keldwick-drive.json").c_str()), 0);
    // read refuses a marker that is a symlink. adopt then treats it as unreadable, moves the link
    // aside and writes a fresh id, leaving the victim file's bytes unchanged.
    EXPECT_EQ(DriveMarker::read(linked.path()), std::nullopt);
    Drive drive = DriveMarker::adopt(linked.path(), "Mine", *Clock::system());
    EXPECT_NE(drive.id, "0B7C8E2A-1111-4222-8333-444455556666");
    EXPECT_EQ(test::readFile(victim), kValidMarker);

    // A FIFO is refused at once instead of blocking the read.
    test::TempDir fifo;
    test::makeDirs(fifo / "Keldwick");
    ASSERT_EQ(::mkfifo((fifo / "Keldwick/.keldwick-drive.json").c_str(), 0644), 0);
    // Opening a FIFO without a guard would block waiting for a writer and hang the test.
    EXPECT_EQ(DriveMarker::read(fifo.path()), std::nullopt);

    // An app folder that is a link (or a file) is not ours to write through.
    test::TempDir redirected;
    // With the app folder redirected outside the drive, adopt throws POSIXFailure, and the target
    // folder is shown to gain no files.
    ASSERT_EQ(::symlink(outside.path().c_str(), (redirected / "Keldwick").c_str()), 0);
    EXPECT_EQ(DriveMarker::read(redirected.path()), std::nullopt);
    EXPECT_THROW(DriveMarker::adopt(redirected.path(), "X", *Clock::system()), POSIXFailure);
    EXPECT_EQ(namesIn(outside.path()), std::vector<std::string>{"victim.json"});

    test::TempDir plain;
    // A regular file takes the app folder's name here, and adopt still throws even though a valid
    // legacy marker exists.
    test::writeFile(plain / "Keldwick", "");
    test::writeFile(plain / "Marrowfen/.marrowfen-drive.json", kValidMarker);
    EXPECT_THROW(DriveMarker::adopt(plain.path(), "X", *Clock::system()), POSIXFailure);
}

TEST(DriveTest, CodesAsJSON) {
    Drive drive{"ID-1", "Name"};
    // Only id and name are coded, in that order.
    nlohmann::json json = drive;
    EXPECT_EQ(json.dump(), R"({"id":"ID-1","name":"Name"})");
    EXPECT_EQ(json.get<Drive>(), drive);
    // A missing name makes get throw a json exception rather than filling in an empty value.
    EXPECT_THROW(nlohmann::json::parse(R"({"id":"x"})").get<Drive>(), nlohmann::json::exception);
    EXPECT_NE(std::hash<Drive>{}(drive), std::hash<Drive>{}(Drive{"ID-2", "Name"}));
}

namespace {

// A volume whose write-back failed: every flush reports EIO.
struct FailingFlushes : platform::FileSystemCalls {
    // Only fsync is overridden, so every other call uses the base behaviour.
    int fsync(int) override {
        errno = EIO;
        return -1;
    }
};

// A drive (or quota) that is full once the folder is made.
struct FullDrive : platform::FileSystemCalls {
    // The errno that every write reports. It defaults to ENOSPC, and the test sets it per case.
    int code = ENOSPC;
    ssize_t write(int, const void*, std::size_t) override {
        errno = code;
        return -1;
    }
};

}  // namespace

// A full drive is told in a sentence, never as the raw write failure; it is still the
// POSIX failure it was for callers that look at the call and its code.
TEST(DriveWritesTest, AMarkerWithoutRoomIsToldInASentence) {
    // ENOSPC and EDQUOT are expected as NoRoom and EIO as a plain POSIXFailure. NoRoom must be
    // caught first: since it is also a POSIX failure, the reverse order would send it to the
    // general handler.
    for (int code : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(code);
        test::TempDir drive;
        FullDrive full;
        full.code = code;
        // Destruction runs in reverse order, so scoped is undone before TempDir cleans up, and
        // full outlives the swap.
        platform::ScopedFileSystemCalls scoped(full);
        try {
            DriveMarker::adopt(drive.path(), "USB STICK", *Clock::system());
            // Reaching this line means adopt swallowed the failed write.
            FAIL() << "the marker was written";
        } catch (const DriveMarker::NoRoom& noRoom) {
            EXPECT_NE(code, EIO);
            EXPECT_STREQ(noRoom.what(),
                         "There isn't enough room on the drive for Keldwick's folder. Free some space on it and try again.");
            EXPECT_EQ(noRoom.code(), code);
        } catch (const POSIXFailure& failure) {
            EXPECT_EQ(code, EIO);
            EXPECT_EQ(failure.code(), EIO);
        }
    }
}

TEST(DriveWritesTest, AFailedFolderFlushFailsTheWrite) {
    FailingFlushes failing;
    platform::ScopedFileSystemCalls scoped(failing);
    // Returns true only when a POSIXFailure carrying EIO escapes. No exception, or a different
    // code, counts as false.
    auto failsWithEIO = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const POSIXFailure& failure) {
            return failure.code() == EIO;
        }
        return false;
    };
    test::TempDir manifestDrive, markerDrive;
    DriveManifest::Entry entry;
    entry.originalPath = "/home/ann/a";
    entry.relativePath = "Keldwick/M/home/ann/a";
    // Appending a manifest line flushes its folder as well, so the failed fsync surfaces there
    // too.
    EXPECT_TRUE(failsWithEIO([&] { DriveManifest(DriveLayout::appFolder(manifestDrive.path())).append(entry); }));
    EXPECT_TRUE(failsWithEIO([&] { DriveMarker::adopt(markerDrive.path(), "Backup Disk", *Clock::system()); }));
    // The best-effort flush reports the failure as false instead of throwing.
    EXPECT_FALSE(platform::flushFolderBestEffort(markerDrive.path()));
}

// A drive root the writer may add to but not open: the new app folder's name is made
// durable with the whole file system, and a write whose sync fails reports it.
TEST(DriveWritesTest, AWriteWhoseFolderCantBeReadIsMadeDurableWithItsFileSystem) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to act as another user";
    struct SyncCounting : platform::FileSystemCalls {
        int syncs = 0;
        bool failing = false;
        // Counts syncfs calls, passing each one to the real call unless failing is set, in which
        // case it reports EIO.
        int syncfs(int fd) override {
            ++syncs;
            if (!failing) return platform::FileSystemCalls::syncfs(fd);
            errno = EIO;
            return -1;
        }
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> write;
    } cases[] = {
        {"manifest line",
         [](const std::string& root) {
             DriveManifest::Entry entry;
             entry.originalPath = "/home/ann/a";
             entry.relativePath = "Keldwick/M/home/ann/a";
             DriveManifest(DriveLayout::appFolder(root)).append(entry);
         }},
        {"marker", [](const std::string& root) { DriveMarker::adopt(root, "Backup Disk", *Clock::system()); }},
    };
    for (const auto& c : cases) {
        for (const bool syncFails : {false, true}) {
            test::TempDir tmp;
            // Mode 0755 lets any user reach the drive folder beneath tmp.
            ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
            const std::string root = tmp / "drive";
            // Mode 0300 grants write and search but not read, so the folder can be added to but
            // not opened. The writer then has to make the new name durable with syncfs instead of
            // a folder fsync.
            ASSERT_EQ(::mkdir(root.c_str(), 0300), 0);
            test::chownTree(root);
            // The child returns 0 on success. It returns 1 for an unexpected exception and 2 when
            // a failing sync wasn't reported or a working write never called syncfs.
            int status = test::runAsNobody([&] {
                SyncCounting calls;
                calls.failing = syncFails;
                platform::ScopedFileSystemCalls scoped(calls);
                try {
                    c.write(root);
                } catch (const POSIXFailure& failure) {
                    return syncFails && failure.code() == EIO ? 0 : 1;
                }
                return !syncFails && calls.syncs > 0 ? 0 : 2;
            });
            EXPECT_EQ(status, 0) << c.name << (syncFails ? ", sync failing" : "");
        }
    }
}
