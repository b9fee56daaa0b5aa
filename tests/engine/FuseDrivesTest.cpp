// Moves onto real drives served through FUSE (exFAT images on loop devices, as a
// desktop mounts a stick without the kernel's driver): the copy is checked on the medium,
// names the format can't hold keep the item at home, attributes it can't hold wait in the
// journal, private files stay private.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "engine/OffloadFixture.h"
#include "engine/RestoreExecutor.h"
#include "foundation/EngineError.h"
#include "foundation/OpenFileChecking.h"
#include "platform/MediumReading.h"
#include "support/AsUser.h"
#include "support/FaultActions.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using test::readFile;
using test::writeFile;

class FuseDrivesTest : public test::OffloadFixture {
protected:
    std::unique_ptr<test::LoopVolume> volume;
    std::string image;

    // The drive as an exFAT image mounted through exfat-fuse with `options` at `at` below
    // the test's folder; a reason to skip when that can't be done here.
    std::optional<std::string> mountExfat(const std::string& options = "umask=022", const std::string& at = "stick") {
        if (auto reason = test::mountSkipReason("mount.exfat-fuse")) return reason;
        if (!test::run("command -v mkfs.exfat")) return std::string("mkfs.exfat is not installed");
        image = tmp / "stick.img";
        const std::string mountPoint = tmp / at;
        volume = std::make_unique<test::LoopVolume>(image, 64, "mkfs.exfat -L Travel",
                                                    "mount.exfat-fuse" + (options.empty() ? "" : " -o " + options),
                                                    mountPoint);
        if (!volume->mounted()) return "can't mount: " + volume->error();
        root = mountPoint;
        locator->mounts[drive.id] = mountPoint;
        return std::nullopt;
    }

    std::shared_ptr<test::FaultActions> actions() {
        auto injected = std::make_shared<test::FaultActions>();
        faults->inner = injected;
        return injected;
    }

    EngineError refusalOf(const std::string& path) {
        try {
            move(path);
        } catch (const EngineError& error) {
            return error;
        }
        ADD_FAILURE() << "moved " << path;
        return EngineError::invalidState("");
    }

    // Bytes no other file holds, so they can be found in the image.
    static std::string randomBytes(size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        return bytes;
    }

    // What a failing stick does: `count` bytes of a file's data at `at` read back
    // otherwise. Written into the image file, below the loop device and its cache. The
    // piece is looked for itself: files written side by side may share the clusters
    // around it, so the file need not lie in one run.
    void changeOnMedium(const std::string& content, size_t at, size_t count) {
        const std::string bytes = readFile(image);
        const size_t start = bytes.find(content.substr(at, count));
        ASSERT_NE(start, std::string::npos) << "the copy's data isn't in the image in one piece";
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string other(count, '\xA5');
        ASSERT_EQ(::pwrite(fd, other.data(), count, static_cast<off_t>(start)), static_cast<ssize_t>(count));
        ::close(fd);
    }
};

TEST_F(FuseDrivesTest, ACopyChangedOnTheMediumAfterItsFlushIsCaught) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    struct Case {
        const char* name;
        bool folder;
        size_t size;     // of the file changed on the medium
        int besideIt;    // small files beside it, copied and checked a few at once
    };
    for (const Case c : {Case{"big.bin", false, 2'000'000, 0}, Case{"photos", true, 2'000'000, 0},
                         Case{"letters", true, 200'000, 30}}) {
        SCOPED_TRACE(c.name);
        const std::string content = randomBytes(c.size, c.folder ? 2 : 1);
        const std::string item = home + "/" + c.name;
        const std::string file = c.folder ? writeFile(item + "/one.bin", content) : writeFile(item, content);
        for (int i = 0; i < c.besideIt; ++i) writeFile(item + "/letter" + std::to_string(i), std::string(3000 + i, 'l'));
        auto injected = actions();
        injected->onceAt(FaultPoint::offloadCopied, [&](const FaultContext&) { changeOnMedium(content, 65'536, 4'096); });
        const EngineError error = refusalOf(item);
        EXPECT_EQ(error.kind(), EngineError::Kind::checksumMismatch) << error.what();
        EXPECT_EQ(readFile(file), content);
        EXPECT_FALSE(FileStat::read(drivePathFor(item)));
    }
}

TEST_F(FuseDrivesTest, NamesTheFormatCantHoldKeepTheItemHomeWithTheRule) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    const std::string cant = ", which this drive's format can't hold in a name";
    const std::string apart = ", and this drive doesn't tell them apart";
    // Moved first, so that the drive holds them.
    ASSERT_EQ(move(writeFile(home + "/Memo.odt", "m")).record.phase, Phase::offloaded);
    ASSERT_EQ(move(writeFile(home + "/Work/a.txt", "w")).record.phase, Phase::offloaded);
    struct Case {
        std::string item;     // below home; a folder when it has files below
        std::string file;     // the file it holds, below the item ("" for the item itself)
        std::string alsoFile; // a second file of a folder
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a:b.txt", "", "", "\u201ca:b.txt\u201d has \u201c:\u201d" + cant},
        {"what?.txt", "", "", "\u201cwhat?.txt\u201d has \u201c?\u201d" + cant},
        {"x|y", "", "", "\u201cx|y\u201d has \u201c|\u201d" + cant},
        {"*", "", "", "\u201c*\u201d has \u201c*\u201d" + cant},
        {"<>", "", "", "\u201c<>\u201d has \u201c<\u201d" + cant},
        {"say \"hi\"", "", "", "\u201csay \"hi\"\u201d has \u201c\"\u201d" + cant},
        {"back\\slash", "", "", "\u201cback\\slash\u201d has \u201c\\\u201d" + cant},
        {"bell\x07.txt", "", "", "\u201cbell\x07.txt\u201d has a control character" + cant},
        {"odd:folder", "inner.txt", "", "\u201codd:folder\u201d has \u201c:\u201d" + cant},
        {"deep", "sub/x>y.txt", "", "\u201cx>y.txt\u201d has \u201c>\u201d" + cant},
        {"pdfs", "Report.pdf", "report.pdf",
         "\u201creport.pdf\u201d differs only in capitals from \u201cReport.pdf\u201d, in the same folder" + apart},
        {"greek", "ΟΔΟΣ 1.txt", "οδοσ 1.txt",
         "\u201cοδοσ 1.txt\u201d differs only in capitals from \u201cΟΔΟΣ 1.txt\u201d, in the same folder" + apart},
        {"memo.odt", "", "", "\u201cmemo.odt\u201d differs only in capitals from \u201cMemo.odt\u201d, already on your drive" + apart},
        {"work", "a.txt", "", "\u201cwork\u201d differs only in capitals from \u201cWork\u201d, already on your drive" + apart},
    };
    const auto recordsBefore = journal->allRecords().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string item = home + "/" + c.item;
        writeFile(c.file.empty() ? item : item + "/" + c.file, "bytes");
        if (!c.alsoFile.empty()) writeFile(item + "/" + c.alsoFile, "other bytes");
        const EngineError error = refusalOf(item);
        EXPECT_EQ(error.kind(), EngineError::Kind::notEligible) << error.what();
        EXPECT_EQ(error.text(), c.reason);
        EXPECT_EQ(readFile(c.file.empty() ? item : item + "/" + c.file), "bytes");
    }
    // Nothing of them reached the drive, not even a partial copy.
    EXPECT_EQ(journal->allRecords().size(), recordsBefore);
    std::vector<std::string> onDrive;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drivePathFor(home)))
        onDrive.push_back(std::filesystem::relative(entry.path(), drivePathFor(home)).string());
    std::sort(onDrive.begin(), onDrive.end());
    EXPECT_EQ(onDrive, (std::vector<std::string>{"Memo.odt", "Work", "Work/a.txt"}));
    // Names the drive holds apart move together.
    writeFile(home + "/names/ǅemal.txt", "title");
    writeFile(home + "/names/ǆemal.txt", "small");
    EXPECT_EQ(move(home + "/names").record.phase, Phase::offloaded);
    EXPECT_EQ(readFile(drivePathFor(home + "/names") + "/ǅemal.txt"), "title");
}

TEST_F(FuseDrivesTest, AttributesTheFormatCantHoldWaitInTheJournalAndComeHome) {
    if (auto reason = mountExfat("umask=022")) GTEST_SKIP() << *reason;
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    using Attributes = std::map<std::string, std::string>;  // by name
    const Attributes download{{"user.xdg.origin.url", "https://example.org/film.mkv"},
                              {"user.xdg.referrer.url", "https://example.org/"}};
    struct Case {
        std::string item;
        std::map<std::string, Attributes> files;  // relative paths ("" the item itself)
        std::string refusal;                     // empty: it moves and comes back
    };
    std::map<std::string, Attributes> archive;  // a tag each, over 1 MB in all
    for (int i = 0; i < 300; ++i) archive["part" + std::to_string(i)] = {{"user.xdg.comment", std::string(3500, 'c')}};
    const std::vector<Case> cases = {
        {"plain.txt", {{"", {}}}, ""},
        {"film.mkv", {{"", download}}, ""},
        {"photos", {{"a.jpg", {{"user.xdg.tags", "holiday"}}}, {"sub/b.jpg", {{"user.xdg.tags", "holiday,beach"},
                                                                             {"user.xdg.comment", "The bay"}}}},
         ""},
        {"archive", archive,
         "\u201carchive\u201d keeps over 1 MB of extended attributes that this drive's format can't store, more than "
         "Keldwick keeps for one item, so it stays on your computer."},
    };
    auto attributesOf = [](const std::string& path) {
        Attributes found;
        char names[4096];
        const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            std::string value(8192, '\0');
            const ssize_t size = ::lgetxattr(path.c_str(), names + at, value.data(), value.size());
            if (size >= 0) found[names + at] = value.substr(0, static_cast<size_t>(size));
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string item = home + "/" + c.item;
        for (const auto& [relative, attributes] : c.files) {
            const std::string file = writeFile(relative.empty() ? item : item + "/" + relative, "bytes of " + relative);
            for (const auto& [name, value] : attributes)
                ASSERT_EQ(::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
        }
        if (!c.refusal.empty()) {
            const auto records = journal->allRecords().size();
            const EngineError error = refusalOf(item);
            EXPECT_EQ(journal->allRecords().size(), records) << "refused only after it was recorded";
            EXPECT_EQ(error.kind(), EngineError::Kind::metadataNotCopied);
            EXPECT_EQ(error.message(), c.refusal);
            EXPECT_FALSE(FileStat::read(drivePathFor(item)));
            EXPECT_EQ(attributesOf(item + "/part299"), archive["part299"]);
            continue;
        }
        const OffloadRecord moved = move(item).record;
        ASSERT_EQ(moved.phase, Phase::offloaded) << moved.error.value_or("");
        const auto kept = journal->recordedMetadata(moved.id)->keptAttributes;
        for (const auto& [relative, attributes] : c.files) {
            const std::string onDrive = relative.empty() ? drivePath(moved) : drivePath(moved) + "/" + relative;
            EXPECT_TRUE(attributesOf(onDrive).empty());
            EXPECT_EQ(kept.count(relative) ? kept.at(relative) : Attributes{}, attributes) << relative;
        }
        const OffloadRecord back = RestoreExecutor(context()).restore(moved.id, std::nullopt);
        EXPECT_EQ(back.phase, Phase::restored) << back.error.value_or("");
        for (const auto& [relative, attributes] : c.files)
            EXPECT_EQ(attributesOf(relative.empty() ? item : item + "/" + relative), attributes) << relative;
        EXPECT_TRUE(journal->db().query("SELECT * FROM kept_attributes").empty()) << "kept after coming home";
    }
}

TEST_F(FuseDrivesTest, ASaveInTheMovesOwnSecondCountsAsASave) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    const std::string file = writeFile(home + "/draft.txt", "first");
    const OffloadRecord moved = move(file).record;
    ASSERT_EQ(moved.phase, Phase::offloaded);
    // Saved through the link within the second of the move: the drive keeps whole seconds.
    writeFile(file, "second");
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(moved.createdAt.secondsSince1970), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, drivePath(moved).c_str(), times, 0), 0);

    const OffloadRecord back = RestoreExecutor(context()).restore(moved.id, std::nullopt);
    EXPECT_EQ(back.phase, Phase::restored) << back.error.value_or("");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_FALSE(FileStat::read(drivePath(moved)));
}

TEST_F(FuseDrivesTest, FilesPrivateAtHomeStayOffADriveOthersCanRead) {
    if (auto reason = mountExfat("umask=022,allow_other")) GTEST_SKIP() << *reason;
    if (!test::canDropPrivileges() || !test::run("command -v setfacl")) GTEST_SKIP() << "needs root and setfacl";
    // Home and drive reachable by other users, as under /home and /media.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    auto file = [&](const std::string& relative, mode_t mode) {
        const std::string path = writeFile(home + "/" + relative, relative);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    file("proj/pub.txt", 0644);
    file("proj/priv.txt", 0600);
    file("closed/inner/f.txt", 0644);
    ASSERT_EQ(::chmod((home + "/closed/inner").c_str(), 0700), 0);
    // One user kept out by name where everyone else may look; a group kept out by its class.
    const std::string denied = file("denied/plans.txt", 0644), shut = file("shut/plans.txt", 0644);
    ASSERT_TRUE(test::run("setfacl -m u:65534:--- '" + home + "/denied'"));
    ASSERT_EQ(::chown((home + "/shut").c_str(), 0, test::kNobody), 0);
    ASSERT_EQ(::chmod((home + "/shut").c_str(), 0705), 0);
    const std::string others = "other users of this computer";
    auto closedBy = [&](const std::string& folder, const std::string& what) {
        return " (\u201c" + home + folder + "\u201d is closed to them by " + what + ")";
    };
    struct Case {
        std::string item;
        std::string named;  // the entry the reason names; empty: it moves
        std::string whom;   // whom it is kept from at home, and by what
    };
    const std::vector<Case> cases = {
        {file("secret.txt", 0600), "secret.txt", others + " (it is closed to them by its mode 0600)"},
        {home + "/proj", "priv.txt", others + " (it is closed to them by its mode 0600)"},
        {home + "/closed", "inner/f.txt", others + closedBy("/closed/inner", "its mode 0700")},
        {denied, "plans.txt", "the user \u201cnobody\u201d" + closedBy("/denied", "the ACL entry \u201cuser:nobody:---\u201d")},
        {shut, "plans.txt", "members of the group \u201cnogroup\u201d" + closedBy("/shut", "its mode 0705")},
        {file("public.txt", 0644), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        if (c.named.empty()) {
            EXPECT_EQ(move(c.item).record.phase, Phase::offloaded);
            continue;
        }
        const EngineError error = refusalOf(c.item);
        EXPECT_EQ(error.kind(), EngineError::Kind::notEligible) << error.what();
        EXPECT_EQ(error.text().rfind("\u201c" + c.named + "\u201d can't be read by " + c.whom +
                                         ", but on this drive they could read it, because of how the drive is mounted",
                                     0),
                  0u)
            << error.text();
        EXPECT_FALSE(FileStat::read(drivePathFor(c.item)));
    }
    // Those kept out read it neither at home nor on the drive.
    for (const auto& path : {denied, shut}) {
        const std::string copy = drivePathFor(path);
        EXPECT_EQ(test::runAsNobody([&] { return !::access(path.c_str(), R_OK) || !::access(copy.c_str(), R_OK); }), 0);
    }
}

TEST_F(FuseDrivesTest, APrivateHomeMovesToADriveOnlyItsUserCanReach) {
    // As udisks2 mounts a stick for uid 65534: under a folder of root's, 0700 with an ACL
    // entry that lets that user alone in, at the user's uid with umask 022.
    if (auto reason = mountExfat("uid=65534,gid=65534,umask=022,allow_other", "media/stick")) GTEST_SKIP() << *reason;
    if (!test::run("command -v setfacl")) GTEST_SKIP() << "setfacl is not installed";
    const std::string media = tmp / "media";
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(media.c_str(), 0755), 0);
    // The copy is read back from the device, as udisks2 lets its user do.
    ASSERT_TRUE(test::run("setfacl -m u:65534:r " + volume->device()));
    const std::string report = writeFile(home + "/report.pdf", "r");
    test::chownTree(home);
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    // Moved by that user; 0 when `expected` came of it (an empty text: moved).
    auto moveAsUser = [&](const std::string& expected) {
        return test::runAsNobody([&] {
            try {
                return move(report).record.phase == Phase::offloaded && expected.empty() ? 0 : 1;
            } catch (const EngineError& error) {
                return error.text().rfind(expected, 0) == 0 && !expected.empty() ? 0 : 2;
            }
        });
    };
    // While others can reach the stick, the file stays home, its home folder named.
    EXPECT_EQ(moveAsUser("\u201creport.pdf\u201d can't be read by other users of this computer (\u201c" + home +
                         "\u201d is closed to them by its mode 0700), but on this drive they could read it"),
              0);
    EXPECT_FALSE(FileStat::read(drivePathFor(report)));
    ASSERT_EQ(::chmod(media.c_str(), 0700), 0);
    ASSERT_TRUE(test::run("setfacl -m u:65534:r-x '" + media + "'"));
    EXPECT_EQ(moveAsUser(""), 0);
    EXPECT_EQ(readFile(drivePathFor(report)), "r");
}

TEST_F(FuseDrivesTest, APrivateFileMovesToADriveOnlyItsUserCanRead) {
    if (auto reason = mountExfat("umask=077,allow_other")) GTEST_SKIP() << *reason;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::string secret = writeFile(home + "/secret.txt", "s");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    EXPECT_EQ(move(secret).record.phase, Phase::offloaded);
}

TEST_F(FuseDrivesTest, AFileSavedThroughTheLinkUnderAnotherSpellingComesHome) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    const std::string docs = home + "/docs";
    writeFile(docs + "/notes.txt", "version 1 of the notes");
    const OffloadRecord moved = move(docs).record;
    ASSERT_EQ(moved.phase, Phase::offloaded);
    // Read under its own name, then saved under another spelling: the drive takes both
    // names for one file.
    ASSERT_EQ(readFile(docs + "/notes.txt"), "version 1 of the notes");
    {
        std::ofstream out(docs + "/Notes.txt", std::ios::binary | std::ios::trunc);
        out << "version 2 of the notes";
    }
    ASSERT_EQ(readFile(drivePath(moved) + "/Notes.txt"), "version 2 of the notes");

    const OffloadRecord back = RestoreExecutor(context()).restore(moved.id, std::nullopt);
    // The newest version is at home; a drive copy is deleted only once its bytes came home.
    std::vector<std::string> atHome;
    for (const auto& entry : std::filesystem::directory_iterator(docs)) atHome.push_back(readFile(entry.path()));
    EXPECT_EQ(atHome, std::vector<std::string>{"version 2 of the notes"}) << back.error.value_or("");
    if (!FileStat::read(drivePath(moved))) {
        EXPECT_EQ(back.phase, Phase::restored);
    }
}

// Nothing touches the copy while it moves or comes home, but the kernel forgets its entries
// on the way (memory is short) and the daemon numbers them anew: the copy is never called
// missing or changed, and when it comes home its copy on the drive goes, the real open-file
// check seeing this program's own reads.
TEST_F(FuseDrivesTest, ACopyNothingTouchedIsNeverToldChangedOrMissing) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    if (::access("/proc/sys/vm/drop_caches", W_OK) != 0) GTEST_SKIP() << "can't make the kernel forget entries";
    openFileChecker = std::make_shared<ProcessOpenFileChecker>();
    const std::string tree = home + "/Tree";
    const auto forget = [](const FaultContext&) {
        ::sync();
        std::ofstream("/proc/sys/vm/drop_caches") << "2";
    };
    actions()->at(FaultPoint::offloadVerified, forget).at(FaultPoint::restoreVerified, forget);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 6; ++i)
            writeFile(tree + "/branch" + std::to_string(i % 2) + "/leaf" + std::to_string(i), std::string(9'000 + i, 'x'));
        const OffloadRecord moved = move(tree).record;
        ASSERT_EQ(moved.phase, Phase::offloaded);
        const RunSummary summary = test::engineOver(*this)->restoreAll();
        EXPECT_EQ(summary.completed, std::vector<std::string>{tree});
        EXPECT_EQ(journal->record(moved.id)->phase, Phase::restored) << journal->record(moved.id)->error.value_or("");
        EXPECT_FALSE(FileStat::read(drivePath(moved))) << "a second copy stayed on the drive";
        std::filesystem::remove_all(tree);
    }
}

TEST_F(FuseDrivesTest, ADriveWhoseDeviceCantBeReadIsNamedAsSuch) {
    if (auto reason = mountExfat("umask=022,allow_other")) GTEST_SKIP() << *reason;
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to drop to another user";
    auto unreachable = [&] {
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return std::optional<std::string>("can't open the drive");
        auto why = platform::mediumUnreachable(fd);
        ::close(fd);
        return why;
    };
    EXPECT_EQ(unreachable(), std::nullopt);
    // Another user reads neither the device nor, without udisks2's leave, anything through it.
    EXPECT_EQ(test::runAsNobody([&] { return unreachable() ? 0 : 1; }), 0);
}

}  // namespace
}  // namespace keldwick
