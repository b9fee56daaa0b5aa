/*
 * Tests SettingsText, the INI-style parser and renderer, against QSettings in IniFormat, and
 * StoredPreferences, which writes single keys into that file. Values written by either side must
 * read back the same through both. Lines holding no text value are dropped, and keys with stray
 * slashes are normalized the way the toolkit names them. The preference tests install a
 * PowerCutSimulator through ScopedFileSystemCalls to check that a write leaves the old or the new
 * file with mode 0600. They also check that a write through a symlink keeps the link and the other
 * keys.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <map>
#include <string>

#include "foundation/AtomicFile.h"
#include "model/ModelPorts.h"
#include "model/SettingsText.h"
#include "platform/FileIO.h"
#include "support/PowerCutSimulator.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

// Keys and values as the program and an earlier version (through the toolkit) store them,
// and those whose spelling the file format has to guard.
const std::map<std::string, std::string> kValues = {
    {"firstRunDeclinedAt", "2026-01-01T00:00:00Z"},
    {"updates/automaticallyChecks", "false"},
    {"updates/automaticallyDownloads", "true"},
    {"deep/er/key", "three levels"},
    {"General/x", "a group named as the keys without one"},
    {"%General/x", "a group named as that group is written"},
    {"list", "a, b; c=d"},
    {"spaced", "  around  "},
    {"escapes", "quote \" backslash \\ tab \t line\nbreak"},
    {"control", std::string("\x01") + "ab"},
    {"at", "@Variant(not one)"},
    {"empty", ""},
    {"words", "Grüße, 日本"},
    {"odd key!", "x"},
};

std::string fileOf(const test::TempDir& dir) { return dir / "Keldwick.conf"; }

// Runs once with QSettings writing and the program reading, and once the other way round. Both
// readers must agree with kValues in each direction.
TEST(SettingsTextTest, TheToolkitAndTheProgramReadWhatTheOtherWrote) {
    for (const bool toolkitWrites : {true, false}) {
        SCOPED_TRACE(toolkitWrites ? "the toolkit writes" : "the program writes");
        test::TempDir dir;
        if (toolkitWrites) {
            QSettings settings(QString::fromStdString(fileOf(dir)), QSettings::IniFormat);
            for (const auto& [key, value] : kValues)
                settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
        } else {
            AtomicFile::write(fileOf(dir), SettingsText::render({kValues.begin(), kValues.end()}));
        }
        const SettingsText::Values read = SettingsText::parse(AtomicFile::read(fileOf(dir)));
        QSettings settings(QString::fromStdString(fileOf(dir)), QSettings::IniFormat);
        for (const auto& [key, value] : kValues) {
            SCOPED_TRACE(key);
            EXPECT_EQ(settings.value(QString::fromStdString(key)).toString().toStdString(), value);
            ASSERT_TRUE(read.contains(key));
            EXPECT_EQ(read.at(key), value);
        }
        // Every key was found above, so an equal size means the parse added no extra key.
        EXPECT_EQ(read.size(), kValues.size());
    }
}

TEST(SettingsTextTest, LinesThatHoldNoTextValueAreLeftOut) {
    // Expected reading: the comment, the line without "=" and the line with no name are skipped.
    // @Variant values are dropped, while @ByteArray(raw) gives "raw". The second [General]
    // section's plain=3 overrides plain=1, and [General] keys carry no group prefix.
    const SettingsText::Values read = SettingsText::parse(
        "; a comment\n[General]\nplain=1\nnot a key\n=no name\n[updates]\nsize=@Variant(\\0\\0\\0\\x7f)\n"
        "bytes=@ByteArray(raw)\nplain=2\n[General]\nplain=3\n");
    const SettingsText::Values expected = {{"plain", "3"}, {"updates/bytes", "raw"}, {"updates/plain", "2"}};
    EXPECT_EQ(read, expected);
}

// Keys written by hand with stray slashes read as the toolkit names keys ("a//b/" is
// "a/b"), and the next save writes them so that the toolkit reads them too, rather than
// under a key that reads back as none.
TEST(SettingsTextTest, StraySlashesInKeysReadAsTheToolkitNamesKeys) {
    // The "%2F=none" line is expected to yield no key at all.
    const SettingsText::Values read =
        SettingsText::parse("[General]\nkeepFree/=20\n/lead=1\n[a]\nb//c/=2\n%2F=none\n");
    const SettingsText::Values expected = {{"keepFree", "20"}, {"lead", "1"}, {"a/b/c", "2"}};
    EXPECT_EQ(read, expected);
    test::TempDir dir;
    // Rendering the normalized keys and parsing them again must give the same map, and QSettings
    // must read them too.
    AtomicFile::write(fileOf(dir), SettingsText::render(read));
    EXPECT_EQ(SettingsText::parse(AtomicFile::read(fileOf(dir))), expected);
    QSettings settings(QString::fromStdString(fileOf(dir)), QSettings::IniFormat);
    for (const auto& [key, value] : expected)
        EXPECT_EQ(settings.value(QString::fromStdString(key)).toString().toStdString(), value) << key;
}

// Written whole through the platform's calls: wherever the power goes, the file holds the
// values before the change or after it, and the user alone reads it.
TEST(StoredPreferencesTest, APowerCutLeavesTheOldFileOrTheNewOne) {
    const SettingsText::Values before = {{"firstRunDeclinedAt", "2026-01-01T00:00:00Z"}, {"updates/automaticallyChecks", "true"}};
    SettingsText::Values after = before;
    after["updates/automaticallyChecks"] = "false";
    // Each pass cuts power at the cut-th counted file-system event, one later each time. The loop
    // ends on the first pass whose write finished before the cut was reached.
    for (int cut = 1;; ++cut) {
        SCOPED_TRACE(cut);
        test::TempDir dir;
        const std::string config = dir / "config";
        ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
        const std::string path = config + "/Keldwick.conf";
        // Written before the simulator is installed, so this starting file is not subject to the
        // cut.
        AtomicFile::write(path, SettingsText::render(before), 0600);
        int events = 0;
        {
            test::PowerCutSimulator simulator({config}, dir / "kept");
            platform::ScopedFileSystemCalls installed(simulator);
            simulator.cutAt(cut);
            try {
                // The simulated cut arrives as a PowerCut exception partway through the write. It
                // is swallowed so that the file left behind can be inspected.
                StoredPreferences(path).setValue("updates/automaticallyChecks", "false");
            } catch (const test::PowerCut&) {
            }
            events = simulator.events();
            // Simulates the power loss at the end of every pass, including one where the write
            // finished.
            simulator.cutPower();
        }
        const SettingsText::Values found = SettingsText::parse(AtomicFile::read(path));
        EXPECT_TRUE(found == before || found == after);
        struct stat file {};
        ASSERT_EQ(::stat(path.c_str(), &file), 0);
        // Whichever file survives, only its owner may read or write it.
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        if (events < cut) {
            EXPECT_EQ(found, after);
            // Reaching here means the write completed within cut - 1 events. Cut above 2 therefore
            // means it made at least two counted events.
            EXPECT_GT(cut, 2) << "the write made too few flushes to be durable";
            break;
        }
    }
}

TEST(StoredPreferencesTest, AWriteKeepsTheOtherKeysAndTheUsersLink) {
    test::TempDir dir;
    const std::string target = dir / "dotfiles/Keldwick.conf";
    ASSERT_EQ(::mkdir((dir / "dotfiles").c_str(), 0700), 0);
    AtomicFile::write(target, "[General]\nfirstRunDeclinedAt=2026-01-01\n[other]\nkept=yes\n", 0600);
    // A relative link, as a user's dotfiles set-up might use, so the write must follow it rather
    // than replace it.
    ASSERT_EQ(::symlink("dotfiles/Keldwick.conf", fileOf(dir).c_str()), 0);
    StoredPreferences stored(fileOf(dir));
    stored.setValue("updates/automaticallyChecks", "false");
    // Setting a key to nullopt removes it from the file.
    stored.setValue("firstRunDeclinedAt", std::nullopt);
    struct stat link {};
    ASSERT_EQ(::lstat(fileOf(dir).c_str(), &link), 0);
    // Still a link: the write replaced the file it points to, not the link itself.
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // The untouched key in another group survives both writes; the removed key is gone.
    const SettingsText::Values expected = {{"other/kept", "yes"}, {"updates/automaticallyChecks", "false"}};
    EXPECT_EQ(SettingsText::parse(AtomicFile::read(target)), expected);
    EXPECT_EQ(StoredPreferences(fileOf(dir)).value("other/kept"), "yes");
    EXPECT_EQ(StoredPreferences(fileOf(dir)).value("firstRunDeclinedAt"), std::nullopt);
}

}  // namespace
}  // namespace keldwick
