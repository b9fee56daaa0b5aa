/*
 * Tests the texts the windows show. It covers counts of files and folders in singular or plural,
 * counted nouns, where a damaged preferences file was found relative to the home folder, gigabyte
 * rounding, and folder names shown relative to home. It also checks that numbers keep English
 * formatting when the C library's numeric locale is German. The GermanNumbers helper switches
 * LC_NUMERIC for its scope, compiling the locale when the machine lacks it, and its destructor
 * switches back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>

#include "ModelStateFixtures.h"
#include "foundation/Formatting.h"
#include "model/DisplayTexts.h"
#include "model/StatusTexts.h"
#include "support/TempDir.h"

using namespace keldwick;

TEST(DisplayTextsTest, FileFolderCounts) {
    // A zero count of folders is left out, both zero give "0 files", and each noun is singular
    // only at exactly 1.
    const std::vector<std::tuple<int64_t, int64_t, std::string>> cases = {
        {0, 0, "0 files"},     {1, 0, "1 file"},           {2, 0, "2 files"},
        {0, 1, "1 folder"},    {0, 3, "3 folders"},        {2, 1, "2 files and 1 folder"},
        {1, 2, "1 file and 2 folders"}, {1, 1, "1 file and 1 folder"},
    };
    for (const auto& [files, folders, text] : cases) {
        EXPECT_EQ(fileFolderCountText(files, folders), text) << files << "/" << folders;
    }
    using keldwick::test::record;
    // The third argument true marks a folder, giving two files and one folder; the restored record
    // still counts, so phase does not filter.
    EXPECT_EQ(recordCountText({record("/a", Phase::offloaded), record("/b", Phase::offloaded, true),
                               record("/c", Phase::restored)}),
              "2 files and 1 folder");
    EXPECT_EQ(recordCountText({}), "0 files");
}

TEST(DisplayTextsTest, CountsTakeTheNounsFormForThem) {
    struct Case {
        int64_t count;
        std::string text;
    };
    // Only exactly 1 takes the singular; -1 takes the plural like 0.
    for (const Case& c :
         std::vector<Case>{{0, "0 days"}, {1, "1 day"}, {2, "2 days"}, {-1, "-1 days"}, {21, "21 days"}})
        EXPECT_EQ(countedText(c.count, "day", "days"), c.text) << c.count;

    // Where the damaged Keldwick.conf really was: under the home as "~/", elsewhere in full.
    struct Place {
        std::string path, home, shown;
    };
    // A trailing slash on the home gives the same "~/" form, and /home/user2 shares the prefix
    // /home/u yet is shown in full.
    for (const Place& p : std::vector<Place>{
             {"/home/u/.config/Keldwick/Keldwick.conf", "/home/u", "~/.config/Keldwick"},
             {"/home/u/cfg/Keldwick/Keldwick.conf", "/home/u/", "~/cfg/Keldwick"},
             {"/srv/conf/Keldwick/Keldwick.conf", "/home/u", "/srv/conf/Keldwick"},
             {"/home/user2/Keldwick/Keldwick.conf", "/home/u", "/home/user2/Keldwick"}}) {
        // value_or("") makes a missing detail fail starts_with and show up empty in the message.
        const std::string detail = preferencesSetAsideStatus(p.path, p.home).detail.value_or("");
        EXPECT_TRUE(detail.starts_with("Keldwick.conf in " + p.shown + " couldn't be read")) << detail;
    }
}

TEST(DisplayTextsTest, GigabytesRoundAtTheirEdges) {
    // Below 10 GB one decimal is shown, from 10 GB whole numbers. Traced: 10'500'000'000 is 10.5,
    // which rounds to 11; the int64 maximum is about 9223372036.85, which becomes 9223372037.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0.0 GB"},
        {1'500'000'000, "1.5 GB"},
        {9'950'000'000, "9.9 GB"},  // the nearest double to 9.95 lies just below it
        {9'960'000'000, "10.0 GB"},
        {10'000'000'000, "10 GB"},
        {10'400'000'000, "10 GB"},
        {10'500'000'000, "11 GB"},  // halves away from zero
        {std::numeric_limits<int64_t>::max(), "9223372037 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(gigabytesText(bytes), text) << bytes;
}

TEST(DisplayTextsTest, FolderDisplayNames) {
    const std::string home = "/home/u";
    // Doubled and trailing slashes make no difference, inner folders are joined with "›", and
    // .android/avd has a name of its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u", "Home folder"},
        {"/home/u/.android/avd", "Android emulators"},
        {"/home/u/Documents/Work", "Documents \u203A Work"},
        {"/home/u//Documents/Work/", "Documents \u203A Work"},
        {"/home/u/Desktop", "Desktop"},
        {"/home/user2/Desktop", "/home/user2/Desktop"},  // not inside: a shared prefix is not enough
        {"/srv/data", "/srv/data"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(folderDisplayName(path, home), text) << path;
}

namespace {

// Switches the numeric locale to German (a comma for decimals, points for grouping) for
// the scope. A machine without the compiled locale gets one compiled from the locale
// sources into a temporary folder. Check ok() first.
class GermanNumbers {
public:
    // setlocale with nullptr only reads the current name; saving it first lets the destructor put
    // it back.
    GermanNumbers() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            ok_ = true;
            return;
        }
        // --no-archive writes the compiled locale as its own directory inside the temporary
        // folder, and all output is discarded.
        const std::string command = "localedef -i de_DE -f UTF-8 --no-archive '" + folder_.path() +
                                    "/de_DE.utf8' >/dev/null 2>&1";
        // If localedef fails, ok_ stays false and the test skips.
        if (std::system(command.c_str()) != 0) return;
        // LOCPATH points at the folder only for the setlocale call that loads the locale. The old
        // value is copied first because setenv may invalidate the pointer getenv returned.
        const char* oldPath = std::getenv("LOCPATH");
        const std::string restore = oldPath ? oldPath : "";
        ::setenv("LOCPATH", folder_.path().c_str(), 1);
        ok_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        if (oldPath) {
            ::setenv("LOCPATH", restore.c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }
    // Runs even when ok_ is false, restoring the name saved at construction.
    ~GermanNumbers() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    test::TempDir folder_;
    bool ok_ = false;
};

}  // namespace

// The windows speak English, so their numbers are written as English writes them whatever
// the C library's locale (which the toolkit takes from LANG).
TEST(DisplayTextsTest, NumbersUnderTwoLocales) {
    // Checked first under the default locale, then again under German, expecting the same text.
    EXPECT_EQ(fileFolderCountText(1234, 0), "1,234 files");
    EXPECT_EQ(byteCountText(1'234'567), "1.23 MB");
    EXPECT_EQ(gigabytesText(9'950'000'000), "9.9 GB");

    GermanNumbers german;
    // Skips rather than fails where no German locale can be had.
    if (!german.ok()) GTEST_SKIP() << "no German locale, and localedef could not make one";
    EXPECT_EQ(fileFolderCountText(1234, 2), "1,234 files and 2 folders");
    EXPECT_EQ(fileFolderCountText(-1234567, 0), "-1,234,567 files");
    EXPECT_EQ(byteCountText(1'234'567), "1.23 MB");
    // 999'499 is 999.499 KB, which rounds down and stays in KB.
    EXPECT_EQ(byteCountText(999'499), "999 KB");
    // The division and multiplication drop the last three digits. The remaining
    // 9223372036854775000 bytes is about 9223.37 PB, shown with a comma as "9,223 PB".
    EXPECT_EQ(byteCountText(std::numeric_limits<int64_t>::max() / 1000 * 1000), "9,223 PB");
    EXPECT_EQ(gigabytesText(9'950'000'000), "9.9 GB");
    EXPECT_EQ(gigabytesText(1'500'000'000), "1.5 GB");
}
