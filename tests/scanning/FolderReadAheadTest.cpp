#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"
#include "platform/FileIO.h"
#include "platform/Statx.h"
#include "scanning/FolderReadAhead.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

// Subfolders by name, so that what is read ahead doesn't hang on the inodes the disk gave.
void byName(const std::vector<std::string>& names, const std::vector<bool>& maybeFolder, std::vector<uint32_t>& into) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (maybeFolder[i]) into.push_back(i);
    }
    std::sort(into.begin(), into.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
}

int openDescriptors() {
    int count = 0;
    for (const auto& name : listDirectory("/proc/self/fd")) count += name.empty() ? 0 : 1;
    return count;
}

class FolderReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        top = *PathUtil::canonical(dir.path());
        for (const char* file : {"a/a1/f", "a/a2/x/f", "a/a2/g", "b/f", "d/f"}) test::writeFile(top + "/" + file, "x");
        test::writeFile(top + "/c", "a file listed among the folders");
    }

    std::string path(const std::string& relative) const { return relative.empty() ? top : top + "/" + relative; }
    FileStat status(const std::string& relative) const { return *FileStat::peek(path(relative)); }

    // Reads ahead the top folder's entries as a walk about to enter them would.
    void readAhead(FolderReadAhead& ahead) {
        const platform::Fd fd = platform::openDirectory(AT_FDCWD, top);
        ASSERT_TRUE(fd);
        FolderReadAhead::Ahead next{&top, fd.get(), {}};
        for (const auto& name : entries) next.subfolders.push_back(&name);
        ahead.readAhead({next}, status("").device, platform::listingEndOf(top.c_str()), byName);
    }

    test::TempDir dir;
    std::string top;
    const std::vector<std::string> entries = {"a", "b", "c", "d"};
    // Every folder below the top, depth first by name: the order the walk enters them.
    const std::vector<std::string> folders = {"a", "a/a1", "a/a2", "a/a2/x", "b", "d"};
};

TEST_F(FolderReadAheadTest, ListsTheFoldersTheWalkEntersNextUpToItsBounds) {
    struct Case {
        const char* name;
        size_t folders;
        size_t names;
        size_t held;  // the first of `folders` read ahead
    };
    const Case cases[] = {
        {"room for all", 64, 1000, 6},
        {"three folders", 3, 1000, 3},
        {"one folder", 1, 1000, 1},
        {"two names: the first folder fills it", 64, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = openDescriptors();
        {
            FolderReadAhead ahead(c.folders, std::chrono::microseconds(30), c.names);
            readAhead(ahead);
            EXPECT_EQ(ahead.held(), c.held);
            for (size_t i = 0; i < folders.size(); ++i) {
                SCOPED_TRACE(folders[i]);
                auto listed = ahead.take(path(folders[i]), status(folders[i]));
                ASSERT_EQ(listed.has_value(), i < c.held);
                if (!listed) continue;
                // As a listing of its own would be, through a descriptor of that very folder.
                std::vector<std::string> names;
                std::vector<bool> maybeFolder;
                ASSERT_TRUE(platform::readNamesAndKinds(platform::openDirectory(AT_FDCWD, path(folders[i])).get(), names,
                                                        maybeFolder));
                EXPECT_EQ(listed->names, names);
                EXPECT_EQ(listed->maybeFolder, maybeFolder);
                struct statx held;
                ASSERT_EQ(platform::statxOfDescriptor(listed->fd.get(), held), 0);
                EXPECT_EQ(FileStat::fromStatx(held).inode, status(folders[i]).inode);
            }
            EXPECT_EQ(ahead.held(), 0u);
            EXPECT_FALSE(ahead.take(path("c"), status("c")));  // a file is never one
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(FolderReadAheadTest, HandsOverOnlyTheFolderItListedAndLetsGoOfWhatWasntTaken) {
    const int before = openDescriptors();
    FolderReadAhead ahead;
    readAhead(ahead);
    ASSERT_EQ(ahead.held(), folders.size());
    // Another folder put in the place of one read ahead is the walk's to list.
    ASSERT_EQ(::rename(path("b").c_str(), path("b-old").c_str()), 0);
    test::makeDirs(path("b"));
    EXPECT_FALSE(ahead.take(path("b"), status("b")));
    EXPECT_FALSE(ahead.take(path("b-old"), status("b-old")));
    EXPECT_TRUE(ahead.take(path("a/a2"), status("a/a2")));
    EXPECT_EQ(ahead.held(), folders.size() - 2);

    // Reading further lets go of what the walk passed by.
    ahead.readAhead({}, status("").device, platform::ListingEnd::emptyRead, byName);
    EXPECT_EQ(ahead.held(), 0u);
    EXPECT_FALSE(ahead.take(path("a"), status("a")));
    EXPECT_EQ(openDescriptors(), before);

    // A listing that took a millisecond read the disk; with no bound, any did.
    EXPECT_TRUE(ahead.waited(std::chrono::steady_clock::now() - std::chrono::milliseconds(1), 0));
    EXPECT_TRUE(FolderReadAhead(64, std::chrono::microseconds(0)).waited(std::chrono::steady_clock::now(), 100000));
}

TEST_F(FolderReadAheadTest, StaysOnTheWalksFileSystem) {
    if (::mount("keldwick-test", path("b").c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "can't mount here (needs privileges)";
    }
    test::makeDirs(path("b/inside"));
    FolderReadAhead ahead;
    readAhead(ahead);
    EXPECT_EQ(ahead.held(), folders.size() - 1);
    EXPECT_FALSE(ahead.take(path("b"), status("b")));
    EXPECT_TRUE(ahead.take(path("d"), status("d")));
    ::umount2(path("b").c_str(), MNT_DETACH);
}

}  // namespace
