/*
 * Exercises ProcessOpenFileChecker, which lists the processes holding something inside a given
 * folder or file, against the live process table and against a fixture procfs laid out in a temp
 * folder. The live tests use the test process itself or a forked Holder child, which opens a
 * descriptor, maps a file and changes directory before signalling over a pipe. The fixture tests
 * write comm, stat, fd, cwd, exe and maps entries, so the order, names and filters of the results
 * can be pinned exactly. AppOwner's walk up the parent chain and ProcFS's stat and maps parsers
 * are checked on the same fixtures and on literal lines.
 */
#include "foundation/OpenFileChecking.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/FileLease.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::platform::ProcFS;

namespace {

// Keeps usages in the order the checker reported them, so comparing against an expected vector
// also pins order and repeats for one pid.
std::vector<std::string> pathsOf(const std::vector<OpenFileUsage>& usages, int32_t pid) {
    std::vector<std::string> paths;
    for (const auto& u : usages) {
        if (u.pid == pid) paths.push_back(u.path);
    }
    return paths;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Closes at scope end, so the descriptor stays open through every checker call in the test; a
// negative fd from a failed open is left alone so the following ASSERT can report it.
struct FD {
    int fd;
    ~FD() {
        if (fd >= 0) ::close(fd);
    }
};

// A child process that sits in `cwd`, holds `open` on a descriptor and `mapped` only as a
// memory mapping, until it is released.
class Holder {
public:
    // Two pipes order the handshake: the child writes one byte on ready only after chdir, open and
    // mmap succeed, then blocks reading go. Each setup failure exits with its own status (2 chdir,
    // 3 open, 4 mapping) before ready is written; its write end then closes, and the parent's read
    // returns 0, so ok() is false.
    Holder(const std::string& cwd, const std::string& open, const std::string& mapped) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (::chdir(cwd.c_str()) != 0) ::_exit(2);
            // An empty path means hold nothing; held is never closed, so the file stays open until
            // the child exits.
            int held = open.empty() ? -1 : ::open(open.c_str(), O_RDONLY);
            if (!open.empty() && held < 0) ::_exit(3);
            if (!mapped.empty()) {
                int fd = ::open(mapped.c_str(), O_RDONLY);
                // The descriptor is closed right after mmap, so the child reaches this file only
                // through the mapping.
                if (fd < 0 || ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) ::_exit(4);
                ::close(fd);
            }
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(5);
            // Returns only when the parent closes go[1], so the child keeps its descriptor,
            // mapping and working directory until the Holder is destroyed.
            ssize_t ignored = ::read(go[0], &c, 1);
            (void)ignored;
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        release_ = go[1];
        char c = 0;
        // Exactly one byte means the child finished its setup; an early exit gives end of file
        // instead.
        ok_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    // Closing release_ wakes the child's blocking read; waitpid reaps it before the test's
    // TempDir, declared earlier, is destroyed.
    ~Holder() {
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ok_ = false;
};

}  // namespace

// Every spelling of the folder must match: none, one or two trailing slashes, each ancestor up to
// "/", and the file itself. docs/ab starts with the bytes of docs/a, and docs/a/report starts the
// file's name, yet neither matches, so only whole components count.
TEST(OpenFileCheckingTest, OwnOpenFileIsSeenUnderEachAncestorButNotASiblingPrefix) {
    test::TempDir dir;
    auto file = test::writeFile(dir / "docs/a/report.txt", "x");
    test::writeFile(dir / "docs/ab/other.txt", "y");
    FD held{::open(file.c_str(), O_RDONLY)};
    ASSERT_GE(held.fd, 0);

    ProcessOpenFileChecker checker;
    const int32_t me = ::getpid();
    for (const std::string& folder : {dir / "docs/a", dir / "docs/a/", dir / "docs/a//", dir / "docs", dir.path(),
                                     std::string("/"), file}) {
        auto usages = checker.usage(folder);
        EXPECT_TRUE(contains(pathsOf(usages, me), file)) << folder;
    }
    EXPECT_FALSE(contains(pathsOf(checker.usage(dir / "docs/ab"), me), file));
    EXPECT_FALSE(contains(pathsOf(checker.usage(dir / "docs/a/report"), me), file));

    auto usages = checker.usage(dir / "docs/a");
    auto mine = std::find_if(usages.begin(), usages.end(), [&](const auto& u) { return u.pid == me; });
    ASSERT_NE(mine, usages.end());
    // The reported name must equal ProcFS's short name for this pid, or be empty when that lookup
    // gives nothing.
    EXPECT_EQ(mine->processName, ProcFS().shortName(me).value_or(""));
}

// The test process holds a directory descriptor inside tree and a descriptor to a file unlinked
// from it, yet no usage under tree may name it.
TEST(OpenFileCheckingTest, OwnFoldersUnlinkedFilesAndTheRootFolderAsWorkingDirectoryAreNotUses) {
    test::TempDir dir;
    test::makeDirs(dir / "tree/sub");
    auto gone = test::writeFile(dir / "tree/gone.txt", "x");
    FD folderFD{::open((dir / "tree/sub").c_str(), O_RDONLY | O_DIRECTORY)};
    FD goneFD{::open(gone.c_str(), O_RDONLY)};
    // The unlink comes after the open, so goneFD refers to a file that no longer has a name under
    // tree.
    ASSERT_EQ(::unlink(gone.c_str()), 0);

    ProcessOpenFileChecker checker;
    EXPECT_TRUE(pathsOf(checker.usage(dir / "tree"), ::getpid()).empty());

    // With empty open and mapped paths the child only changes directory, so "/" as its working
    // directory is the one thing it could be reported for.
    Holder atRoot("/", "", "");
    ASSERT_TRUE(atRoot.ok());
    EXPECT_FALSE(contains(pathsOf(checker.usage("/"), atRoot.pid()), "/"));
}

// For one child the expected order is the descriptor, then the mapping, then the working
// directory; asking about work/lib leaves only the mapped file, since the descriptor and cwd lie
// outside lib.
TEST(OpenFileCheckingTest, ChildProcessHoldingADescriptorAMappingAndItsWorkingDirectory) {
    test::TempDir dir;
    auto open = test::writeFile(dir / "work/open.dat", "open");
    auto mapped = test::writeFile(dir / "work/lib/mapped.so", "mapped");
    Holder child(dir / "work", open, mapped);
    ASSERT_TRUE(child.ok());

    ProcessOpenFileChecker checker;
    std::vector<std::string> expected{open, mapped, dir / "work"};
    EXPECT_EQ(pathsOf(checker.usage(dir / "work"), child.pid()), expected);
    EXPECT_EQ(pathsOf(checker.usage(dir / "work/"), child.pid()), expected);
    EXPECT_EQ(pathsOf(checker.usage(dir / "work/lib"), child.pid()), std::vector<std::string>{mapped});
    EXPECT_TRUE(pathsOf(checker.usage(dir / "elsewhere"), child.pid()).empty());
}

// A file asked about by itself: the kernel's count answers for a file that nothing holds,
// and the process table still names whoever holds one, by descriptor or mapping alone.
TEST(OpenFileCheckingTest, AFileAskedAboutByItselfIsFoundWhoeverHoldsIt) {
    test::TempDir dir;
    auto open = test::writeFile(dir / "open.dat", "open");
    auto mapped = test::writeFile(dir / "mapped.so", "mapped");
    auto free = test::writeFile(dir / "free.txt", "free");
    // isHeldOpen gives a definite false for a regular file nobody holds, and nullopt when it can't
    // answer: a directory or a missing path.
    EXPECT_EQ(platform::FileLease::isHeldOpen(free), std::optional<bool>(false));
    EXPECT_EQ(platform::FileLease::isHeldOpen(dir.path()), std::nullopt);  // not a regular file
    EXPECT_EQ(platform::FileLease::isHeldOpen(dir / "missing"), std::nullopt);

    ProcessOpenFileChecker checker;
    {
        Holder child(dir.path(), open, mapped);
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(pathsOf(checker.usage(open), child.pid()), std::vector<std::string>{open});
        EXPECT_EQ(pathsOf(checker.usage(mapped), child.pid()), std::vector<std::string>{mapped});
        // The result is empty for every pid, not only for the child.
        EXPECT_TRUE(checker.usage(free).empty());
        EXPECT_EQ(platform::FileLease::isHeldOpen(open), std::optional<bool>(true));
    }
    // Once the Holder's scope has ended, the test opens free itself, so the same query must now
    // name this process.
    FD mine{::open(free.c_str(), O_RDONLY)};
    ASSERT_GE(mine.fd, 0);
    EXPECT_EQ(pathsOf(checker.usage(free), ::getpid()), std::vector<std::string>{free});
}

// A fixture process table: links and files laid out as procfs shows them.
class FixtureProc : public ::testing::Test {
protected:
    // Writes what is read for one pid: an empty fd folder, comm with a trailing newline, and a
    // stat line whose fourth field is the parent pid. exe is linked only when given, so an empty
    // exe leaves the process without an exe link.
    void process(int pid, int parent, const std::string& comm, const std::string& exe) {
        const std::string base = proc() + "/" + std::to_string(pid);
        test::makeDirs(base + "/fd");
        test::writeFile(base + "/comm", comm + "\n");
        test::writeFile(base + "/stat", std::to_string(pid) + " (" + comm + ") S " + std::to_string(parent) +
                                            " 1 1 0 -1 4194560 0 0\n");
        if (!exe.empty()) {
            ASSERT_EQ(::symlink(exe.c_str(), (base + "/exe").c_str()), 0);
        }
    }
    // A descriptor is a symlink named by its number, as procfs shows it; the target need not
    // exist, which is how a socket and a missing file are faked.
    void fd(int pid, int n, const std::string& target) {
        auto link = proc() + "/" + std::to_string(pid) + "/fd/" + std::to_string(n);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }
    void cwd(int pid, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), (proc() + "/" + std::to_string(pid) + "/cwd").c_str()), 0);
    }
    // The device and inode come from stat of the real file, so the line agrees with the file on
    // disk. A path that can't be stat'ed gives an anonymous line with device 00:00, inode 0 and no
    // path. The spaces after the inode follow the padding procfs puts before a path.
    std::string mapsLine(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "7f0000000000-7f0000001000 r--p 00000000 00:00 0 \n";
        char line[256];
        std::snprintf(line, sizeof line, "7f0000000000-7f0000001000 r--p 00000000 %02x:%02x %lu                      ",
                      major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
        return line + path + "\n";
    }
    // proc and tree are siblings in one TempDir; the checker is pointed at this proc, not the
    // system's.
    std::string proc() const { return dir.path() + "/proc"; }
    std::string tree() const { return dir.path() + "/tree"; }

    test::TempDir dir;
};

// For pid 42, descriptors come by number: 2, 3, 5, then 10. That is neither creation order nor
// text order, where 10 would sort before 2. Socket 4 and missing 6 give nothing. The maps add tool
// and lib once each: the second lib line, the mapping of a.txt, the stack and the deleted memfd
// add nothing. The cwd comes last.
TEST_F(FixtureProc, OrderNamesAndFiltersFollowTheProcessTable) {
    auto a = test::writeFile(tree() + "/a.txt", "a");
    auto b = test::writeFile(tree() + "/b.txt", "b");
    auto lib = test::writeFile(tree() + "/lib.so", "l");
    auto tool = test::writeFile(tree() + "/bin/tool", "t");
    test::makeDirs(tree() + "/folder");
    // Neither self nor the non-numeric uptime file may yield a usage: the expected lists hold none
    // from them.
    test::makeDirs(proc() + "/self");
    test::writeFile(proc() + "/uptime", "1 1\n");

    process(42, 1, "tool", tool);
    fd(42, 10, b);
    fd(42, 2, a);
    fd(42, 3, a);  // the same file twice stays twice
    fd(42, 4, "socket:[1234]");
    fd(42, 5, tree() + "/folder");  // a folder held open counts: files can be made through it
    fd(42, 6, tree() + "/missing");
    cwd(42, tree() + "/folder");
    test::writeFile(proc() + "/42/maps", mapsLine(tool) + mapsLine(lib) + mapsLine(lib) + mapsLine(a) +
                                             "7ffd0000-7ffd1000 rw-p 00000000 00:00 0                          [stack]\n" +
                                             "7ffe0000-7ffe1000 rw-s 00000000 00:01 99    /memfd:x (deleted)\n");
    process(7, 1, "bystander", "/usr/bin/bystander");
    cwd(7, "/");
    process(300, 1, "other", "");
    // There is no slash before x, so this is the sibling folder treex: it must not match tree/,
    // but it does match "/".
    cwd(300, tree() + "x");  // shares a prefix only

    ProcessOpenFileChecker checker(proc());
    auto usages = checker.usage(tree() + "/");
    std::vector<OpenFileUsage> expected{
        {a, 42, "tool"},    {a, 42, "tool"},   {tree() + "/folder", 42, "tool"}, {b, 42, "tool"},
        {tool, 42, "tool"}, {lib, 42, "tool"}, {tree() + "/folder", 42, "tool"},
    };
    EXPECT_EQ(usages, expected);
    auto everything = checker.usage("/");
    // Asking about "/" adds exactly one usage, pid 300's cwd; pid 7 contributes nothing.
    EXPECT_EQ(everything.size(), expected.size() + 1);
    EXPECT_EQ(pathsOf(everything, 300), std::vector<std::string>{tree() + "x"});
    EXPECT_TRUE(pathsOf(everything, 7).empty());  // "/" as a working directory never counts
    EXPECT_EQ(pathsOf(checker.usage(tree() + "/folder"), 42),
              (std::vector<std::string>{tree() + "/folder", tree() + "/folder"}));
    // Nothing held lies inside a path below the regular file tool, so the result is empty.
    EXPECT_TRUE(checker.usage(tree() + "/bin/tool/x").empty());
}

// AppOwner::name walks from a pid up through its parents looking for an executable inside a ".app"
// folder, and reports that folder's name without the suffix.
TEST_F(FixtureProc, AppOwnerWalksUpToEightProcesses) {
    process(1, 0, "init", "/sbin/init");
    // This path holds two .app folders, and the expected name is the outer one, Photo Studio.
    process(200, 1, "Photo Studio", "/opt/Photo Studio.app/lib/Tools.app/bin/studio");
    process(201, 200, "helper", "/usr/libexec/helper");
    process(202, 201, "worker", "/usr/bin/worker");
    // A chain of nine processes without an app: the app at the top is out of reach.
    process(300, 1, "top", "/opt/Far.app/far");
    // Pids 301 to 308 each have the previous pid as parent, so 308 reaches 300 only as the ninth
    // process of its walk.
    for (int pid = 301; pid <= 308; ++pid) process(pid, pid - 1, "step", "/usr/bin/step");
    process(400, 400, "self-parent", "/usr/bin/loop");
    process(500, 1, "gone", "");

    ProcFS proc(this->proc());
    EXPECT_EQ(AppOwner::name(200, proc), "Photo Studio");
    EXPECT_EQ(AppOwner::name(202, proc), "Photo Studio");
    // From 307 the walk visits 307 down to 300: eight processes, the last of which runs inside
    // Far.app.
    EXPECT_EQ(AppOwner::name(307, proc), "Far");
    // From 308, pid 300 would be the ninth process, one past the limit.
    EXPECT_EQ(AppOwner::name(308, proc), std::nullopt);
    // A process listed as its own parent must end with no name; the test would not finish if the
    // walk looped.
    EXPECT_EQ(AppOwner::name(400, proc), std::nullopt);
    EXPECT_EQ(AppOwner::name(500, proc), std::nullopt);
    EXPECT_EQ(AppOwner::name(1, proc), std::nullopt);
    EXPECT_EQ(AppOwner::name(999, proc), std::nullopt);

    // A named process in use reports its app; an unnamed one its short name.
    auto file = test::writeFile(tree() + "/held", "h");
    fd(202, 3, file);
    fd(500, 3, file);
    ProcessOpenFileChecker checker(this->proc());
    // 202 is reported by the app name found through its grandparent 200; 500 has no exe link and
    // is reported by its comm.
    std::vector<OpenFileUsage> expected{{file, 202, "Photo Studio"}, {file, 500, "gone"}};
    EXPECT_EQ(checker.usage(tree()), expected);
}

TEST(ProcFSTest, ParsesStatAndMapsLines) {
    // The parent is read after the last ')', so the comm "a) (b) c", with its spaces and
    // parentheses, can't shift the fields. A newline also separates fields. A line that ends
    // before the parent field, or has no parentheses, gives nullopt.
    EXPECT_EQ(ProcFS::parseParentID("1234 (a) (b) c) S 77 1234 1234 0 -1"), 77);
    EXPECT_EQ(ProcFS::parseParentID("5 (x)\nR 0 0"), 0);
    EXPECT_EQ(ProcFS::parseParentID("5 (x) S"), std::nullopt);
    EXPECT_EQ(ProcFS::parseParentID("garbage"), std::nullopt);

    // The path is everything after the inode and its padding, inner spaces kept; the device field
    // is hex, so "fd" gives 0xfd.
    auto m = ProcFS::parseMapsLine("7f12-7f13 r-xp 00001000 fd:01 393245                     /usr/lib/my lib.so");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path, "/usr/lib/my lib.so");
    EXPECT_EQ(m->deviceMajor, 0xfdu);
    EXPECT_EQ(m->inode, 393245u);
    // Lines naming no real file give no entry: no path, a bracketed pseudo-name, a path marked
    // (deleted), or a line cut off before the device field.
    EXPECT_FALSE(ProcFS::parseMapsLine("7f12-7f13 rw-p 00000000 00:00 0 "));
    EXPECT_FALSE(ProcFS::parseMapsLine("7f12-7f13 rw-p 00000000 00:00 0                  [heap]"));
    EXPECT_FALSE(ProcFS::parseMapsLine("7f12-7f13 rw-s 00000000 00:01 8  /dev/shm/x (deleted)"));
    EXPECT_FALSE(ProcFS::parseMapsLine("7f12-7f13 r-xp"));
}
