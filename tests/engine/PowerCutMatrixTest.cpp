// The power goes at every flush, syncfs and journal commit of a move and of a restore, on
// a file and on a folder, on volumes that can and can't exchange names, and once more just
// after the operation ends; the computer and the drive then come back as a journaling file
// system could leave them, each holding only what was flushed on it: bytes, entries, and
// the modes, dates and tags the copies were given. The drive is attached
// or not at the next start. After recovery (and the drive's return) every version the user
// had must be visible at least once, no working name may remain, no record may be left in
// flight, and a further recovery must change nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/EngineWorld.h"
#include "EngineWorldChecks.h"
#include "engine/OffloadEngine.h"
#include "platform/FileIO.h"
#include "platform/FileSystemKinds.h"
#include "platform/Rename.h"
#include "support/PowerCutSimulator.h"

namespace keldwick {
namespace {

using test::PowerCut;
using test::PowerCutSimulator;
using test::candidateFor;
using test::Content;
using test::contentOf;
using test::engineOver;
using test::EngineWorld;
using test::expectSettled;
using test::ScratchOnTmpfs;
using test::stateOf;

struct Case {
    bool restore;
    bool folder;
    bool exchange;
    bool driveAtRecovery;
    // The drive's folder for this computer was left open to others: the move narrows it.
    bool looseMachineFolder = false;
    // The drive's file system, where its fsync can't be trusted (exFAT, FAT, NTFS, FUSE),
    // named and by its f_type: a folder's flush there makes no entry durable.
    const char* untrustedDrive = nullptr;
    uint32_t untrustedMagic = 0;

    std::string name() const {
        return std::string(restore ? "Restore" : "Move") + (folder ? "Folder" : "File") +
               (exchange ? "Exchange" : "Rename") + (driveAtRecovery ? "DrivePresent" : "DriveAbsent") +
               (looseMachineFolder ? "LooseMachineFolder" : "") + (untrustedDrive ? untrustedDrive : "");
    }
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name(); }

// An item's content with the metadata its copies must keep: beside the bytes, each file's
// and folder's mode and modification time, and its tags. On a drive whose format keeps no
// modes (FAT, exFAT), of the mode only whether the owner may write.
template <bool ModesKept>
std::optional<Content> contentAndMetadataOf(const std::string& path) {
    auto content = contentOf(path);
    if (!content) return content;
    Content all = *content;
    for (const auto& [entry, bytes] : *content) {
        const std::string full = entry.empty() || entry == "." ? path : path + "/" + entry;
        struct stat status {};
        if (::lstat(full.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        char tags[256] = "";
        const ssize_t tagged = ::lgetxattr(full.c_str(), "user.xdg.tags", tags, sizeof tags - 1);
        all[entry + " (metadata)"] = std::to_string(status.st_mode & (ModesKept ? 07777 : 0200)) + " " + std::to_string(status.st_mtim.tv_sec) +
                                    "." + std::to_string(status.st_mtim.tv_nsec) + " " +
                                    (tagged > 0 ? std::string(tags, static_cast<size_t>(tagged)) : "");
    }
    return all;
}

// Dates and modes no flush would set by chance, and tags, on every file and folder of the
// item; no tags where the drive's format holds none (an item with them would stay).
void giveMetadata(const std::string& path, bool tags) {
    int step = 0;
    auto give = [&](const std::string& item, bool folder) {
        const struct timespec times[2] = {{1'500'000'000 + step, 0}, {1'400'000'000 + step, 123'456'789}};
        ++step;
        ::chmod(item.c_str(), folder ? 0751 : 0640);
        ::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (tags) ::lsetxattr(item.c_str(), "user.xdg.tags", "kept", 4, 0);
    };
    std::vector<std::string> relative;
    collectRelativePaths("", path, relative);
    // Deepest first, so that giving an entry its dates doesn't move its folder's.
    for (auto entry = relative.rbegin(); entry != relative.rend(); ++entry) {
        struct stat status {};
        const std::string full = path + "/" + *entry;
        if (::lstat(full.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) give(full, S_ISDIR(status.st_mode));
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) give(path, S_ISDIR(status.st_mode));
}

// One operation with the power cut at one point (0: never), then the next start.
class PowerCutPlay {
public:
    PowerCutPlay(const Case& c, int cutAt) : case_(c), cutAt_(cutAt), support_({.exclusive = true, .exchange = c.exchange}) {}

    // Plays the operation under the simulator and returns the cut points it went through.
    int play() {
        const std::string path = case_.folder ? world_.makeFolder("Album", false) : world_.makeFile("Report.txt");
        if (case_.looseMachineFolder) {
            test::makeDirs(machineFolder());
            ::chmod(machineFolder().c_str(), 0755);
        }
        giveMetadata(path, keepsMetadata());
        precious_.push_back(*metadataOf()(path));
        int64_t id = 0;
        if (case_.restore) id = engineOver(world_)->offload(candidateFor(path), false).record.id;

        int events = 0;
        {
            PowerCutSimulator simulator({world_.home, world_.root}, world_.tmp / "kept by the simulator");
            simulator.watch(world_.journal);
            if (case_.untrustedDrive) simulator.playUntrustedFsync(world_.root, case_.untrustedMagic);
            platform::ScopedFileSystemCalls installed(simulator);
            simulator.cutAt(cutAt_);
            bool failed = false;
            try {
                auto engine = engineOver(world_);
                if (case_.restore) engine->restore(id);
                else engine->offload(candidateFor(path), false);
            } catch (const PowerCut& cut) {
                EXPECT_EQ(cut.event, cutAt_);
            } catch (const std::exception& error) {
                // A refused commit reaches the core as a failed journal write.
                failed = true;
                EXPECT_TRUE(simulator.isOff()) << "the operation failed with the power on: " << error.what();
            }
            if (cutAt_ != 0) {
                EXPECT_TRUE(simulator.isOff()) << "the cut point was never reached";
            }
            if (failed && !simulator.isOff()) return 0;
            events = simulator.events();
            simulator.cutPower();
        }

        // The next start: the drive may be missing at first.
        world_.locator->present = case_.driveAtRecovery;
        engineOver(world_)->recover();
        world_.locator->present = true;
        engineOver(world_)->recover();

        expectSettled(world_, precious_, metadataOf());
        const auto before = stateOf(world_);
        EXPECT_TRUE(engineOver(world_)->recover().empty()) << "a further recovery found work";
        EXPECT_EQ(stateOf(world_), before) << "a further recovery changed something";
        return events;
    }

    std::string machineFolder() const { return world_.appFolder() + "/" + world_.configuration.machineFolder; }
    mode_t machineFolderMode() const {
        struct stat status {};
        return ::lstat(machineFolder().c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

private:
    // Whether the drive's format keeps modes and extended attributes.
    bool keepsMetadata() const {
        return !case_.untrustedMagic || platform::FileSystemKinds::withMagic(case_.untrustedMagic)->storesAttributes;
    }
    using ContentOf = std::optional<Content> (*)(const std::string&);
    ContentOf metadataOf() const {
        return keepsMetadata() ? contentAndMetadataOf<true> : contentAndMetadataOf<false>;
    }

    Case case_;
    int cutAt_;
    EngineWorld world_;
    platform::ScopedRenameSupport support_;
    std::vector<Content> precious_;
};

class PowerCutMatrixTest : public ::testing::TestWithParam<Case> {};

TEST_P(PowerCutMatrixTest, NothingIsLostWhereverThePowerGoes) {
    ScratchOnTmpfs scratch;
    // A first play without a cut counts the points; the power then goes just after it ends.
    const int points = PowerCutPlay(GetParam(), 0).play();
    ASSERT_GT(points, 0) << "the operation made nothing durable";
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE("power cut at flush or commit " + std::to_string(point) + " of " + std::to_string(points));
        PowerCutPlay(GetParam(), point).play();
        if (HasFatalFailure()) return;
    }
}

// The move narrows a loose folder of this computer's on the drive before it copies: a cut
// before that mode is flushed gives the looser one back, and nothing is lost either way.
TEST(PowerCutMatrixNarrowingTest, ACutAfterTheMachineFolderIsNarrowedLosesNothing) {
    ScratchOnTmpfs scratch;
    const Case move{false, false, true, true, true};
    PowerCutPlay uncut(move, 0);
    const int points = uncut.play();
    ASSERT_GT(points, 0) << "the operation made nothing durable";
    EXPECT_EQ(uncut.machineFolderMode(), 0700u) << "the narrowed mode was never flushed";
    std::set<mode_t> modes;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE("power cut at flush or commit " + std::to_string(point) + " of " + std::to_string(points));
        PowerCutPlay play(move, point);
        play.play();
        if (HasFatalFailure()) return;
        modes.insert(play.machineFolderMode());
    }
    modes.erase(0);  // recovery took the folder away, emptied when the copy was undone
    EXPECT_EQ(modes, (std::set<mode_t>{0700, 0755})) << "no cut came between the narrowing and its flush";
}

// On a drive that stores no attributes, tags and where a download came from wait in the
// journal from the verification on, before the original goes, and until the item is back:
// wherever the power goes during the move or the restore, the file and each of its files
// come home with them.
TEST(PowerCutKeptAttributesTest, AttributesTheJournalKeepsOutlastACut) {
    ScratchOnTmpfs scratch;
    using Attributes = std::map<std::string, std::string>;
    auto attributesOf = [](const std::string& path) {
        Attributes found;
        for (const char* name : {"user.xdg.tags", "user.xdg.origin.url"}) {
            char value[256];
            const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
            if (size >= 0) found[name] = std::string(value, static_cast<size_t>(size));
        }
        return found;
    };
    // One play: the points it went through.
    auto play = [&](bool folder, bool restore, int cutAt) {
        EngineWorld world;
        const std::string path = folder ? world.makeFolder("Album", false) : world.makeFile("film.mkv");
        std::vector<std::string> files{""};
        if (folder) files = {"one.txt", "sub/two.txt", "sub/deeper/three.bin"};
        std::map<std::string, std::pair<Content, Attributes>> before;
        for (const auto& file : files) {
            const std::string full = file.empty() ? path : path + "/" + file;
            const Attributes given{{"user.xdg.tags", "kept " + file}, {"user.xdg.origin.url", "https://example.org/"}};
            for (const auto& [name, value] : given) ::lsetxattr(full.c_str(), name.c_str(), value.data(), value.size(), 0);
            before[file] = {*contentOf(full), attributesOf(full)};
        }
        int events = 0;
        {
            PowerCutSimulator simulator({world.home, world.root}, world.tmp / "kept by the simulator");
            simulator.watch(world.journal);
            simulator.playUntrustedFsync(world.root);
            platform::ScopedFileSystemCalls installed(simulator);
            const int64_t moved = restore ? engineOver(world)->offload(candidateFor(path), false).record.id : 0;
            const int already = simulator.events();
            simulator.cutAt(cutAt);
            try {
                if (restore) engineOver(world)->restore(moved);
                else engineOver(world)->offload(candidateFor(path), false);
            } catch (const PowerCut&) {
            } catch (const std::exception& error) {
                EXPECT_TRUE(simulator.isOff()) << "it failed with the power on: " << error.what();
            }
            events = simulator.events() - already;
            simulator.cutPower();
        }
        engineOver(world)->recover();
        for (const auto& record : world.journal->allRecords()) {
            if (record.phase != Phase::offloaded) continue;
            EXPECT_EQ(world.journal->recordedMetadata(record.id)->keptAttributes.size(), files.size())
                << "the drive held them";
            engineOver(world)->restore(record.id);
        }
        for (const auto& [file, was] : before) {
            const std::string full = file.empty() ? path : path + "/" + file;
            EXPECT_EQ(contentOf(full), was.first) << file;
            EXPECT_EQ(attributesOf(full), was.second) << file;
        }
        return events;
    };
    for (bool restore : {false, true}) {
        for (bool folder : {false, true}) {
            SCOPED_TRACE(std::string(restore ? "restore of a " : "move of a ") + (folder ? "folder" : "file"));
            const int points = play(folder, restore, 0);
            ASSERT_GT(points, 0);
            for (int point = 1; point <= points; ++point) {
                SCOPED_TRACE("power cut at flush or commit " + std::to_string(point) + " of " + std::to_string(points));
                play(folder, restore, point);
                if (HasFailure()) return;
            }
        }
    }
}

std::vector<Case> allCases() {
    std::vector<Case> all;
    for (bool restore : {false, true})
        for (bool folder : {false, true})
            for (bool exchange : {true, false})
                for (bool driveAtRecovery : {true, false}) all.push_back({restore, folder, exchange, driveAtRecovery});
    const std::pair<const char*, uint32_t> untrusted[] = {
        {"OnExFAT", 0x2011BAB0}, {"OnVFAT", 0x4d44}, {"OnNTFS", 0x7366746e}, {"OnFUSE", 0x65735546}};
    for (const auto& [kind, magic] : untrusted)
        for (bool restore : {false, true})
            for (bool folder : {false, true}) all.push_back({restore, folder, true, true, false, kind, magic});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, PowerCutMatrixTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name(); });

}  // namespace
}  // namespace keldwick
