/*
 * Tests the cache cleaner's three stages on real trees in temporary folders. table builds the
 * fixed list of cache rows for a home and optional cache and data folders, with no sizes yet.
 * locations measures those rows and keeps the ones holding anything, largest first. clear removes
 * each row's top-level entries and reports the bytes freed and the entries it kept. Open files
 * come either from FakeOpenFiles or from ProcessOpenFileChecker with a file really held open. Work
 * that needs root or a private mount namespace runs in a forked child through answerOfChild, and
 * the test is skipped when that is impossible.
 */
#include "space/CacheCleaner.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "space/SpaceSizes.h"
#include "space/SpaceFixtures.h"

using namespace keldwick;
using namespace keldwick::test;

namespace {

// Passed as the caller's own cache names; the first test checks that table adds each of them to
// the tool row's kept set.
const std::set<std::string> kOwnCaches = {"com.orvandel.Keldwick"};

// Gives a pointer into `list`, so it is only valid while that vector lives, and null when no row
// has the name. Callers that pass a temporary from locations dereference it in the same
// expression, which copies the row before the temporary dies.
const CacheLocation* find(const std::vector<CacheLocation>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const CacheLocation& l) { return l.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Keeps the list's order, so comparing the result with a vector checks both which rows appear and
// the order they come in.
std::vector<std::string> names(const std::vector<CacheLocation>& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l.name);
    return out;
}

// Two identical entries with files of the given sizes in a cache folder.
void fillCache(const std::string& folder, size_t bytes) {
    writeSized(folder + "/a/one", bytes);
    // Logical bytes total four times `bytes`: for 8192 that is 8192 + 16384 + 8192. Tests compare
    // against allocatedOf sums instead, because sizes are counted in allocated blocks.
    writeSized(folder + "/a/deeper/two", bytes * 2);
    writeSized(folder + "/b", bytes);
}

// Runs `body` in a forked child and returns what it answered, or -1 when it answered
// nothing. `body` must not use gtest assertions: the parent checks the answer.
int answerOfChild(const std::function<char()>& body) {
    // results[0] is the read end and results[1] the write end. Each side closes the end it doesn't
    // use, so a child that dies before writing leaves the parent reading end-of-file rather than
    // blocking.
    int results[2];
    if (::pipe(results) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        // Callers return a bool, which becomes 0 or 1, or they return 2 to say the setup itself
        // could not be done.
        const char c = body();
        // _exit skips the parent's gtest teardown and atexit handlers, which the child has copied.
        ssize_t ignored = ::write(results[1], &c, 1);
        (void)ignored;
        ::_exit(0);
    }
    ::close(results[1]);
    char c = 0;
    // Exactly one byte read means the child answered. A crash or early exit gives read 0, and the
    // result is -1.
    const bool answered = ::read(results[0], &c, 1) == 1;
    ::close(results[0]);
    // Reaps the child. Its exit status is not checked, only the byte it wrote.
    int status = 0;
    ::waitpid(child, &status, 0);
    return answered ? c : -1;
}

}  // namespace

TEST(CacheCleanerTable, RowsInOrderWithTheirFoldersAndKeptNames) {
    auto rows = CacheCleaner::table("/h", kOwnCaches);
    // Row order is fixed. Index 5 is the tool row under the home's .cache, and it is the only row
    // with kept names.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"npm cache", "Gradle caches", "Rust downloads", "Bun cache",
                                                     "Yarn cache", "App and tool caches"}));
    EXPECT_EQ(rows[5].folders, std::vector<std::string>{"/h/.cache"});
    // The fixed kept names plus every name in kOwnCaches.
    for (const char* kept : {"huggingface", "lm-studio", "Keldwick", "Marrowfen", "com.orvandel.Keldwick"}) {
        EXPECT_EQ(rows[5].keeping.count(kept), 1u) << kept;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(rows[i].selectedByDefault) << rows[i].name;
        // table only lists the rows. Sizes stay 0 until locations measures them, and every row
        // starts selected.
        EXPECT_EQ(rows[i].size, 0);
        if (i != 5) {
            EXPECT_TRUE(rows[i].keeping.empty()) << rows[i].name;
        }
    }
    // A home written with its trailing slash gives no double slash.
    EXPECT_EQ(CacheCleaner::table("/h/", {})[0].folders, std::vector<std::string>{"/h/.npm/_cacache"});
}

TEST(CacheCleanerTable, ToolCachesFollowTheXdgFoldersOnlyWhenItIsSafe) {
    auto toolFolder = [](std::optional<std::string> cacheHome) {
        // The third argument is the cache folder and the data folder, in that order. Index 5 is
        // the tool row, the only one the cache folder moves.
        return CacheCleaner::table("/h", {}, {cacheHome, std::nullopt})[5].folders;
    };
    // An absolute folder outside the home is taken as it stands.
    EXPECT_EQ(toolFolder("/data/cache"), std::vector<std::string>{"/data/cache"});
    // Relative, empty, the home itself or above it: the default below the home.
    for (const char* unsafe : {"relative/cache", "", "/h", "/h/", "/"}) {
        EXPECT_EQ(toolFolder(unsafe), std::vector<std::string>{"/h/.cache"}) << unsafe;
    }
    // Only the tool row moves; the others stay relative to the home folder.
    EXPECT_EQ(CacheCleaner::table("/h", {}, {"/data/cache", std::nullopt})[0].folders,
              std::vector<std::string>{"/h/.npm/_cacache"});
    // The data folder, where it lies inside the tool caches' folder, is kept.
    EXPECT_EQ(CacheCleaner::table("/h", {}, {std::nullopt, "/h/.cache/data"})[5].keeping.count("data"), 1u);
    // With the cache folder at /h/.local, the data folder left at its default below .local lies
    // inside it, so "share" becomes a kept name.
    EXPECT_EQ(CacheCleaner::table("/h", {}, {"/h/.local", std::nullopt})[5].keeping.count("share"), 1u);
}

TEST(CacheCleanerLocations, NothingPresentListsNothing) {
    TempDir home;
    EXPECT_TRUE(CacheCleaner::locations(home.path(), kOwnCaches).empty());
    // A folder that exists but holds nothing does not make its row present.
    makeDirs(home / ".npm/_cacache");  // present but empty
    // A lone .DS_Store does not count either: the tool row still isn't listed.
    writeFile(home / ".cache/.DS_Store", "x");
    EXPECT_TRUE(CacheCleaner::locations(home.path(), kOwnCaches).empty());
}

TEST(CacheCleanerLocations, EveryKindIsMeasuredAndCleared) {
    TempDir home;
    for (const auto& location : CacheCleaner::table(home.path(), kOwnCaches)) {
        // One 4096-byte blob in every folder of every row, so all six rows are found.
        for (const auto& folder : location.folders) writeSized(folder + "/entry/blob", 4096);
    }
    auto found = CacheCleaner::locations(home.path(), kOwnCaches);
    ASSERT_EQ(found.size(), 6u);
    for (const auto& location : found) {
        // Each row must free exactly what locations measured. The entry goes, but the row's folder
        // itself stays.
        auto result = CacheCleaner::clear(location, FakeOpenFiles());
        EXPECT_EQ(result.freed, location.size) << location.name;
        EXPECT_TRUE(result.kept.empty()) << location.name;
        for (const auto& folder : location.folders) {
            EXPECT_FALSE(exists(folder + "/entry")) << folder;
            EXPECT_TRUE(exists(folder)) << folder;
        }
    }
    // Once everything is cleared, a second measurement finds nothing.
    EXPECT_TRUE(CacheCleaner::locations(home.path(), kOwnCaches).empty());
}

TEST(CacheCleanerLocations, MeasuresLargestFirstWithTiesInTableOrder) {
    TempDir home;
    fillCache(home / ".gradle/caches", 8192);
    fillCache(home / ".npm/_cacache", 8192);
    // This single file outweighs both trees. The two trees tie, so they keep table order (row 0
    // before row 1), even though row 1's folder was filled first.
    writeSized(home / ".cargo/registry/cache/big", 200000);

    auto found = CacheCleaner::locations(home.path(), kOwnCaches);
    ASSERT_EQ(names(found), (std::vector<std::string>{"Rust downloads", "npm cache", "Gradle caches"}));
    // The expected size is the sum of the allocated blocks of the three files, not their logical
    // lengths.
    const int64_t npm = allocatedOf(home / ".npm/_cacache/a/one") + allocatedOf(home / ".npm/_cacache/a/deeper/two") +
                        allocatedOf(home / ".npm/_cacache/b");
    EXPECT_EQ(found[1].size, npm);
    EXPECT_EQ(found[2].size, npm);
    EXPECT_EQ(found[0].size, allocatedOf(home / ".cargo/registry/cache/big"));
}

TEST(CacheCleanerLocations, KeptNamesAreNeitherMeasuredNorCleared) {
    TempDir home;
    writeSized(home / ".cache/com.orvandel.Keldwick/x", 4096);
    writeSized(home / ".cache/huggingface/hub/model", 4096);
    writeSized(home / ".cache/lm-studio/models/m", 4096);
    writeSized(home / ".cache/Keldwick/state", 4096);
    // Only this file lies under a name that isn't kept, so it alone is measured and freed.
    writeSized(home / ".cache/pip/http/blob", 4096);
    // Data that lives only here: uploads not yet made, an IDE's history of edits.
    writeSized(home / ".cache/rclone/vfs/remote/report.odt", 4096);
    // These two also survive clearing, although the first test never checks their top folders
    // among the kept names.
    writeSized(home / ".cache/JetBrains/IntelliJIdea2024.1/LocalHistory/changes.storage", 4096);
    writeSized(home / ".cache/Google/AndroidStudio2024.1/LocalHistory/changes.storage", 4096);

    auto found = CacheCleaner::locations(home.path(), kOwnCaches);
    const CacheLocation* tools = find(found, "App and tool caches");
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->size, allocatedOf(home / ".cache/pip/http/blob"));

    FakeOpenFiles none;
    auto cleared = CacheCleaner::clear(*tools, none);
    EXPECT_EQ(cleared.freed, tools->size);
    EXPECT_TRUE(cleared.kept.empty());

    // The whole top-level entry goes, not just the files inside it.
    EXPECT_FALSE(exists(home / ".cache/pip"));
    for (const char* stays : {".cache/com.orvandel.Keldwick/x", ".cache/huggingface/hub/model",
                              ".cache/lm-studio/models/m", ".cache/Keldwick/state",
                              ".cache/rclone/vfs/remote/report.odt",
                              ".cache/JetBrains/IntelliJIdea2024.1/LocalHistory/changes.storage",
                              ".cache/Google/AndroidStudio2024.1/LocalHistory/changes.storage"}) {
        EXPECT_TRUE(exists(home / stays)) << stays;
    }
    EXPECT_TRUE(exists(home / ".cache"));  // the folders themselves stay
    // What remains is all kept, and kept data is not measured, so the tool row drops out of the
    // list.
    EXPECT_TRUE(CacheCleaner::locations(home.path(), kOwnCaches).empty());
}

TEST(CacheCleanerLocations, XdgCacheFolderIsTheOneCleared) {
    TempDir root;
    const std::string home = root / "home";
    writeSized(home + "/.cache/pip/blob", 4096);
    writeSized(root / "xdg-cache/uv/blob", 4096);
    // The cache folder is given outside the home, so the home's .cache is neither listed nor
    // cleared.
    auto found = CacheCleaner::locations(home, kOwnCaches, {root / "xdg-cache", std::nullopt});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].folders, std::vector<std::string>{root / "xdg-cache"});
    CacheCleaner::clear(found[0], FakeOpenFiles());
    EXPECT_FALSE(exists(root / "xdg-cache/uv"));
    EXPECT_TRUE(exists(home + "/.cache/pip/blob"));
}

TEST(CacheCleanerClear, EntryHoldingOpenFilesStaysAndIsListedOnce) {
    TempDir home;
    const std::string cache = home / ".gradle/caches";
    writeSized(cache + "/busy/one", 4096);
    writeSized(cache + "/busy/two", 4096);
    writeSized(cache + "/busyness", 4096);  // a sibling whose name begins the same way
    writeSized(cache + "/idle", 4096);
    // Only the sibling and the idle file are freed. The busy entry adds nothing to freed.
    const int64_t freeable = allocatedOf(cache + "/busyness") + allocatedOf(cache + "/idle");

    // Each usage is a path, a process id and a process name. Both open paths lie inside busy, so
    // busy is kept and listed once. busyness only shares the prefix and is not treated as busy.
    FakeOpenFiles openFiles({{cache + "/busy/one", 10, "java"}, {cache + "/busy/two", 11, "java"}});
    auto location = *find(CacheCleaner::locations(home.path(), {}), "Gradle caches");
    auto result = CacheCleaner::clear(location, openFiles);
    EXPECT_EQ(result.kept, std::vector<std::string>{cache + "/busy"});
    EXPECT_EQ(result.freed, freeable);
    EXPECT_TRUE(exists(cache + "/busy/one"));
    EXPECT_TRUE(exists(cache + "/busy/two"));
    EXPECT_FALSE(exists(cache + "/busyness"));
    EXPECT_FALSE(exists(cache + "/idle"));
}

TEST(CacheCleanerClear, FileHeldOpenByARunningProcessIsLeftAlone) {
    TempDir home;
    const std::string cache = home / ".cache";
    writeSized(cache + "/tool/held", 4096);
    writeSized(cache + "/other/file", 4096);
    // Keeps the file open in this process, so the real checker finds it.
    OpenFileHolder holder(cache + "/tool/held");
    ASSERT_TRUE(holder.ok());

    auto location = *find(CacheCleaner::locations(home.path(), {}), "App and tool caches");
    auto result = CacheCleaner::clear(location, ProcessOpenFileChecker());
    // The kept entry is the top-level folder holding the open file, not the file itself.
    EXPECT_EQ(result.kept, std::vector<std::string>{cache + "/tool"});
    EXPECT_TRUE(exists(cache + "/tool/held"));
    EXPECT_FALSE(exists(cache + "/other"));
}

TEST(CacheCleanerClear, LinksOnTheWayToACacheStillProtectOpenFiles) {
    // ~/.yarn is a link to another disk; the kernel reports the open file by its real path.
    TempDir root;
    const std::string home = root / "home";
    const std::string real = root / "elsewhere/yarn";
    writeSized(real + "/berry/cache/pkg-a.zip", 4096);
    writeSized(real + "/berry/cache/pkg-b.zip", 4096);
    makeDirs(home);
    // ~/.yarn becomes a link into another folder, so the real paths differ from the paths the
    // cleaner walks.
    ASSERT_EQ(::symlink(real.c_str(), (home + "/.yarn").c_str()), 0);
    OpenFileHolder holder(home + "/.yarn/berry/cache/pkg-a.zip");
    ASSERT_TRUE(holder.ok());

    auto found = CacheCleaner::locations(home, {});
    ASSERT_EQ(names(found), std::vector<std::string>{"Yarn cache"});
    auto result = CacheCleaner::clear(found[0], ProcessOpenFileChecker());
    // The held zip is itself a top-level entry of the row's folder. It is reported by its path
    // through the home's link, not by the real path.
    EXPECT_EQ(result.kept, std::vector<std::string>{home + "/.yarn/berry/cache/pkg-a.zip"});
    // There are two files of equal size and one is kept, so half the measured size is freed.
    EXPECT_EQ(result.freed, found[0].size / 2);
    EXPECT_TRUE(exists(real + "/berry/cache/pkg-a.zip"));
    EXPECT_FALSE(exists(real + "/berry/cache/pkg-b.zip"));
    EXPECT_TRUE(exists(home + "/.yarn"));
}

TEST(CacheCleanerClear, HardLinkedFilesFreeNothingAndAreNotCounted) {
    TempDir home;
    const std::string cache = home / ".cache/uv/archive";
    writeSized(cache + "/linked", 65536);
    writeSized(cache + "/own", 4096);
    makeDirs(home / "project/.venv");
    // A second name for linked, outside the cache. Removing the cache's name frees no blocks, so
    // linked is left out of the size.
    ASSERT_EQ(::link((cache + "/linked").c_str(), (home / "project/.venv/linked").c_str()), 0);

    auto location = *find(CacheCleaner::locations(home.path(), {}), "App and tool caches");
    EXPECT_EQ(location.size, allocatedOf(cache + "/own"));
    auto result = CacheCleaner::clear(location, FakeOpenFiles());
    EXPECT_EQ(result.freed, location.size);
    EXPECT_TRUE(exists(home / "project/.venv/linked"));
    // Clearing removes the whole uv entry, and the project's name for the file still exists.
    EXPECT_FALSE(exists(home / ".cache/uv"));
}

TEST(CacheCleanerClear, LinkEntriesGoWithoutTheirTargets) {
    TempDir home;
    writeSized(home / "precious/file", 4096);
    makeDirs(home / ".npm/_cacache");
    ASSERT_EQ(::symlink((home / "precious").c_str(), (home / ".npm/_cacache/link").c_str()), 0);
    // Row 0 taken straight from the table, not from locations.
    CacheLocation location = CacheCleaner::table(home.path(), {})[0];
    auto result = CacheCleaner::clear(location, FakeOpenFiles());
    // Removing the link frees nothing of its own, and the target folder with its file stays.
    EXPECT_EQ(result.freed, 0);
    EXPECT_TRUE(result.kept.empty());
    EXPECT_FALSE(exists(home / ".npm/_cacache/link"));
    EXPECT_TRUE(exists(home / "precious/file"));
}

TEST(CacheCleanerClear, ACacheFolderLinkedToAFolderAboveItIsLeftAlone) {
    // ~/.cache -> ~ and .npm/_cacache -> ~/.npm: clearing them would empty the home.
    TempDir home;
    writeSized(home / "Documents/thesis.tex", 4096);
    writeSized(home / ".npm/notes", 4096);
    ASSERT_EQ(::symlink(home.path().c_str(), (home / ".cache").c_str()), 0);
    ASSERT_EQ(::symlink((home / ".npm").c_str(), (home / ".npm/_cacache").c_str()), 0);
    // Neither folder that points above itself is listed.
    EXPECT_TRUE(CacheCleaner::locations(home.path(), {}).empty());
    for (const auto& location : CacheCleaner::table(home.path(), {})) {
        // Clearing every row straight from the table still frees nothing.
        auto result = CacheCleaner::clear(location, FakeOpenFiles());
        EXPECT_EQ(result.freed, 0) << location.name;
    }
    EXPECT_TRUE(exists(home / "Documents/thesis.tex"));
    EXPECT_TRUE(exists(home / ".npm/notes"));

    // The home reached through a link (/home -> /var/home) and ~/.cache -> /var.
    TempDir root;
    // In this second case the home is given by a path through a link, and its .cache points above
    // the real home. Clearing the tool row must still free nothing.
    writeSized(root / "var/home/u/Documents/thesis.tex", 4096);
    ASSERT_EQ(::symlink((root / "var/home").c_str(), (root / "home").c_str()), 0);
    ASSERT_EQ(::symlink((root / "var").c_str(), (root / "var/home/u/.cache").c_str()), 0);
    auto tools = CacheCleaner::table(root / "home/u", {})[5];
    EXPECT_EQ(CacheCleaner::clear(tools, FakeOpenFiles()).freed, 0);
    EXPECT_TRUE(exists(root / "var/home/u/Documents/thesis.tex"));
}

TEST(CacheCleanerClear, EntriesThatCantBeRemovedAreKeptAndCountNothing) {
    // As an unprivileged user, a cache folder holding another user's locked folder.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir home;
    const std::string cache = home / ".npm/_cacache";
    writeSized(cache + "/theirs/blob", 4096);
    writeSized(cache + "/mine", 4096);
    const int64_t mine = allocatedOf(cache + "/mine");
    // The home must be searchable by the other user, who will own .npm, the cache folder and mine,
    // but not theirs.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    // Hands these three to user and group 65534. theirs and its blob stay root's.
    for (const auto& path : {home / ".npm", cache, cache + "/mine"}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // With mode 0755 on root's folder, the other user can list theirs but cannot remove the blob
    // inside it, so theirs can't be removed.
    ASSERT_EQ(::chmod((cache + "/theirs").c_str(), 0755), 0);

    const int answer = answerOfChild([&]() -> char {
        // The user is switched in the child only, so the test process stays root. The group is set
        // first, since after setuid the group could no longer be changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
        auto result = CacheCleaner::clear(CacheCleaner::table(home.path(), {})[0], FakeOpenFiles());
        // Becomes 1 only when just mine's blocks were freed and theirs is the single kept entry.
        return result.freed == mine && result.kept == std::vector<std::string>{cache + "/theirs"};
    });
    // An answer of 2 (the switch failed) or -1 (no answer) also fails here.
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(exists(cache + "/theirs/blob"));
    EXPECT_FALSE(exists(cache + "/mine"));
}

TEST(CacheCleanerClear, AnotherMountInsideACacheIsNeverEntered) {
    TempDir home;
    const std::string cache = home / ".cargo/registry/cache";
    writeSized(cache + "/plain", 4096);
    makeDirs(cache + "/mounted");
    // holder stays an ordinary folder; a mount will land on its inner folder.
    makeDirs(cache + "/holder/inner");

    const int answer = answerOfChild([&]() -> char {
        // 2: mounts are not possible here
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (cache + "/mounted").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount("tmpfs", (cache + "/holder/inner").c_str(), "tmpfs", 0, nullptr) != 0)
            return 2;
        // Written after mounting, so these files lie on the tmpfs mounts, not on the cache's own
        // file system.
        writeSized(cache + "/mounted/file", 4096);
        writeSized(cache + "/holder/inner/file", 4096);
        auto found = CacheCleaner::locations(home.path(), {});
        // The folder holding a mount adds nothing of what lies on it.
        const bool measuredOnlyThisMount = found.size() == 1 && found[0].size == allocatedOf(cache + "/plain");
        // Row 2 from the table, whose folder is this cache.
        auto result = CacheCleaner::clear(CacheCleaner::table(home.path(), {})[2], FakeOpenFiles());
        // Both mounted files survive and plain goes. The mounted folder must appear among the kept
        // entries, which are compared by value, so other kept entries are allowed.
        return measuredOnlyThisMount && exists(cache + "/mounted/file") && exists(cache + "/holder/inner/file") &&
               !exists(cache + "/plain") &&
               std::find(result.kept.begin(), result.kept.end(), cache + "/mounted") != result.kept.end();
    });
    // Only 2 means the environment can't mount. Any other wrong answer fails the test.
    if (answer == 2) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(answer, 1);
}

TEST(SpaceSizes, SumsSaturateAtTheTop) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    // add clamps at the int64 maximum instead of wrapping: max - 1 plus 5 gives max.
    EXPECT_EQ(SpaceSizes::add(max - 1, 5), max);
    EXPECT_EQ(SpaceSizes::add(max, max), max);
    EXPECT_EQ(SpaceSizes::add(40, 2), 42);
}

namespace {

// A Unix socket bound at `path`, listening while the object lives, as a program's would.
struct ListeningSocket {
    int fd = -1;
    explicit ListeningSocket(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path as long as sun_path or longer is refused. This leaves room for the terminating
        // zero that the zero-initialised address already holds.
        if (path.size() >= sizeof address.sun_path) return;
        std::copy(path.begin(), path.end(), address.sun_path);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return;
        // On failure the descriptor is closed and fd reset to -1, which the test reads as "no
        // socket here".
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~ListeningSocket() {
        if (fd >= 0) ::close(fd);
    }
};

bool isKind(const std::string& path, mode_t kind) {
    struct stat st {};
    // lstat judges a link as a link, not by its target. A missing path gives false.
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

// Clearing removes files, links and folders, never a socket, a FIFO or a device node: a
// folder holding a socket (listening or left behind) stays whole, one holding a FIFO loses
// everything else. What is measured first is what clearing frees.
TEST(CacheCleanerClear, SocketsFifosAndDevicesSurviveAndASocketsFolderStaysWhole) {
    TempDir home;
    const std::string cache = home / ".cache";
    writeSized(cache + "/at-spi/other", 4096);
    // Keeps listening until the test ends, so clearing meets a live socket.
    ListeningSocket bus(cache + "/at-spi/bus");
    if (bus.fd < 0) GTEST_SKIP() << "can't listen on a Unix socket here";
    writeSized(cache + "/app/run/state", 4096);
    {
        ListeningSocket stale(cache + "/app/run/sock");  // closed at once: only the name stays
    }
    writeSized(cache + "/pipes/deep/data", 4096);
    // A FIFO deep inside pipes. Its sibling data files are still cleared, but pipes itself must
    // stay.
    ASSERT_EQ(::mkfifo((cache + "/pipes/deep/fifo").c_str(), 0600), 0);
    writeSized(cache + "/pipes/plain", 4096);
    ASSERT_EQ(::mkfifo((cache + "/fifo").c_str(), 0600), 0);
    // Creating a device node needs root. Without it the device checks are skipped.
    const bool device = ::geteuid() == 0 && ::mknod((cache + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    writeSized(cache + "/old", 4096);
    // Only these three files are free of sockets, FIFOs and devices. Measuring and clearing must
    // both come to exactly this sum.
    const int64_t freeable =
        allocatedOf(cache + "/pipes/deep/data") + allocatedOf(cache + "/pipes/plain") + allocatedOf(cache + "/old");

    auto location = *find(CacheCleaner::locations(home.path(), {}), "App and tool caches");
    EXPECT_EQ(location.size, freeable);
    auto result = CacheCleaner::clear(location, FakeOpenFiles(std::vector<OpenFileUsage>{}));
    EXPECT_EQ(result.freed, freeable);
    // kept is sorted before comparing, since the order it is listed in is not fixed.
    std::sort(result.kept.begin(), result.kept.end());
    // app and at-spi hold a socket and pipes holds a FIFO. The bare fifo at the top level is kept
    // too.
    std::vector<std::string> kept = {cache + "/app", cache + "/at-spi", cache + "/fifo", cache + "/pipes"};
    if (device) kept.push_back(cache + "/null");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(result.kept, kept);

    EXPECT_TRUE(isKind(cache + "/at-spi/bus", S_IFSOCK));
    EXPECT_TRUE(exists(cache + "/at-spi/other"));
    EXPECT_TRUE(isKind(cache + "/app/run/sock", S_IFSOCK));
    EXPECT_TRUE(exists(cache + "/app/run/state"));
    EXPECT_TRUE(isKind(cache + "/pipes/deep/fifo", S_IFIFO));
    EXPECT_FALSE(exists(cache + "/pipes/deep/data"));
    EXPECT_FALSE(exists(cache + "/pipes/plain"));
    EXPECT_TRUE(isKind(cache + "/fifo", S_IFIFO));
    if (device) {
        EXPECT_TRUE(isKind(cache + "/null", S_IFCHR));
    }
    EXPECT_FALSE(exists(cache + "/old"));

    // The listening socket still answers.
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = cache + "/at-spi/bus";
    std::copy(path.begin(), path.end(), address.sun_path);
    // A successful connect shows that the bound name still exists and that the socket still
    // listens.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(client);
}
