/*
 * Builds the user-facing wording for file and folder counts, gigabyte sizes, folder names shown
 * relative to the home, and the note for a skipped folder. recordCountText counts the directories
 * among the records and passes both counts to fileFolderCountText, which words each count through
 * countedText.
 */
#include "model/DisplayTexts.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "foundation/AndroidDevices.h"

namespace keldwick {

std::string countedText(int64_t count, const std::string& one, const std::string& many) {
    // Only exactly 1 takes the singular; 0 and negatives take the plural through countText.
    if (count == 1) return "1 " + one;
    return countText(count) + " " + many;
}

std::string fileFolderCountText(int64_t files, int64_t folders) {
    std::string filepart = countedText(files, "file", "files");
    // With both counts zero this returns "0 files".
    if (folders == 0) return filepart;
    std::string folderPart = countedText(folders, "folder", "folders");
    if (files == 0) return folderPart;
    return filepart + " and " + folderPart;
}

std::string recordCountText(const std::vector<OffloadRecord>& records) {
    int64_t folders = 0;
    for (const auto& record : records) {
        if (record.isDirectory) ++folders;
    }
    // Files are the records that aren't directories: 5 records with 2 directories give "3 files
    // and 2 folders".
    return fileFolderCountText(static_cast<int64_t>(records.size()) - folders, folders);
}

std::string gigabytesText(int64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    // Values just under 10 can still print as "10.0 GB": 9.96e9 bytes gives 9.96, which is below
    // 10 and rounds to one decimal as 10.0.
    if (gigabytes >= 10) return std::to_string(std::llround(gigabytes)) + " GB";
    // to_chars ignores the locale, which the program sets from the environment at start.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, gigabytes, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr) + " GB";
}

std::string folderDisplayName(const std::string& path, const std::string& home) {
    if (path == home) return "Home folder";
    if (path == AndroidDevices::devicesFolder(home)) return "Android emulators";
    const std::string prefix = home + "/";
    // The trailing slash in the prefix keeps a home of /h from claiming /hx.
    if (path.compare(0, prefix.size(), prefix) != 0) return path;
    std::string text;
    size_t start = prefix.size();
    // Using <= lets the last component after the final slash be read, and end > start skips empty
    // components. For home /h and path /h/Documents//Work/ this gives "Documents › Work".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!text.empty()) text += " \u203A ";
            text.append(path, start, end - start);
        }
        // After the last component, start becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return text;
}

std::string folderProblemText(const std::string& problem) {
    return "Keldwick leaves this folder alone: " + problem + ".";
}

}  // namespace keldwick
