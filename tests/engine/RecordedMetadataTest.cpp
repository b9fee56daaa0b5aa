// What comes home from a drive is what was moved: content the checksums vouch for, modes
// and owner from the journal's record, attributes and ACLs only as its digest vouches for
// them, and no link or set-ID bit that someone who held the drive put there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/Clock.h"
#include "drives/DriveLayout.h"
#include "engine/AddedLinks.h"
#include "engine/DriveExposure.h"
#include "engine/ItemMetadata.h"
#include "engine/OffloadEngine.h"
#include "engine/RestoreExecutor.h"
#include "foundation/DriveManifest.h"
#include "foundation/EngineError.h"
#include "platform/ProcFS.h"
#include "platform/Users.h"
#include "support/EngineWorld.h"
#include "support/FaultActions.h"
#include "support/RealMounts.h"

namespace keldwick {
namespace {

using test::candidateFor;
using test::contentOf;
using test::engineOver;
using test::modeOf;
using test::EngineWorld;
namespace fs = std::filesystem;

// Any nonzero result counts as failure, so the same check also serves the exit status of
// std::system; the message is `what` followed by the text of errno at the time of the throw.
void require(int result, const char* what) {
    if (result != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// An access (or default) ACL granting `uid` everything, in the kernel's own encoding.
void grantACL(const std::string& path, uid_t uid, bool asDefault = false) {
    // Each entry is two 16-bit fields then a 32-bit id, which packs to 8 bytes with no padding, so
    // the five entries below add exactly 40 bytes to the value.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    // Used for every entry below except the one that carries `uid`.
    constexpr uint32_t noID = 0xffffffff;
    // Only the second entry names a user; the values and their order stand as they are. If
    // setxattr rejects the list, require turns that into a throw rather than a silently unset ACL.
    const Entry entries[] = {{0x01, 7, noID}, {0x02, 7, uid}, {0x04, 0, noID}, {0x10, 7, noID}, {0x20, 0, noID}};
    // A 4-byte header comes first, so the finished value is 4 + 40 = 44 bytes.
    std::string value(4, '\0');
    // The version is copied into the string with memcpy, in the machine's own byte order, which
    // avoids an unaligned store into the string's buffer.
    const uint32_t version = 2;
    std::memcpy(value.data(), &version, 4);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    // The plain setxattr follows links. The test for planted ACLs sets both the access and the
    // default ACL on the same folder copy, and the default one only has a meaning on a folder.
    require(::setxattr(path.c_str(), asDefault ? "system.posix_acl_default" : "system.posix_acl_access", value.data(),
                       value.size(), 0),
            "setxattr");
}

// The size probe passes a null buffer, so a present attribute with an empty value still counts.
// Any error, whether the attribute is missing or the file system has no attributes, reads as
// absent.
bool hasAttribute(const std::string& path, const char* name) { return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0; }

// A folder whose every folder from "/" down is closed to others, to put worlds under
// where links leave the item; nothing when this computer offers none to write in.
std::optional<std::string> closedBase() {
    // HOME may be unset; it then becomes an empty candidate, which the loop skips.
    const char* home = std::getenv("HOME");
    // Candidates are tried in this order and the first that passes wins, so the same folder is
    // chosen each time the function runs in one process.
    for (const std::string& candidate : {std::string(home ? home : ""), std::string("/run"), std::string("/var/lib")}) {
        // A world is created under the result, so a candidate the process can't write is of no use
        // even when it is closed to others.
        if (candidate.empty() || ::access(candidate.c_str(), W_OK) != 0) continue;
        // judgePlace returns no refusal only when nothing on the way is open to other users. For
        // example, /tmp is refused in the last test of this file.
        if (!AddedLinks::judgePlace(candidate, ::geteuid())) return candidate;
    }
    // Callers treat nullopt as a reason to skip, as in SetUp and in the link-judging test.
    return std::nullopt;
}

// `Closed`: the world lies under a folder closed to others, so that links leaving the item
// can be judged as they would in a real home.
template <bool Closed>
class WorldTest : public ::testing::Test {
protected:
    // The member is built before SetUp runs, so closedBase is called here and again in SetUp. When
    // it finds nothing, the world gets an empty base and SetUp skips before the test body uses it.
    EngineWorld world{Journal::inMemory(Clock::system()), Closed ? closedBase().value_or("") : ""};

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so `world` is never used on the
        // empty base.
        if (Closed && !closedBase()) GTEST_SKIP() << "no folder closed to others to write in";
    }

    // Moved as the scan proposes it, or as a folder chosen whole, links and all.
    std::string move(const std::string& path, std::optional<WholeKind> whole = std::nullopt) {
        // The candidate carries the given whole kind, or none when the scan's proposal is wanted.
        // The same `false` second argument is passed to offload everywhere else in this file.
        const auto outcome = engineOver(world)->offload(candidateFor(path, Clock::system()->now().adding(60), whole), false);
        // This is EXPECT, not ASSERT: a move that doesn't reach offloaded still returns the drive
        // path, so the caller goes on and fails at a later check instead of stopping here.
        EXPECT_EQ(outcome.record.phase, Phase::offloaded);
        // The returned path is where the copy should stand on the drive. Tests change files under
        // it to stand in for saves made through the link.
        return world.drivePathFor(path);
    }
    OffloadRecord restore(const std::string& path) {
        // The first record in allRecords order with this original path is used. Tests that run
        // several cases swap in a fresh journal first, so earlier cases leave no stale record to
        // match.
        for (const auto& record : world.journal->allRecords())
            if (record.originalPath == path) return RestoreExecutor(world.context()).restore(record.id, std::nullopt);
        // Throwing here, rather than returning, makes a missing record fail the test even where
        // the result goes unchecked.
        throw std::runtime_error("no record of " + path);
    }
    // A private folder: 0700 with 0600 files, a 0750 sub-folder and an executable.
    std::string makeTaxes() {
        // The chmods below assume makeFolder gives one.txt, sub/two.txt and sub/deeper/three.bin.
        // Despite the comment above, two.txt gets 0640, not 0600.
        const std::string folder = world.makeFolder("Taxes", false);
        require(::chmod((folder + "/one.txt").c_str(), 0600), "chmod");
        require(::chmod((folder + "/sub/two.txt").c_str(), 0640), "chmod");
        // A setuid bit on a file the user owns, so tests can tell a set-ID bit the item had before
        // the move (expected to return) from one added on the drive (expected to be dropped).
        require(::chmod((folder + "/sub/deeper/three.bin").c_str(), 04711), "chmod");
        require(::chmod((folder + "/sub").c_str(), 0750), "chmod");
        // The item's own folder is narrowed last; every mode set here still leaves the owner full
        // access, so the order of the chmods is free.
        require(::chmod(folder.c_str(), 0700), "chmod");
        return folder;
    }
};

using RecordedMetadataTest = WorldTest<false>;
using ClosedHomeTest = WorldTest<true>;

// Covers the record path: exact modes, including set-ID bits, plus ACLs and user attributes, for a
// folder and for a single file.
TEST_F(RecordedMetadataTest, ModesAttributesAndACLsComeBackAsTheyWereMoved) {
    const std::string folder = makeTaxes();
    // uid 4242 is just a user other than the owner; it needs no account to exist for the ACL to be
    // stored.
    grantACL(folder + "/one.txt", 4242);
    require(::setxattr((folder + "/sub").c_str(), "user.xdg.comment", "kept", 4, 0), "setxattr");
    // The mode is read after the ACL is set, because an access ACL can change the group bits of
    // the mode. The restored mode is then compared with this value rather than with 0600.
    const mode_t withACL = modeOf(folder + "/one.txt");
    const std::string file = world.makeFile("sync-photos");
    // 04755 on a file of the user's own is kept by the record, so its set-ID bit must come back
    // (checked at the end).
    require(::chmod(file.c_str(), 04755), "chmod");
    // Captured before the move, so the comparison after the restore covers everything the copy and
    // the return could alter.
    const auto folderContent = contentOf(folder);
    move(folder);
    move(file);

    // Both restores go through the private restore helper, so each looks up its record by original
    // path.
    EXPECT_EQ(restore(folder).phase, Phase::restored);
    EXPECT_EQ(restore(file).phase, Phase::restored);

    EXPECT_EQ(contentOf(folder), folderContent);
    // This and the mode checks below expect exactly the modes set before the move, read back from
    // the journal's record rather than from the drive copy.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/sub"), 0750u);
    EXPECT_EQ(modeOf(folder + "/one.txt"), withACL);
    EXPECT_EQ(modeOf(folder + "/sub/two.txt"), 0640u);
    // The setuid bit given by makeTaxes survives because it was recorded at the move, not because
    // the drive copy has it.
    EXPECT_EQ(modeOf(folder + "/sub/deeper/three.bin"), 04711u) << "a set-ID bit that was there comes back";
    EXPECT_EQ(modeOf(file), 04755u);
    // Only the presence of the ACL is checked; its exact entries aren't compared.
    EXPECT_TRUE(hasAttribute(folder + "/one.txt", "system.posix_acl_access"));
    EXPECT_TRUE(hasAttribute(folder + "/sub", "user.xdg.comment"));
}

// Someone who held the drive adds ACLs for himself to a private folder's copy and makes
// the copy of a program his own set-ID one, dated after the move as a save would be.
// User attributes grant nothing: from a drive only the user could write they come along.
TEST_F(RecordedMetadataTest, PlantedACLsAndSetIDBitsStayOnTheDrive) {
    // The folder and the program are moved first; every change after that is made only on the
    // drive copies, as if the drive had been in other hands.
    const std::string folder = makeTaxes();
    const std::string program = world.makeFile("backup-now");
    require(::chmod(program.c_str(), 0755), "chmod");
    const std::string folderCopy = move(folder);
    const std::string programCopy = move(program);
    // uid 65534 stands for a user other than the owner; it gets both an access and a default ACL
    // on the folder copy itself.
    grantACL(folderCopy, 65534);
    grantACL(folderCopy, 65534, true);
    grantACL(folderCopy + "/one.txt", 65534);
    require(::setxattr((folderCopy + "/sub").c_str(), "user.planted", "x", 1, 0), "setxattr");
    // 06777 sets both set-ID bits and full rights on a file the record holds as 0640; the test
    // expects the record's 0640 to win.
    require(::chmod((folderCopy + "/sub/two.txt").c_str(), 06777), "chmod");
    // New content is written through the copy; the test expects that content back, but not the
    // setuid bit added right after it.
    test::writeFile(programCopy, "#!/bin/sh\nid\n");
    require(::chmod(programCopy.c_str(), 04755), "chmod");
    // Saved into the folder through its link after the move, as far as anyone can tell.
    test::writeFile(folderCopy + "/sub/new.sh", "echo new\n");
    require(::chmod((folderCopy + "/sub/new.sh").c_str(), 06777), "chmod");
    require(::setxattr((folderCopy + "/sub/new.sh").c_str(), "user.planted", "x", 1, 0), "setxattr");

    // The restore succeeds even with the planted changes: nothing here changes the shape of an
    // entry, so the item isn't kept on the drive.
    EXPECT_EQ(restore(folder).phase, Phase::restored);
    // The phase of this second restore isn't checked; the content and mode checks further down
    // cover it.
    restore(program);

    // Both ACL kinds are checked on the folder and on the file whose copy got an ACL; neither may
    // come home.
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
        EXPECT_FALSE(hasAttribute(folder, name)) << name;
        EXPECT_FALSE(hasAttribute(folder + "/one.txt", name)) << name;
    }
    // A user attribute is expected to come along even though it was planted, since user attributes
    // grant no access.
    EXPECT_TRUE(hasAttribute(folder + "/sub", "user.planted"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/one.txt"), 0600u);
    EXPECT_EQ(modeOf(folder + "/sub/two.txt"), 0640u);
    // The umask comes from /proc; when it can't be read, 077 is assumed. With a umask of 022, for
    // example, the expected mode below is 0777 & ~022 = 0755.
    const mode_t mask = platform::ProcFS().ownUmask().value_or(077);
    // The planted 06777 is ignored: the file gets what a new plain file would get under the umask.
    EXPECT_EQ(modeOf(folder + "/sub/new.sh"), 0777u & ~mask) << "what the record doesn't hold comes as a plain file";
    EXPECT_TRUE(hasAttribute(folder + "/sub/new.sh", "user.planted"));
    // Content saved through the link comes home, so the restore keeps the drive's bytes and drops
    // only the mode it can't vouch for.
    EXPECT_EQ(test::readFile(program), "#!/bin/sh\nid\n") << "content saved through the link comes home";
    EXPECT_EQ(modeOf(program), 0755u) << "but never with a set-ID bit it didn't have";
    // The text must match the log entry exactly, including the curly quotes around the item's
    // name.
    EXPECT_TRUE(world.logged("\u201CTaxes\u201D comes back without the ACLs its copy on the drive has now: they changed "
                             "on the drive since it was moved."));
}

// A folder of the record made a link or a file made a folder keeps the item there; so does
// any change of shape on a drive others could write. Each such item is named, with why, in
// a warning and in the run's summary.
TEST_F(RecordedMetadataTest, ARecordedEntryOfAnotherShapeKeepsTheItemThere) {
    // `exposed` notes the drive as one another user could write before the change is made, which
    // the test expects to make any change of shape keep the item there. `text` is the whole
    // reason, or only its start where it ends in "so".
    struct Case {
        const char* what;
        bool exposed;
        std::function<void(const std::string& copy)> change;
        std::string text;
    };
    // Two cases change shape on a drive only the user could write; the other two are changes
    // expected to count only because the drive is exposed.
    const std::vector<Case> cases = {
        {"a folder swapped for a link", false,
         [&](const std::string& copy) {
             // The real folder is removed first because an entry can't be replaced by a link while
             // it still exists; the link then points into the world's temporary folder.
             fs::remove_all(copy + "/sub");
             fs::create_directory_symlink(world.tmp.path(), copy + "/sub");
         },
         "\u201Csub\u201D in \u201CTaxes\u201D was a folder when it was moved and is now a link, so \u201CTaxes\u201D "
         "stays on the drive, and nothing of it came back."},
        {"a recorded link re-pointed on a drive others could write", true,
         [](const std::string& copy) {
             // The recorded link is re-pointed within the item; only its target differs from the
             // record.
             fs::remove(copy + "/link-to-one");
             fs::create_symlink("sub/two.txt", copy + "/link-to-one");
         },
         "\u201Clink-to-one\u201D in \u201CTaxes\u201D was a link to \u201Cone.txt\u201D when it was moved and is now a "
         "link to \u201Csub/two.txt\u201D, so"},
        {"a file made a link on a drive others could write", true,
         [](const std::string& copy) {
             // A recorded file turned into a link; the item is expected to stay on the drive when
             // the drive is exposed.
             fs::remove(copy + "/one.txt");
             fs::create_symlink("sub/two.txt", copy + "/one.txt");
         },
         "\u201Cone.txt\u201D in \u201CTaxes\u201D was a file when it was moved and is now a link, so"},
        {"a file become a folder", false,
         [](const std::string& copy) {
             // A recorded file turned into a folder, which the test expects to keep the item there
             // even on the user's own drive.
             fs::remove(copy + "/one.txt");
             fs::create_directory(copy + "/one.txt");
         },
         "\u201Cone.txt\u201D in \u201CTaxes\u201D was a file when it was moved and is now a folder, so"},
    };
    // Each case starts from scratch and cleans up at its end, so one world serves all four without
    // records or copies carrying over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fresh world is built only to donate its empty journal; after the swap it holds the
        // old one and destroys it at the end of the iteration.
        EngineWorld fresh;
        std::swap(world.journal, fresh.journal);
        // The same home path is used each time, which is why the folder's link and the copy are
        // removed at the end of every case.
        const std::string folder = makeTaxes();
        // The link is made before the move, so it is part of the record; the re-pointing case
        // changes this very entry.
        fs::create_symlink("one.txt", folder + "/link-to-one");
        // The folder is chosen whole, so its links are moved with it and recorded too.
        const std::string copy = move(folder, WholeKind::chosen);
        // Noting the exposure after the move and before the change mirrors a drive that became
        // writable by others while the item was on it.
        if (c.exposed) DriveExposure::note(*world.journal, EngineWorld::driveID, "Another user could write it.");
        c.change(copy);

        // The run is expected to report the item as its one failure rather than throw.
        const RunSummary summary = engineOver(world)->restoreAll();

        ASSERT_EQ(summary.failures.size(), 1u);
        EXPECT_EQ(summary.failures[0].path, folder);
        // find is used instead of equality because two of the texts are only the start of the
        // message.
        EXPECT_NE(summary.failures[0].message.find(c.text), std::string::npos) << summary.failures[0].message;
        const auto texts = world.eventTexts();
        // Exactly one log line names the failure with the same message as the summary, so it is
        // neither lost nor logged twice.
        EXPECT_EQ(std::count(texts.begin(), texts.end(),
                             "Couldn't bring back \u201CTaxes\u201D: " + summary.failures[0].message),
                  1)
            << "named once, with why";
        // The item's place at home still holds the link, so the user still reaches the copy.
        EXPECT_TRUE(FileStat::read(folder)->isSymlink()) << "the link still leads to the drive";
        // With the journal swapped in for this case, front() is the only record there is.
        EXPECT_EQ(world.journal->allRecords().front().phase, Phase::offloaded);
        // No working name is left in the home after the refused return.
        EXPECT_TRUE(test::workingNamesUnder(world.home).empty());
        fs::remove(folder);
        fs::remove_all(copy);
    }
}

// A virtual environment made through the item's link: links into the item and to a system
// file come home; one into a folder others can write stays on the drive, named once.
TEST_F(ClosedHomeTest, LinksSavedThroughTheLinkComeHomeWhereTheyLeadSomewhereSafe) {
    // 01777 gives a sticky folder anyone may write; a link into it is expected to stay on the
    // drive.
    const std::string shared = world.tmp / "shared";
    fs::create_directories(shared);
    require(::chmod(shared.c_str(), 01777), "chmod");
    // The same item is played twice, once without and once with the link into the shared folder,
    // to show that one such link doesn't hold back the rest.
    for (const bool withUnsafe : {false, true}) {
        SCOPED_TRACE(withUnsafe ? "with a link into a folder others write" : "only safe links");
        EngineWorld fresh;
        std::swap(world.journal, fresh.journal);
        // makeFolder gives one.txt, which the absolute link below points to.
        const std::string folder = world.makeFolder("oldproject", false);
        const std::string copy = move(folder);
        // Everything under .venv exists only on the drive copy; none of it is in the record.
        test::writeFile(copy + "/.venv/bin/python3.11", "#!python\n");
        test::writeFile(copy + "/.venv/lib/site.py", "import os\n");
        // python -> python3 -> python3.11 is a two-link chain inside the item.
        fs::create_symlink("python3.11", copy + "/.venv/bin/python3");
        fs::create_symlink("python3", copy + "/.venv/bin/python");
        // lib64 -> lib is a link to a folder; the site link below passes through it.
        fs::create_symlink("lib", copy + "/.venv/lib64");
        // bin/site resolves as ../lib64/site.py, then through lib64 to lib/site.py, so it has to
        // be judged across another added link.
        fs::create_symlink("../lib64/site.py", copy + "/.venv/bin/site");
        // This absolute link names the original's place at home, which holds only the link to the
        // drive until the restore ends.
        fs::create_symlink(folder + "/one.txt", copy + "/.venv/first");
        // A link to a system file is expected to come home unchanged.
        fs::create_symlink("/etc/passwd", copy + "/.venv/bin/accounts");
        if (withUnsafe) fs::create_symlink(shared, copy + "/.venv/bin/x");

        const OffloadRecord done = restore(folder);

        // readFile follows python to python3 to python3.11, so this checks the chain and the
        // file's content together.
        EXPECT_EQ(test::readFile(folder + "/.venv/bin/python"), "#!python\n");
        EXPECT_EQ(fs::read_symlink(folder + "/.venv/bin/python3"), "python3.11");
        EXPECT_EQ(fs::read_symlink(folder + "/.venv/lib64"), "lib");
        EXPECT_EQ(test::readFile(folder + "/.venv/bin/site"), "import os\n");
        EXPECT_EQ(fs::read_symlink(folder + "/.venv/first"), folder + "/one.txt");
        EXPECT_EQ(fs::read_symlink(folder + "/.venv/bin/accounts"), "/etc/passwd");
        // Checked in both rounds: without the unsafe link, x was never made; with it, x must not
        // come home.
        EXPECT_FALSE(FileStat::peek(folder + "/.venv/bin/x"));
        if (withUnsafe) {
            const std::string text = "\u201C.venv/bin/x\u201D in \u201Coldproject\u201D points to a folder another user "
                                     "can change, so it was left on your drive. The rest of \u201Coldproject\u201D is "
                                     "back on your computer.";
            // The phase is returned, not restored: the item came home but left part of itself on
            // the drive, and `error` says which part and why.
            EXPECT_EQ(done.phase, Phase::returned);
            EXPECT_EQ(done.error, text);
            EXPECT_TRUE(world.logged(text));
            // The refused link is left in place on the drive copy, which therefore still exists.
            EXPECT_TRUE(FileStat::read(copy + "/.venv/bin/x")->isSymlink()) << "it stays on the drive";

            // Brought back again as a copy: the same rules, and an absolute link into the
            // item names what stands at its place now: the item brought back before.
            const OffloadRecord again = RestoreExecutor(world.context()).restore(done.id, " (from the drive)");
            // The copy's name is the original's path plus the suffix passed above.
            const std::string beside = folder + " (from the drive)";
            EXPECT_EQ(again.phase, Phase::returned);
            EXPECT_EQ(again.error, text);
            // A relative link still points within the copy.
            EXPECT_EQ(fs::read_symlink(beside + "/.venv/bin/python3"), "python3.11");
            // The absolute link is kept as it was written, so it now names the item brought back
            // in the first restore, not the copy.
            EXPECT_EQ(fs::read_symlink(beside + "/.venv/first"), folder + "/one.txt");
            // The copy beside is removed so the next round starts with only the original's place.
            fs::remove_all(beside);
        } else {
            // With no refusal, the item is fully back and its drive copy is gone.
            EXPECT_EQ(done.phase, Phase::restored);
            EXPECT_FALSE(FileStat::peek(copy));
        }
        // Both places are removed, since the next round makes the same folder under the same name.
        fs::remove_all(folder);
        fs::remove_all(copy);
    }
}

// Links the kernel can't follow (a loop, a chain of more than 40) stay on the drive, told as
// that; a chain of 40 comes home.
TEST_F(ClosedHomeTest, LinksThatLoopOrChainTooFarStayOnTheDriveToldAsSuch) {
    const std::string folder = world.makeFolder("chains", false);
    const std::string copy = move(folder);
    test::writeFile(copy + "/end.txt", "end\n");
    fs::create_symlink("ring-b", copy + "/ring-a");
    fs::create_symlink("ring-a", copy + "/ring-b");
    // The chain is prefix0 -> prefix1 -> … -> prefix(links-1) -> end.txt, so reading prefix0
    // passes through `links` links.
    const auto chain = [&](const std::string& prefix, int links) {
        for (int i = 0; i < links; ++i)
            fs::create_symlink(i + 1 == links ? "end.txt" : prefix + std::to_string(i + 1),
                               copy + "/" + prefix + std::to_string(i));
    };
    // long0 passes 41 links, one more than the kernel follows; long1 passes 40, so only long0 is
    // expected to stay on the drive.
    chain("long", 41);
    // short0 passes exactly 40 links and is expected to come home.
    chain("short", 40);

    // The two rings and long0 are refused together, reported in one message that lists their
    // names.
    const OffloadRecord done = restore(folder);

    const std::string text = "Links in \u201Cchains\u201D that lead in a loop or through more than 40 links, which "
                             "can't be followed, were left on your drive: \u201Clong0\u201D, \u201Cring-a\u201D and "
                             "\u201Cring-b\u201D. The rest of \u201Cchains\u201D is back on your computer.";
    EXPECT_EQ(done.error, text);
    EXPECT_TRUE(world.logged(text));
    // Each refused link is missing at home after the restore.
    for (const char* left : {"long0", "ring-a", "ring-b"}) EXPECT_FALSE(FileStat::peek(folder + "/" + left)) << left;
    // long1 is the 40-link tail of the long chain, so it reads through.
    EXPECT_EQ(test::readFile(folder + "/long1"), "end\n");
    EXPECT_EQ(test::readFile(folder + "/short0"), "end\n");
}

// A project updated through its link (an npm install re-pointing node_modules/.bin, a venv
// upgraded, a checkout making a tracked file a link, a link made a file, a file removed):
// from the user's own drive it comes home exactly as it stands there; from a drive others
// could write it stays, named with why.
TEST_F(ClosedHomeTest, AProjectUpdatedThroughItsLinkComesHomeFromTheUsersOwnDrive) {
    // Two interpreters under the world's temporary folder; the venv's absolute link is re-pointed
    // from one to the other on the drive.
    const std::string interpreters = world.tmp / "usr/bin";
    test::writeFile(interpreters + "/python3.10", "#!elf\n");
    test::writeFile(interpreters + "/python3.11", "#!elf\n");
    // Read once, before the rounds; the umask doesn't change between them.
    const mode_t mask = platform::ProcFS().ownUmask().value_or(077);
    // Same project and same changes twice, once from the user's own drive and once from one noted
    // as exposed, to show the exposure alone decides the outcome.
    for (const bool exposed : {false, true}) {
        SCOPED_TRACE(exposed ? "a drive others could write" : "the user's own drive");
        EngineWorld fresh;
        std::swap(world.journal, fresh.journal);
        // The project is built by hand under Documents rather than with makeFolder, so its whole
        // tree is under the test's control.
        const std::string folder = world.home + "/Documents/webapp";
        test::writeFile(folder + "/package.json", "{}\n");
        test::writeFile(folder + "/package-lock.json", "{}\n");
        test::writeFile(folder + "/README.md", "old readme\n");
        test::writeFile(folder + "/docs/README.md", "new readme\n");
        test::writeFile(folder + "/node_modules/tool/cli.js", "v1\n");
        fs::create_directories(folder + "/node_modules/.bin");
        fs::create_symlink("../tool/cli.js", folder + "/node_modules/.bin/tool");
        fs::create_symlink("../tool/cli.js", folder + "/node_modules/.bin/old");
        fs::create_directories(folder + "/.venv/bin");
        // This absolute link is the entry whose re-pointing is named in the exposed round.
        fs::create_symlink(interpreters + "/python3.10", folder + "/.venv/bin/python3");
        fs::create_symlink("python3", folder + "/.venv/bin/python");
        fs::create_symlink("lib", folder + "/.venv/lib64");
        // An ACL on a file left alone on the drive, to check that an unchanged ACL still comes
        // home.
        grantACL(folder + "/package.json", 4242);
        // Chosen whole, so every link is in the record and re-pointing one changes a recorded
        // entry.
        const std::string copy = move(folder, WholeKind::chosen);
        if (exposed) DriveExposure::note(*world.journal, EngineWorld::driveID, "Another user could write it.");

        // From here on, each change is made on the drive copy only, standing for the updates
        // listed in the test's comment.
        test::writeFile(copy + "/node_modules/tool2/cli.js", "v2\n");
        fs::remove(copy + "/node_modules/.bin/tool");
        fs::create_symlink("../tool2/cli.js", copy + "/node_modules/.bin/tool");
        fs::remove(copy + "/node_modules/.bin/old");
        // A recorded link replaced by a file, then given both set-ID bits; on the user's own drive
        // it comes home with the umask's mode instead.
        test::writeFile(copy + "/node_modules/.bin/old", "#!/bin/sh\n");
        require(::chmod((copy + "/node_modules/.bin/old").c_str(), 06777), "chmod");
        fs::remove(copy + "/.venv/bin/python3");
        fs::create_symlink(interpreters + "/python3.11", copy + "/.venv/bin/python3");
        // A new link beside the re-pointed one; python3.11 -> python3 -> the absolute interpreter
        // path, with no loop.
        fs::create_symlink("python3", copy + "/.venv/bin/python3.11");
        fs::remove(copy + "/README.md");
        fs::create_symlink("docs/README.md", copy + "/README.md");
        fs::remove(copy + "/package-lock.json");
        // The lib64 link is removed and replaced by a real folder of the same name.
        fs::remove(copy + "/.venv/lib64");
        test::writeFile(copy + "/.venv/lib64/site.py", "import os\n");

        // Only one change is named even though several were made; the text names the re-pointed
        // python3 link.
        if (exposed) {
            const std::string text = "\u201C.venv/bin/python3\u201D in \u201Cwebapp\u201D was a link to \u201C" +
                                     interpreters + "/python3.10\u201D when it was moved and is now a link to \u201C" +
                                     interpreters + "/python3.11\u201D, so \u201Cwebapp\u201D stays on the drive, and "
                                     "nothing of it came back.";
            // restoreAll is used here so the failure reaches the run's summary and log, not an
            // exception.
            const RunSummary summary = engineOver(world)->restoreAll();
            ASSERT_EQ(summary.failures.size(), 1u);
            EXPECT_EQ(summary.failures[0].message, text);
            EXPECT_TRUE(world.logged("Couldn't bring back \u201Cwebapp\u201D: " + text));
            // The project's place at home still holds its link to the drive.
            EXPECT_TRUE(FileStat::read(folder)->isSymlink());
            EXPECT_EQ(world.journal->allRecords().front().phase, Phase::offloaded);
        } else {
            // From the user's own drive every change, new shapes included, comes home as it stands
            // there.
            EXPECT_EQ(restore(folder).phase, Phase::restored);
            EXPECT_FALSE(FileStat::peek(copy)) << "nothing of it is left on the drive";
            EXPECT_EQ(fs::read_symlink(folder + "/node_modules/.bin/tool"), "../tool2/cli.js");
            EXPECT_EQ(test::readFile(folder + "/node_modules/tool2/cli.js"), "v2\n");
            EXPECT_EQ(fs::read_symlink(folder + "/.venv/bin/python3"), interpreters + "/python3.11");
            EXPECT_EQ(fs::read_symlink(folder + "/.venv/bin/python3.11"), "python3");
            EXPECT_EQ(fs::read_symlink(folder + "/.venv/bin/python"), "python3");
            // readFile follows python -> python3 -> the absolute interpreter path, whose file
            // holds "#!elf\n".
            EXPECT_EQ(test::readFile(folder + "/.venv/bin/python"), "#!elf\n");
            EXPECT_EQ(fs::read_symlink(folder + "/README.md"), "docs/README.md");
            EXPECT_FALSE(FileStat::peek(folder + "/package-lock.json"));
            EXPECT_EQ(test::readFile(folder + "/node_modules/.bin/old"), "#!/bin/sh\n");
            // The planted 06777 is dropped; this file isn't in the record as a file, so its mode
            // follows the umask.
            EXPECT_EQ(modeOf(folder + "/node_modules/.bin/old"), 0777u & ~mask) << "capped, with no set-ID bit";
            EXPECT_EQ(test::readFile(folder + "/.venv/lib64/site.py"), "import os\n");
            // Masked to the permission bits, since the folder's mode would otherwise carry its
            // type too.
            EXPECT_EQ(modeOf(folder + "/.venv/lib64") & 07777, 0777u & ~mask) << "a link made a folder";
            // The ACL on package.json was recorded and didn't change, so it comes home.
            EXPECT_TRUE(hasAttribute(folder + "/package.json", "system.posix_acl_access")) << "its ACL didn't change";
            EXPECT_FALSE(hasAttribute(folder + "/node_modules/.bin/old", "system.posix_acl_access"));
            // No ACL was lost, so the message about ACLs must not be logged.
            EXPECT_FALSE(world.logged("\u201Cwebapp\u201D comes back without the ACLs its copy on the drive has now: "
                                      "they changed on the drive since it was moved."));
        }
        fs::remove_all(folder);
        fs::remove_all(copy);
    }
}

// Links to places another user can write by an ACL, or reached through another user's
// folder by a ".." after a link, stay on the drive, named; links to closed places come home.
TEST_F(ClosedHomeTest, LinksToPlacesOthersCanWriteByTheirACLsStayOnTheDrive) {
    // Root is needed to make folders owned by uid 4242 and to give root's own places ACLs.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's places and another user's folder";
    const std::string places = world.tmp / "places";
    fs::create_directories(places);
    // setfacl serves as a probe: a nonzero status means the file system keeps no ACLs, and the
    // test is skipped.
    if (std::system(("setfacl -m u:4242:rwx '" + places + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no ACLs";
    // The probe's ACL is removed so that `places` itself is closed to others again before the real
    // cases.
    require(std::system(("setfacl -b '" + places + "'").c_str()), "setfacl");
    fs::create_directories(places + "/open-by-acl");
    require(std::system(("setfacl -m u:4242:rwx '" + places + "/open-by-acl'").c_str()), "setfacl");
    test::writeFile(places + "/open-file", "shared\n");
    require(std::system(("setfacl -m u:4242:rw '" + places + "/open-file'").c_str()), "setfacl");
    fs::create_directories(places + "/closed");
    // 0775 with root's group writable still counts as closed, which matches the group case in the
    // ACL test below.
    require(::chmod((places + "/closed").c_str(), 0775), "chmod");  // group root's
    test::writeFile(places + "/closed/file", "mine\n");
    fs::create_directories(places + "/bob/shared");
    // Both folders are given to uid 4242, making a folder of another user inside `places`.
    require(::chown((places + "/bob").c_str(), 4242, 4242), "chown");
    require(::chown((places + "/bob/shared").c_str(), 4242, 4242), "chown");

    const std::string folder = world.makeFolder("proj", false);
    // Made before the move, so it is in the record; the test expects it to come home even though
    // it leads into another user's folder.
    fs::create_symlink(places + "/bob/shared", folder + "/L");  // moved with it: the user's own
    const std::string copy = move(folder, WholeKind::chosen);
    // These links are added on the drive copy after the move, so each one is judged where it
    // leads.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"a-closed-dir", places + "/closed"}, {"a-closed-file", places + "/closed/file"},
        {"a-open-dir", places + "/open-by-acl"}, {"a-open-file", places + "/open-file"},
        {"escape", "L/.."},
    };
    // Each link is made inside the copy with the target written exactly as listed.
    for (const auto& [name, target] : links) fs::create_symlink(target, copy + "/" + name);

    const OffloadRecord done = restore(folder);

    const std::string text = "Links in \u201Cproj\u201D that point to places another user can change, or that aren't "
                             "on this computer, were left on your drive: \u201Ca-open-dir\u201D, "
                             "\u201Ca-open-file\u201D and \u201Cescape\u201D. The rest of \u201Cproj\u201D is back on "
                             "your computer.";
    // The refused links are named, and the rest of proj comes home, so the phase is returned
    // rather than restored.
    EXPECT_EQ(done.phase, Phase::returned);
    EXPECT_EQ(done.error, text);
    EXPECT_TRUE(world.logged(text));
    EXPECT_EQ(fs::read_symlink(folder + "/a-closed-dir"), places + "/closed");
    EXPECT_EQ(fs::read_symlink(folder + "/a-closed-file"), places + "/closed/file");
    // The recorded link L is kept as it was, although the added escape through it is refused.
    EXPECT_EQ(fs::read_symlink(folder + "/L"), places + "/bob/shared");
    for (const char* left : {"a-open-dir", "a-open-file", "escape"}) {
        EXPECT_FALSE(FileStat::peek(folder + "/" + left)) << left;
        // A refused link stays on the drive copy, so it still exists there as a link.
        EXPECT_TRUE(FileStat::read(copy + "/" + left)->isSymlink()) << left << " stays on the drive";
    }
}

// Bring Everything Back names every item it leaves on the drive, with why, once.
TEST_F(RecordedMetadataTest, EveryItemLeftOnTheDriveByARunIsNamedWithWhy) {
    const std::string gone = world.makeFile("gone.txt");
    const std::string kept = world.makeFile("kept.txt");
    // The copy of gone.txt is removed from the drive right after its move, so it can't be brought
    // back.
    fs::remove(move(gone));
    move(kept);

    const RunSummary summary = engineOver(world)->restoreAll();

    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].path, gone);
    // kept.txt still comes home: one failure doesn't stop the run.
    EXPECT_EQ(summary.completed, std::vector<std::string>{kept});
    const auto texts = world.eventTexts();
    // The failure is logged once, with the same message as the summary.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Couldn't bring back \u201Cgone.txt\u201D: " +
                                                         summary.failures[0].message),
              1);
}

// A copy saved to while it is brought back is neither version: nothing of it comes home,
// and she is told it changed, not that it seems damaged.
TEST_F(RecordedMetadataTest, ACopyWrittenWhileBroughtBackSaysSo) {
    // A single file and a file inside a folder chosen whole are each played in a fresh journal.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a file in a folder" : "a file");
        EngineWorld fresh;
        std::swap(world.journal, fresh.journal);
        const std::string name = folder ? "Recordings" : "take.wav";
        const std::string path = world.home + "/Documents/" + name;
        // 64 KiB gives the copy a middle, so the restoreMidCopy hook fires while bytes are still
        // being copied.
        test::writeFile(folder ? path + "/take.wav" : path, std::string(64 * 1024, 'a'));
        const std::string copy = move(path, folder ? std::optional<WholeKind>(WholeKind::chosen) : std::nullopt);
        auto actions = std::make_shared<test::FaultActions>();
        // The hook appends 4 KiB to the drive copy once, in the middle of the restore's copy, so
        // the copy no longer matches either its start or its record.
        actions->onceAt(FaultPoint::restoreMidCopy, [&](const FaultContext&) {
            std::ofstream out(folder ? copy + "/take.wav" : copy, std::ios::app | std::ios::binary);
            out << std::string(4096, 'b');
        });
        // The actions are installed on the world's fault hooks; they're replaced again at 823.
        world.faults->inner = actions;

        // The restore has to throw; returning at all, whatever the phase, counts as a failure.
        try {
            restore(path);
            ADD_FAILURE() << "brought back";
        } catch (const EngineError& error) {
            // The message says the item changed, not that it looks damaged.
            const std::string text = "\u201C" + name + "\u201D changed on the drive while it was being brought back, "
                                     "so it stays on the drive, and nothing of it came back.";
            EXPECT_EQ(std::string(error.what()), text);
            EXPECT_TRUE(world.logged("Couldn't bring back \u201C" + name + "\u201D: " + text));
        }
        // Installs an empty set of actions so the cleanup and the next round run without the hook.
        world.faults->inner = std::make_shared<test::FaultActions>();
        // The item's place still holds the link to the drive after the failed restore.
        EXPECT_TRUE(FileStat::read(path)->isSymlink());
        EXPECT_EQ(world.journal->allRecords().front().phase, Phase::offloaded);
        EXPECT_TRUE(test::workingNamesUnder(world.home).empty());
        fs::remove(path);
        fs::remove_all(copy);
    }
}

// The links are judged before the copy and again on it: one re-pointed in between keeps
// the item on the drive, and nothing of it stays at home.
TEST_F(RecordedMetadataTest, ALinkRepointedAfterItWasJudgedKeepsTheItemOnTheDrive) {
    // proj is moved first; the bin/python3 link is added to the copy afterwards, so it gets judged
    // as an added link.
    const std::string folder = world.makeFolder("proj", false);
    const std::string copy = move(folder);
    test::writeFile(copy + "/bin/python3.11", "#!python\n");
    fs::create_symlink("python3.11", copy + "/bin/python3");
    auto actions = std::make_shared<test::FaultActions>();
    // The hook fires at restoreRecorded, after the links were judged and before they are checked
    // again on the copy, and re-points python3 to the world's temporary folder.
    actions->onceAt(FaultPoint::restoreRecorded, [&](const FaultContext&) {
        fs::remove(copy + "/bin/python3");
        fs::create_symlink(world.tmp.path(), copy + "/bin/python3");
    });
    world.faults->inner = actions;

    // Like the mid-copy case, the restore must throw; the message names the link and the item.
    try {
        restore(folder);
        ADD_FAILURE() << "brought back";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.what()), "\u201Cbin/python3\u201D in \u201Cproj\u201D changed on the drive while it "
                                             "was being brought back, so \u201Cproj\u201D stays on the drive, and "
                                             "nothing of it came back.");
    }
    // The item stays on the drive with its link at home, and no working name is left behind.
    EXPECT_TRUE(FileStat::read(folder)->isSymlink());
    EXPECT_EQ(world.journal->allRecords().front().phase, Phase::offloaded);
    EXPECT_TRUE(test::workingNamesUnder(world.home).empty());
}

TEST_F(RecordedMetadataTest, ARecordWithoutModesStripsSetIDBitsAndCapsToTheUmask) {
    const std::string path = world.makeFile("old-tool");
    require(::chmod(path.c_str(), 06777), "chmod");
    const std::string folder = world.makeFolder("Old", false);
    require(::chmod((folder + "/one.txt").c_str(), 04777), "chmod");
    // Moved by a version that kept no modes: the drive copies keep theirs.
    const OffloadRecord file = world.offloadByHand(path);
    const OffloadRecord tree = world.offloadByHand(folder);
    // The ACL is planted on the drive copy; with no record, it is expected not to come home.
    grantACL(world.drivePath(file), 65534);
    // The mode is read after the ACL is set, since setting it can change the group bits.
    const mode_t fileMode = modeOf(world.drivePath(file));
    // The drive copy keeps its set-ID bits, so the checks below actually show them being dropped.
    ASSERT_NE(fileMode & 06000, 0u);
    ASSERT_FALSE(world.journal->recordedMetadata(file.id));

    RestoreExecutor(world.context()).restore(file.id, std::nullopt);
    RestoreExecutor(world.context()).restore(tree.id, std::nullopt);

    const mode_t mask = platform::ProcFS().ownUmask().value_or(077);
    // With no record, the drive's permission bits are kept but capped by the umask. For example,
    // 0777 with umask 022 gives 0755, and the set-ID bits are gone.
    EXPECT_EQ(modeOf(path), fileMode & 0777 & ~mask);
    // A file inside the folder follows the same cap: 04777 with umask 022 comes home as 0755.
    EXPECT_EQ(modeOf(folder + "/one.txt"), 0777u & ~mask);
    EXPECT_FALSE(hasAttribute(path, "system.posix_acl_access"));
    // Only the file's message is checked here; the folder gets its own message in the tags test
    // below.
    EXPECT_TRUE(world.logged("\u201Cold-tool\u201D comes back with its tags and other attributes but no set-ID bit or "
                             "ACL from the drive, and with permissions no wider than your umask allows: Keldwick has "
                             "no record of what they were."));
}

// A volume that keeps no modes gives every file the mount's: the record brings back
// what the item had.
TEST_F(RecordedMetadataTest, PrivateItemsComeBackPrivateFromExFAT) {
    // Skipped where the exFAT FUSE mount helper isn't available.
    if (auto reason = test::mountSkipReason("mount.exfat-fuse")) GTEST_SKIP() << *reason;
    const std::string mountPoint = world.tmp / "exfat";
    fs::create_directories(mountPoint);
    // The volume is mounted with umask=022, so every file on it reports the mount's modes instead
    // of its own.
    test::LoopVolume volume(world.tmp / "exfat.img", 16, "mkfs.exfat -L Travel", "mount.exfat-fuse -o umask=022", mountPoint);
    if (!volume.mounted()) GTEST_SKIP() << "can't mount: " << volume.error();
    // The world's drive root and the locator's mount for the drive both have to point at the
    // volume, or moves would go to the old root.
    world.root = mountPoint;
    world.locator->mounts[world.drive.id] = mountPoint;

    const std::string file = world.makeFile("diary.txt");
    require(::chmod(file.c_str(), 0600), "chmod");
    const std::string folder = world.makeFolder("Letters", false);
    for (const char* inner : {"/one.txt", "/sub/two.txt", "/sub/deeper/three.bin"})
        require(::chmod((folder + inner).c_str(), 0600), "chmod");
    require(::chmod(folder.c_str(), 0700), "chmod");
    const auto content = contentOf(folder);
    // move returns the drive path; its reported mode isn't 0600, which shows the volume kept no
    // modes.
    EXPECT_NE(modeOf(move(file)), 0600u) << "the volume gives the mount's modes";
    move(folder);

    EXPECT_EQ(restore(file).phase, Phase::restored);
    EXPECT_EQ(restore(folder).phase, Phase::restored);

    // The restored modes match what the item had before the move, not what the volume reports.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/sub/two.txt"), 0600u);
    EXPECT_EQ(contentOf(folder), content);
}

// A line in this computer's folder on a drive is no proof the item left this home: only
// the link the move left in its place is.
TEST_F(RecordedMetadataTest, AManifestLineIsAdoptedOnlyWhereItsLinkStandsInTheHome) {
    // The manifest is written into the drive's app folder directly, as if another copy of the
    // program had put lines there.
    DriveManifest manifest{DriveLayout::appFolder(world.root)};
    // Each line gets a copy of "tool\n" whose size and checksum match it, so nothing but the
    // missing link can set it apart.
    auto lineFor = [&](const std::string& original) {
        DriveManifest::Entry entry;
        entry.machine = world.configuration.machineID;
        entry.originalPath = original;
        entry.relativePath = world.relativeFor(original);
        entry.size = 5;
        entry.checksum = Checksum::sha256("tool\n");
        entry.date = Date{1'700'000'000};
        const std::string copy = PathUtil::join(world.root, entry.relativePath);
        test::writeFile(copy, "tool\n");
        // The copy carries a setuid bit, which no recorded mode can vouch for once the line is
        // adopted.
        require(::chmod(copy.c_str(), 04755), "chmod");
        manifest.append(entry);
        return copy;
    };
    const std::string planted = world.home + "/Documents/Scripts/backup-now";
    // The planted line has no link at home; the test expects it not to be adopted.
    lineFor(planted);
    const std::string ours = world.home + "/Documents/Scripts/sync";
    fs::create_directories(world.home + "/Documents/Scripts");
    // ours gets a link at home to its drive copy, which is what makes its line adoptable.
    fs::create_symlink(lineFor(ours), ours);

    auto results = world.manager().adoptManifestEntries(EngineWorld::driveID);

    // Only one of the two lines becomes a record.
    ASSERT_EQ(world.journal->allRecords().size(), 1u);
    const OffloadRecord adopted = world.journal->allRecords().front();
    EXPECT_EQ(adopted.originalPath, ours);
    // Nothing is created at the planted line's original path.
    EXPECT_FALSE(FileStat::peek(planted));
    EXPECT_TRUE(world.logged("Left on the drive, not added to Keldwick's list, because no shortcut in your home folder "
                             "leads to them, so nothing shows they were moved from this computer: \u201C" +
                             planted + "\u201D. They stay on the drive, with everything else on it."));
    // Adopted, it has no recorded modes: it comes home without the drive's set-ID bit.
    EXPECT_EQ(RestoreExecutor(world.context()).restore(adopted.id, std::nullopt).phase, Phase::restored);
    // An adopted item has no recorded modes, so the copy's setuid bit is dropped on its return.
    EXPECT_EQ(modeOf(ours) & 07000, 0u);
}

// Reads at most 256 bytes. An error gives an empty string, so an absent attribute and an empty one
// read the same; hasAttribute tells them apart.
std::string attribute(const std::string& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return value;
}

// The plain setxattr follows links.
void setAttribute(const std::string& path, const char* name, const std::string& value) {
    require(::setxattr(path.c_str(), name, value.data(), value.size(), 0), "setxattr");
}

// Tags and comments are the user's: they come home from the drive copy whatever record
// the item has, and a tag set through the link doesn't cost the ACLs that didn't change.
TEST_F(RecordedMetadataTest, TagsAndCommentsSavedThroughTheLinkComeHome) {
    // Three cases: a file with a record, a folder with a recorded ACL, and an item with no record
    // at all.
    const std::string url = "https://example.org/report.pdf";
    {
        SCOPED_TRACE("a file moved with the journal's record, tagged through its link");
        const std::string file = world.makeFile("report.pdf");
        setAttribute(file, "user.xdg.origin.url", url);
        const std::string copy = move(file);
        // The tag is set on the drive copy after the move, so it is in no record, yet it is
        // expected to come home.
        setAttribute(copy, "user.xdg.tags", "taxes,2026");
        EXPECT_EQ(restore(file).phase, Phase::restored);
        EXPECT_EQ(attribute(file, "user.xdg.origin.url"), url);
        EXPECT_EQ(attribute(file, "user.xdg.tags"), "taxes,2026");
    }
    {
        SCOPED_TRACE("a folder with an ACL, a file in it tagged through the link");
        const std::string folder = makeTaxes();
        grantACL(folder + "/one.txt", 4242);
        const std::string copy = move(folder);
        setAttribute(copy + "/one.txt", "user.xdg.tags", "keep");
        // A new file saved into the copy, with a comment attribute that is expected to come along.
        test::writeFile(copy + "/added.txt", "new");
        setAttribute(copy + "/added.txt", "user.xdg.comment", "saved later");
        EXPECT_EQ(restore(folder).phase, Phase::restored);
        EXPECT_EQ(attribute(folder + "/one.txt", "user.xdg.tags"), "keep");
        EXPECT_EQ(attribute(folder + "/added.txt", "user.xdg.comment"), "saved later");
        // Changing user attributes leaves the ACL digest as it was, so the recorded ACL comes home
        // and no message about lost ACLs is logged.
        EXPECT_TRUE(hasAttribute(folder + "/one.txt", "system.posix_acl_access")) << "the ACL didn't change";
        EXPECT_FALSE(world.logged("\u201CTaxes\u201D comes back without the ACLs"));
    }
    {
        SCOPED_TRACE("moved by a version that kept no record of metadata");
        const std::string folder = world.makeFolder("Old", false);
        setAttribute(folder + "/one.txt", "user.xdg.comment", "from before");
        // offloadByHand again gives an item with no metadata record.
        const OffloadRecord old = world.offloadByHand(folder);
        // An ACL planted on the drive copy must not come home when there is no record.
        grantACL(world.drivePath(old) + "/one.txt", 65534);
        ASSERT_FALSE(world.journal->recordedMetadata(old.id));
        RestoreExecutor(world.context()).restore(old.id, std::nullopt);
        // The comment set before the move comes back through the drive copy alone.
        EXPECT_EQ(attribute(folder + "/one.txt", "user.xdg.comment"), "from before");
        EXPECT_FALSE(hasAttribute(folder + "/one.txt", "system.posix_acl_access")) << "an ACL never comes unrecorded";
        EXPECT_TRUE(world.logged("\u201COld\u201D comes back with its tags and other attributes but no set-ID bit or ACL "
                                 "from the drive, and with permissions no wider than your umask allows: Keldwick has "
                                 "no record of what they were."));
    }
}

TEST_F(RecordedMetadataTest, AnAdoptedItemComesHomeWithItsComment) {
    // An adopted item with a comment set only on its drive copy; the comment comes home with it.
    DriveManifest manifest{DriveLayout::appFolder(world.root)};
    const std::string original = world.home + "/Documents/notes.txt";
    DriveManifest::Entry entry;
    entry.machine = world.configuration.machineID;
    entry.originalPath = original;
    entry.relativePath = world.relativeFor(original);
    entry.size = 6;
    // The size and checksum match the copy's content, so the line passes the checks that adoption
    // makes.
    entry.checksum = Checksum::sha256("notes\n");
    entry.date = Date{1'700'000'000};
    const std::string copy = PathUtil::join(world.root, entry.relativePath);
    test::writeFile(copy, "notes\n");
    setAttribute(copy, "user.xdg.comment", "kept on the drive");
    manifest.append(entry);
    fs::create_directories(world.home + "/Documents");
    // The link at home to the drive copy is what lets adoptManifestEntries take the line.
    fs::create_symlink(copy, original);

    world.manager().adoptManifestEntries(EngineWorld::driveID);
    ASSERT_EQ(world.journal->allRecords().size(), 1u);

    EXPECT_EQ(RestoreExecutor(world.context()).restore(world.journal->allRecords().front().id, std::nullopt).phase,
              Phase::restored);
    EXPECT_EQ(attribute(original, "user.xdg.comment"), "kept on the drive");
}

TEST(ItemMetadataTest, TheDigestCoversKindsTargetsAndCarriedAttributesOnly) {
    test::TempDir dir;
    const std::string root = dir / "item";
    test::writeFile(root + "/a.txt", "a");
    fs::create_symlink("a.txt", root + "/link");
    // Three entries: the item's root folder, one file of size 1 and a link whose target is stored
    // in the last field.
    const std::vector<TreeEntry> entries = {{"", TreeEntry::Kind::directory, 0, {}, {}},
                                            {"a.txt", TreeEntry::Kind::file, 1, {}, {}},
                                            {"link", TreeEntry::Kind::symlink, 0, {}, std::string("a.txt")}};
    const std::string first = ItemMetadata::digest(root, entries);
    // A mode change isn't expected to alter the digest.
    require(::chmod((root + "/a.txt").c_str(), 0604), "chmod");
    // The trusted namespace needs privilege; EPERM is accepted so the test also runs unprivileged.
    // Either way the digest must not move.
    require(::setxattr((root + "/a.txt").c_str(), "trusted.other", "x", 1, 0) == 0 || errno == EPERM ? 0 : -1,
            "setxattr");
    EXPECT_EQ(ItemMetadata::digest(root, entries), first) << "modes and other namespaces are not its business";
    // A user attribute is covered by the digest, so adding one changes it.
    require(::setxattr((root + "/a.txt").c_str(), "user.tag", "x", 1, 0), "setxattr");
    const std::string tagged = ItemMetadata::digest(root, entries);
    EXPECT_NE(tagged, first);
    // The record takes both digests in one pass; they must equal those taken separately.
    const RecordedMetadata onePass = ItemMetadata::record(root, root, entries);
    EXPECT_EQ(onePass.digest, tagged) << "the record's digests are taken in one pass, the same";
    EXPECT_EQ(onePass.aclDigest, ItemMetadata::aclDigest(root, entries));
    // Re-pointing the link changes the digest, although the link's entry in `entries` still reads
    // a.txt.
    fs::remove(root + "/link");
    fs::create_symlink("elsewhere", root + "/link");
    EXPECT_NE(ItemMetadata::digest(root, entries), tagged);

    // Shapes: only the record's own entries count; links added are listed apart.
    const std::vector<TreeEntry> recorded = entries;
    // Appends one extra entry to those found; an extra entry with a recorded path stands for that
    // entry's new shape.
    auto with = [&](TreeEntry extra) {
        auto found = entries;
        found.push_back(std::move(extra));
        return ItemMetadata::firstChangedShape(found, recorded);
    };
    using Shape = ItemMetadata::ChangedShape;
    // With nothing added, nothing changed shape.
    EXPECT_EQ(ItemMetadata::firstChangedShape(entries, recorded), std::nullopt);
    // New entries, file or link, are not changes of shape; only the record's own paths count.
    EXPECT_EQ(with({"new.txt", TreeEntry::Kind::file, 1, {}, {}}), std::nullopt);
    EXPECT_EQ(with({"new", TreeEntry::Kind::symlink, 0, {}, std::string("/etc")}), std::nullopt);
    // The same path with a new target is reported by path, with the recorded shape and then the
    // found one.
    EXPECT_EQ(with({"link", TreeEntry::Kind::symlink, 0, {}, std::string("/etc")}),
              (Shape{"link", "a link to \u201Ca.txt\u201D", "a link to \u201C/etc\u201D"}));
    // The recorded file found as a folder is reported as "a file" changed to "a folder".
    EXPECT_EQ(with({"a.txt", TreeEntry::Kind::directory, 0, {}, {}}), (Shape{"a.txt", "a file", "a folder"}));
    auto found = entries;
    found.push_back({"new", TreeEntry::Kind::symlink, 0, {}, std::string("/etc")});
    found.push_back({"new.txt", TreeEntry::Kind::file, 1, {}, {}});
    // Of the two additions, only the link is listed as added; the new file isn't.
    const auto added = ItemMetadata::addedLinks(found, recorded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].path, "new");
}

TEST(AddedLinksTest, ALinkIsJudgedWhereTheKernelResolvesIt) {
    // Skipped when no folder closed to others can be written, as links out of the item are judged
    // by their path down from "/".
    const auto base = closedBase();
    if (!base) GTEST_SKIP() << "no folder closed to others to write in";
    // The test folder is made under the closed base, so the places it creates are closed to others
    // unless the test opens them.
    test::TempDir dir(*base);
    const std::string folder = dir / "home";
    fs::create_directories(folder);
    test::writeFile(dir / "closed/tool", "x");
    // The cases that go through another user's folder need root to chown it, and are skipped
    // otherwise.
    const bool root = ::geteuid() == 0;
    if (root) {
        // Another user's folder, with a folder of his inside.
        fs::create_directories(dir / "bob/shared");
        require(::chown((dir / "bob").c_str(), 4242, 4242), "chown");
        require(::chown((dir / "bob/shared").c_str(), 4242, 4242), "chown");
    }
    // The item's entries, keyed by path inside the item.
    std::unordered_map<std::string, TreeEntry> entries;
    auto add = [&](const std::string& path, TreeEntry::Kind kind, std::optional<std::string> target = {}) {
        entries[path] = TreeEntry{path, kind, 0, {}, target};
    };
    add("bin", TreeEntry::Kind::directory);
    add("lib", TreeEntry::Kind::directory);
    add("bin/python3.11", TreeEntry::Kind::file);
    add("bin/python3", TreeEntry::Kind::symlink, dir / "closed/tool");
    add("lib64", TreeEntry::Kind::symlink, "lib");
    add("out", TreeEntry::Kind::symlink, "/etc");
    add("up", TreeEntry::Kind::symlink, "..");
    add("bob", TreeEntry::Kind::symlink, dir / "bob/shared");
    add("loop", TreeEntry::Kind::symlink, "loop");
    // The item arrives as "proj" inside `folder`, so its absolute paths start with folder +
    // "/proj".
    const AddedLinks::Arrival arrival{entries, folder, "proj"};
    using R = AddedLinks::Refusal;
    // Each case is a link added on the drive: its path in the item, its target, and the expected
    // refusal, or none.
    const struct {
        const char* path;
        std::string target;
        std::optional<R> refusal;
        bool needsRoot = false;
    } cases[] = {
        {"bin/python", "python3.11", std::nullopt},
        {"bin/python", "python3", std::nullopt},  // a link of the item, judged on its own
        {"bin/site", "../lib64/site.py", std::nullopt},
        {"bin/e", "./../bin/./python3.11", std::nullopt},
        {"top", ".", std::nullopt},
        {"bin/tool", "python3/../x", R::missing},  // through the item's absolute link: a file, no folder
        {"bin/etc", "../out/passwd", std::nullopt},
        {"bin/a", "../../elsewhere", R::missing},
        {"bin/d", "../up/x", R::missing},
        {"bin/f", "../../../closed/tool", std::nullopt},
        {"bin/g", "../up/proj/bin/python3.11", std::nullopt},  // out and back in by the item's own name
        {"bin/h", folder + "/proj/bin/python3.11", std::nullopt},
        {"bin/i", folder + "/other/bin/python3.11", R::missing},
        {"x", "loop/y", R::loop},
        {"y", "loop", R::loop},  // ending on the item's own loop: unfollowable all the same
        {"escape", "bob/..", R::folderOthersCanChange, true},
        {"escape2", "bob/../../closed/tool", R::folderOthersCanChange, true},
    };
    // Cases that need root are skipped without root rather than failing.
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        EXPECT_EQ(AddedLinks::judgeLink(arrival, c.path, c.target, ::geteuid()), c.refusal)
            << c.path << " -> " << c.target;
    }
    // Arriving as a copy beside the original's place, the item's old name leads nowhere.
    const AddedLinks::Arrival copy{entries, folder, "proj (copy)"};
    EXPECT_EQ(AddedLinks::judgeLink(copy, "bin/h", folder + "/proj/bin/python3.11", ::geteuid()), R::missing);
    // Going out through "up" and back in by the copy's own name still resolves.
    EXPECT_EQ(AddedLinks::judgeLink(copy, "bin/g", "../up/proj (copy)/lib", ::geteuid()), std::nullopt);
}

// "Closed to others" by every route the kernel grants: owner, mode and ACL.
TEST(AddedLinksTest, AnACLThatLetsAnotherUserWriteOpensThePlace) {
    // Root is needed to chown places to other groups and to set ACLs naming other users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's places and other users' entries";
    const auto base = closedBase();
    if (!base) GTEST_SKIP() << "no folder closed to others to write in";
    test::TempDir dir(*base);
    // The same setfacl probe as above; the probe's ACL is removed again so the test folder is
    // closed.
    if (std::system(("setfacl -m u:4242:rwx '" + dir.path() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no ACLs";
    require(std::system(("setfacl -b '" + dir.path() + "'").c_str()), "setfacl");
    // Root's private group counts as root's own; when none is found, 0 is used, which is root's
    // group anyway.
    const gid_t privateGroup = platform::privateGroupOf(0).value_or(0);
    using R = AddedLinks::Refusal;
    const struct {
        const char* what;
        bool folder;
        mode_t mode;
        gid_t group;
        const char* acl;  // setfacl -m argument, or none
        std::optional<R> refusal;
    } cases[] = {
        {"a folder of root's group, writable by it", true, 0775, 0, nullptr, std::nullopt},
        {"a folder of another group, writable by it", true, 0775, 4243, nullptr, R::folderOthersCanChange},
        {"a folder of root's private group", true, 0775, privateGroup, nullptr, std::nullopt},
        {"a folder another user may write by its ACL", true, 0755, 0, "u:4242:rwx", R::folderOthersCanChange},
        {"a folder another group may write by its ACL", true, 0755, 0, "g:4243:rwx", R::folderOthersCanChange},
        {"a folder root's group may write by its ACL", true, 0755, 0, "g:0:rwx", std::nullopt},
        {"a folder whose ACL names another user to read only", true, 0755, 0, "u:4242:r-x", std::nullopt},
        {"a folder whose ACL's mask takes the write away", true, 0755, 0, "u:4242:rwx,m::r-x", std::nullopt},
        {"a file another user may write by its ACL", false, 0644, 0, "u:4242:rw", R::fileOthersCanChange},
        {"a file whose ACL names its own user", false, 0644, 0, "u:0:rw", std::nullopt},
        {"a plain file of root's", false, 0644, 0, nullptr, std::nullopt},
    };
    // Each case gets its own place, named by its index, under the closed test folder.
    int n = 0;
    for (const auto& c : cases) {
        const std::string place = dir / ("place-" + std::to_string(n++));
        if (c.folder)
            fs::create_directory(place);
        else
            test::writeFile(place, "x");
        // The owner is always root; only the group varies by case.
        require(::chown(place.c_str(), 0, c.group), "chown");
        require(::chmod(place.c_str(), c.mode), "chmod");
        // The ACL comes from setfacl with -m, which also sets the mask; the mask case gives its
        // own mask that takes the write away.
        if (c.acl) require(std::system(("setfacl -m '" + std::string(c.acl) + "' '" + place + "'").c_str()), "setfacl");
        EXPECT_EQ(AddedLinks::judgePlace(place, 0), c.refusal) << c.what;
        // A folder on the way counts as much as the place itself.
        if (c.folder) {
            // A file inside a folder is judged with the folder on the way, so it gets the folder's
            // refusal.
            test::writeFile(place + "/inside", "x");
            EXPECT_EQ(AddedLinks::judgePlace(place + "/inside", 0), c.refusal) << c.what << ", on the way";
        }
    }
}

TEST(AddedLinksTest, APlaceIsSafeOnlyWhenNoOtherUserCanChangeAnythingOnTheWay) {
    test::TempDir dir;
    const uid_t me = ::geteuid();
    using R = AddedLinks::Refusal;
    // /etc/passwd is expected to pass for the running user.
    EXPECT_EQ(AddedLinks::judgePlace("/etc/passwd", me), std::nullopt);
    // A place that doesn't exist is refused as missing.
    EXPECT_EQ(AddedLinks::judgePlace("/etc/no-such-file-here", me), R::missing);
    // The temporary folder anyone may write (sticky or not) is on the way.
    EXPECT_EQ(AddedLinks::judgePlace(dir.path(), me), R::folderOthersCanChange);
    EXPECT_EQ(AddedLinks::judgePlace("/tmp", me), R::folderOthersCanChange);
    // Another account's system file, judged for someone else: root's still counts.
    EXPECT_EQ(AddedLinks::judgePlace("/etc/passwd", 4242), std::nullopt);
    // A relative path has no place to resolve from, so it is refused as missing.
    EXPECT_EQ(AddedLinks::judgePlace("relative/path", me), R::missing);
}

}  // namespace
}  // namespace keldwick
