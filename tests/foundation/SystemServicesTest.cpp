// The instance lock, machine identity, sleep assertion, volume space and access probe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/HomeAccess.h"
#include "foundation/InstanceLock.h"
#include "foundation/MachineIdentity.h"
#include "foundation/SleepAssertion.h"
#include "foundation/VolumeSpace.h"
#include "support/AsUser.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

// Runs `body` in a forked child and returns its exit status (-1 when it died).
int inChild(const std::function<int()>& body) {
    // The child leaves through _exit with the body's result, so it skips atexit handlers and stdio
    // flushing and never runs the parent's copy of the test teardown.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the low 8 bits of the body's return come back, so bodies here return small codes such
    // as 0, 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(InstanceLockTest, OneHolderAtATimeAcrossProcessesAndReleasedOnExit) {
    test::TempDir dir;
    // Two folder levels under the temporary folder don't exist yet, so the first acquire has to
    // create them before it can make the lock file.
    const std::string path = dir / "support/deeper/keldwick.lock";
    {
        auto lock = InstanceLock::acquire(path);
        ASSERT_TRUE(lock);  // the missing folders were made
        // A second acquire in the same process is refused while the first lock object is alive, so
        // the lock is not re-entrant.
        EXPECT_FALSE(InstanceLock::acquire(path));
        // The child answers 1 if it got the lock, so expecting 0 means another process is kept out
        // while this one holds it.
        EXPECT_EQ(inChild([&] { return InstanceLock::acquire(path) ? 1 : 0; }), 0);
    }
    // The codes are inverted here: 0 means the child got the lock, which shows that leaving the
    // scope above released it.
    EXPECT_EQ(inChild([&] { return InstanceLock::acquire(path) ? 0 : 1; }), 0);

    // A holder that exits without releasing frees the lock all the same.
    int ready[2], go[2];
    // The ready pipe lets the holder report that it has the lock; the go pipe keeps the holder
    // alive until the parent closes its write end.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t holder = ::fork();
    // The child closes its copy of go's write end so that, once the parent closes its own, the
    // child's read sees end of file instead of blocking forever.
    if (holder == 0) {
        ::close(go[1]);
        // release() gives up ownership without destroying the lock object, so no destructor
        // unlocks and only the process's exit can free the lock.
        auto* leaked = InstanceLock::acquire(path).release();
        char c = leaked ? 1 : 0;
        // A read that returns 0 at end of file counts as the signal to go; any failed pipe call
        // ends the child with 2.
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) < 0) ::_exit(2);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the holder has tried to lock, so the checks below don't race its acquire.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    EXPECT_FALSE(InstanceLock::acquire(path));
    ::close(go[1]);
    ::waitpid(holder, nullptr, 0);
    // Nothing unlocked explicitly, yet once the holder has exited and been reaped the lock can be
    // taken again.
    EXPECT_TRUE(InstanceLock::acquire(path));
    for (int fd : {ready[0], ready[1], go[0]}) ::close(fd);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The lock file is left in place but empty, so the lock keeps no content in it.
    EXPECT_EQ(st.st_size, 0);
    test::writeFile(dir / "plain", "");
    // A plain file stands where a folder is needed, so the folders can't be made and acquire gives
    // back nothing.
    EXPECT_FALSE(InstanceLock::acquire(dir / "plain/keldwick.lock"));
}

TEST(MachineIdentityTest, IdIsDerivedForThisAppFromTheMachineID) {
    // The value sd_id128_get_machine_app_specific gives for this app and machine id.
    EXPECT_EQ(MachineIdentity::appSpecificID("3d1219c7c4c5404aaa1f6d2a48adfda4\n"),
              "5D77F4C8-E038-4359-9511-7A0F941D8EE6");
    // Upper-case hex without a trailing newline gives the same id as the lower-case line, so case
    // and the newline don't count.
    EXPECT_EQ(MachineIdentity::appSpecificID("3D1219C7C4C5404AAA1F6D2A48ADFDA4"),
              "5D77F4C8-E038-4359-9511-7A0F941D8EE6");
    // Rejected inputs: the uninitialized marker, all zeros, 31 hex digits instead of 32, a non-hex
    // last character, and empty text.
    for (const char* bad : {"uninitialized\n", "00000000000000000000000000000000\n", "3d1219c7c4c5404aaa1f6d2a48adfda",
                            "3d1219c7c4c5404aaa1f6d2a48adfdaz", ""})
        EXPECT_EQ(MachineIdentity::appSpecificID(bad), std::nullopt) << bad;

    test::TempDir dir;
    // The sources list the candidate machine-id files in order and then the support folder; the
    // missing first file is skipped and the second one is used.
    MachineIdentity::Sources sources{{dir / "missing", test::writeFile(dir / "machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n")},
                                     dir / "support"};
    EXPECT_EQ(MachineIdentity::resolve(sources), "5D77F4C8-E038-4359-9511-7A0F941D8EE6");
    struct stat st {};
    // The support folder was never created, because a readable system id means no random id has to
    // be stored.
    EXPECT_NE(::lstat((dir / "support").c_str(), &st), 0);  // nothing kept when the system has an id
}

TEST(MachineIdentityTest, WithoutAMachineIDARandomIDIsKeptInTheSupportFolder) {
    test::TempDir dir;
    // The only candidate holds the uninitialized marker, so no system id can be derived and a
    // random one has to be made.
    MachineIdentity::Sources sources{{test::writeFile(dir / "machine-id", "uninitialized\n")}, dir / "support"};
    const std::string first = MachineIdentity::resolve(sources);
    // 36 characters matches the derived ids' shape: 32 hex digits plus four hyphens in 8-4-4-4-12
    // groups.
    ASSERT_EQ(first.size(), 36u);
    // The new id is stored with a trailing newline in the support folder's machine-id file.
    EXPECT_EQ(test::readFile(dir / "support/machine-id"), first + "\n");
    // The second call reads the stored id back instead of making a new one.
    EXPECT_EQ(MachineIdentity::resolve(sources), first);

    // Another process agrees.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_EQ(inChild([&] {
                  std::string id = MachineIdentity::resolve(sources);
                  // The child succeeds only if all 36 characters of its id went into the pipe in
                  // one write.
                  return ::write(pipe[1], id.data(), id.size()) == 36 ? 0 : 1;
              }),
              0);
    char buffer[64] = {};
    // The buffer was zeroed and holds more than 36 bytes, so the string built from it ends right
    // after the id.
    ASSERT_EQ(::read(pipe[0], buffer, sizeof buffer), 36);
    EXPECT_EQ(std::string(buffer), first);
    ::close(pipe[0]);
    ::close(pipe[1]);

    // A damaged file is replaced; a support folder that can't be made gives the fixed fallback.
    test::writeFile(dir / "support/machine-id", "not an id");
    // The stored file no longer holds a valid id, so resolve makes a new random id, stores it, and
    // returns it on the following call too.
    const std::string second = MachineIdentity::resolve(sources);
    EXPECT_NE(second, first);
    EXPECT_EQ(MachineIdentity::resolve(sources), second);
    test::writeFile(dir / "blocked", "");
    // A plain file blocks the support folder, and there is no candidate file either, so the fixed
    // fallback text comes back.
    EXPECT_EQ(MachineIdentity::resolve({{}, dir / "blocked/support"}), "unknown-mac");
    // An empty support path with no candidates also ends at the fallback.
    EXPECT_EQ(MachineIdentity::resolve({{}, ""}), "unknown-mac");
}

TEST(MachineIdentityTest, CurrentIsStableAcrossCallsAndProcesses) {
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);  // never the real support folder
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_EQ(inChild([&] {
                  // current() gives a reference to a value kept for the process, so the child
                  // computes its own and sends it back.
                  const std::string& id = MachineIdentity::current();
                  return ::write(pipe[1], id.data(), id.size()) > 0 ? 0 : 1;
              }),
              0);
    char buffer[64] = {};
    ASSERT_GT(::read(pipe[0], buffer, sizeof buffer), 0);
    const std::string& id = MachineIdentity::current();
    EXPECT_EQ(id, std::string(buffer));
    // The same address across calls shows that one stored string is returned rather than a new one
    // each time.
    EXPECT_EQ(&MachineIdentity::current(), &id);
    // The last 11 characters are a space, an opening parenthesis, the id's first 8 characters and
    // a closing parenthesis.
    EXPECT_EQ(MachineIdentity::folderName().substr(MachineIdentity::folderName().size() - 11), " (" + id.substr(0, 8) + ")");
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(MachineIdentityTest, FolderNameFromTheComputerName) {
    // Surrounding whitespace is trimmed, each slash and colon becomes a hyphen, apostrophes and
    // inner spaces stay, and the id is cut to its first 8 characters.
    EXPECT_EQ(MachineIdentity::makeFolderName(" \tAnn's/Lap:top Pro\n", "1A2B3C4D-0000"), "Ann's-Lap-top Pro (1A2B3C4D)");
    // Each slash or colon is replaced on its own; runs of them are not collapsed.
    EXPECT_EQ(MachineIdentity::makeFolderName("a//b::c", "12345678"), "a--b--c (12345678)");
    EXPECT_EQ(MachineIdentity::makeFolderName("   \n", "12345678"), "Computer (12345678)");
    // With no computer name the fallback word is used, and the fallback id cut to 8 characters
    // leaves "unknown-".
    EXPECT_EQ(MachineIdentity::makeFolderName(std::nullopt, "unknown-mac"), "Computer (unknown-)");
    // An id shorter than 8 characters is used whole.
    EXPECT_EQ(MachineIdentity::makeFolderName("Studio", "abc"), "Studio (abc)");
    // 0xFF can never appear in valid UTF-8, so a name containing it is replaced by the fallback
    // word.
    EXPECT_EQ(MachineIdentity::makeFolderName("Bad\xFFName", "12345678"), "Computer (12345678)");

    // In a double-quoted value, escaped quotes are unescaped; other keys in the text are ignored.
    EXPECT_EQ(MachineIdentity::prettyHostname("PRETTY_HOSTNAME=\"Ann's \\\"Studio\\\"\"\nCHASSIS=laptop\n"),
              "Ann's \"Studio\"");
    // Comment lines are skipped, single quotes are accepted, and the colon stays, because only the
    // folder name is sanitized.
    EXPECT_EQ(MachineIdentity::prettyHostname("# comment\nPRETTY_HOSTNAME='Lab: 3'\n"), "Lab: 3");
    // An unquoted value ends at the '#', and the space before it is kept.
    EXPECT_EQ(MachineIdentity::prettyHostname("PRETTY_HOSTNAME=Plain # note\n"), "Plain ");
    // A value that is empty once its quotes are removed counts as no name.
    EXPECT_EQ(MachineIdentity::prettyHostname("PRETTY_HOSTNAME=\"\"\n"), std::nullopt);
    EXPECT_EQ(MachineIdentity::prettyHostname("HOSTNAME=x\n"), std::nullopt);
    // The test expects some name on whatever host it runs on.
    EXPECT_TRUE(MachineIdentity::computerName().has_value());
}

TEST(SleepAssertionTest, HoldsTheInhibitorUntilReleasedAndNeverFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string asked;
    {
        // The injected opener receives the reason text and returns the pipe's write end as the
        // descriptor to hold.
        SleepAssertion assertion("Keldwick is moving files to your drive", [&](const std::string& reason) {
            asked = reason;
            return ends[1];
        });
        EXPECT_TRUE(assertion.active());
        EXPECT_EQ(assertion.descriptor(), ends[1]);
    }
    EXPECT_EQ(asked, "Keldwick is moving files to your drive");
    char c;
    // The test never closed the write end itself, so end of file here means the assertion's
    // destructor closed the descriptor it held.
    EXPECT_EQ(::read(ends[0], &c, 1), 0);  // the held end was closed
    ::close(ends[0]);

    // A negative descriptor from the opener leaves the assertion inactive without throwing.
    EXPECT_FALSE(SleepAssertion("x", [](const std::string&) { return -1; }).active());
    EXPECT_FALSE(SleepAssertion("x", nullptr).active());

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/keldwick-test-bus", 1);
    // The default opener goes to the system bus; with the bus address pointing at a socket that
    // doesn't exist, the assertion stays inactive rather than failing.
    SleepAssertion noBus("Keldwick is working on your files");
    EXPECT_FALSE(noBus.active());
}

TEST(VolumeSpaceTest, AMissingPathReportsTheVolumeOfItsNearestAncestor) {
    test::TempDir dir;
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &volume), 0);
    // Total bytes are counted as statvfs defines them: f_blocks times the fragment size f_frsize.
    const auto total = static_cast<int64_t>(volume.f_blocks * volume.f_frsize);
    // Three missing levels are walked up to the temporary folder, the nearest ancestor that
    // exists, and a trailing slash changes nothing.
    EXPECT_EQ(VolumeSpace::totalBytes(dir / "not/yet/there"), total);
    EXPECT_EQ(VolumeSpace::totalBytes(dir / "not/yet/there/"), total);
    auto available = VolumeSpace::availableBytes(dir / "not/yet/there");
    ASSERT_TRUE(available);
    EXPECT_LE(*available, total);

    // procfs reports no blocks: the walk stops there, not at "/".
    EXPECT_EQ(VolumeSpace::totalBytes("/proc/no/such/entry"), 0);
    // Walking up from a missing top-level folder reaches "/", which reports a nonzero size.
    EXPECT_GT(VolumeSpace::totalBytes("/no-such-top-level-folder/x").value_or(0), 0);

    // Empty and relative paths give no answer rather than being resolved against the working
    // folder.
    for (const char* bad : {"", "relative/path", "relative"}) {
        EXPECT_EQ(VolumeSpace::availableBytes(bad), std::nullopt) << bad;
        EXPECT_EQ(VolumeSpace::totalBytes(bad), std::nullopt) << bad;
    }
}

// The sandbox and its own name come from what each sandbox sets; an empty name tells
// nothing, and a Flatpak's id wins over a Snap's leftovers.
TEST(HomeAccessTest, TheSandboxIsToldByItsEnvironment) {
    using Kind = HomeAccess::Sandbox::Kind;
    struct Case {
        std::map<std::string, std::string> environment;
        HomeAccess::Sandbox expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"FLATPAK_ID", "com.orvandel.Keldwick"}}, {Kind::flatpak, "com.orvandel.Keldwick"}},
        {{{"FLATPAK_ID", ""}}, {}},
        {{{"SNAP_INSTANCE_NAME", "keldwick_beta"}, {"SNAP_NAME", "keldwick"}}, {Kind::snap, "keldwick_beta"}},
        {{{"SNAP_NAME", "keldwick"}}, {Kind::snap, "keldwick"}},
        {{{"SNAP_INSTANCE_NAME", ""}, {"SNAP_NAME", ""}}, {}},
        {{{"FLATPAK_ID", "org.example.App"}, {"SNAP_NAME", "keldwick"}}, {Kind::flatpak, "org.example.App"}},
    };
    for (const Case& c : cases) {
        // The lookup stands in for the environment: an absent name gives nullopt, which is kept
        // apart from a name set to an empty value.
        const auto sandbox = HomeAccess::sandboxFrom([&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        });
        // The count of variables printed on failure tells the cases apart.
        EXPECT_EQ(sandbox, c.expected) << c.environment.size();
    }
}

TEST(HomeAccessTest, ProbesTheHomesStandardFolders) {
    const std::string userDirs =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
        "XDG_DOCUMENTS_DIR=\"/home/ann/Dokumente\"\n"
        "XDG_MUSIC_DIR=\"/elsewhere/Musik\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Bilder \\\"neu\\\"\"\n";
    // Folders from the file that lie inside the home come first, in file order and with escaped
    // quotes undone; the home itself and the folder outside it are dropped; the three English
    // defaults follow.
    const std::vector<std::string> expected{"/home/ann/Schreibtisch", "/home/ann/Dokumente", "/home/ann/Bilder \"neu\"",
                                            "/home/ann/Desktop", "/home/ann/Documents", "/home/ann/Downloads"};
    EXPECT_EQ(HomeAccess::probePaths("/home/ann", userDirs), expected);
    // A trailing slash on the home gives the same list.
    EXPECT_EQ(HomeAccess::probePaths("/home/ann/", userDirs), expected);
    EXPECT_EQ(HomeAccess::probePaths("/home/ann", ""),
              (std::vector<std::string>{"/home/ann/Desktop", "/home/ann/Documents", "/home/ann/Downloads"}));

    test::TempDir home;
    test::makeDirs(home / "Documents");
    const auto granted = [](const std::vector<std::string>& managed, const std::vector<std::string>& standard,
                            bool confined = false) { return HomeAccess::read(managed, standard, confined).granted; };
    // The overload that takes the home probes its standard folders; here only Documents exists.
    EXPECT_TRUE(HomeAccess::read(home.path(), {}).granted);
    EXPECT_TRUE(HomeAccess::read(home.path() + "/", {home / "Documents"}).granted);
    // Folders that don't exist keep nothing out: a home without them is granted.
    EXPECT_TRUE(granted({home / "gone"}, {home / "a", home / "b"}));
    // With no folders named at all, access counts as granted.
    EXPECT_TRUE(granted({}, {}));
    // In a sandbox a folder it doesn't share looks missing: finding none is no access there.
    EXPECT_FALSE(granted({}, {home / "a", home / "b"}, true));
    // In a sandbox, one standard folder that can be seen is enough.
    EXPECT_TRUE(granted({}, {home / "a", home / "Documents"}, true));
    // An existing managed folder is enough in a sandbox even when no standard folder is seen.
    EXPECT_TRUE(granted({home / "Documents"}, {home / "a"}, true));
    test::TempDir bare;
    EXPECT_TRUE(HomeAccess::read(bare.path(), {}).granted);

    // Refusals can only be produced by a process that can switch to another user, so without root
    // the rest is skipped.
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to test refused access";
    // The home is opened to other users so that each subfolder's own mode decides.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    // Denied: its own mode keeps others out. Hidden/Inside: its mode lets anyone in, but the
    // folder above can't be searched, as a confinement's refusal looks.
    test::makeDirs(home / "Denied");
    test::makeDirs(home / "Hidden/Inside");
    ASSERT_EQ(::chmod((home / "Denied").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((home / "Hidden").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((home / "Hidden/Inside").c_str(), 0755), 0);
    const std::string open = home / "Documents", denied = home / "Denied", missing = home / "Missing",
                      confined = home / "Hidden/Inside";
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // Each case as nobody: granted, the folder to show ("" for none), and how many were named.
    struct Case {
        const char* name;
        std::vector<std::string> managed, standard;
        bool granted;
        std::string shown;
        // How many folders the reading lists as refused by their own mode.
        size_t refusedByMode;
    };
    const Case cases[] = {
        {"open and missing", {}, {missing, open}, true, "", 0},
        {"a standard folder refused by its mode is named, not blocking", {}, {open, denied}, true, denied, 1},
        {"the same folder managed blocks", {denied}, {open, denied}, false, denied, 0},
        {"a refusal its mode doesn't explain blocks", {}, {denied, confined, open}, false, confined, 1},
        {"a managed folder refused blocks before the rest", {confined}, {denied}, false, confined, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only an int comes back from the unprivileged run, so the three checks are packed into
        // bits: 1 for granted, 2 when the shown folder matches, 4 when the count matches.
        const int answer = test::runAsNobody([&] {
            const auto reading = HomeAccess::read(c.managed, c.standard);
            return (reading.granted ? 1 : 0) | (reading.folderToShow().value_or("") == c.shown ? 2 : 0) |
                   (reading.refusedByMode.size() == c.refusedByMode ? 4 : 0);
        });
        // Bits 2 and 4 are expected in every case and bit 1 only where access is granted, so a
        // refused case expects 6.
        EXPECT_EQ(answer, (c.granted ? 1 : 0) | 2 | 4);
    }
}
