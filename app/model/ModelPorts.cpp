#include "model/ModelPorts.h"

#include <algorithm>

#include "foundation/AtomicFile.h"
#include "foundation/FileOps.h"
#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/PrivateFolder.h"
#include "foundation/SettingsFile.h"
#include "foundation/UserFolders.h"
#include "model/SettingsText.h"

namespace keldwick {

void postNotice(NoticePosting& notifier, const Notice& notice) {
    if (!notifier.isEnabled) return;
    // A notification server shows a notice without a summary as a bare line, or not at
    // all: every notice says at least whose it is.
    notifier.post(notice.postingIdentifier(), notice.title.empty() ? "Keldwick" : notice.title, notice.body,
                  notice.target);
}

void LoggedAlerts::present(const std::string& message, const std::string& informative) {
    Log::notice("app", message + " " + informative);
}

StoredPreferences::StoredPreferences(std::string path, bool setAside) : path_(std::move(path)), setAside_(setAside) {}

std::string StoredPreferences::defaultPath() { return PathUtil::join(UserFolders::config(), "Keldwick.conf"); }

bool StoredPreferences::canOpen() const {
    // Looked at afresh before each open: stat never blocks where an open could.
    return !path_.empty() && SettingsFile::judge(path_) != SettingsFile::State::unusable;
}

namespace {

// The file the settings live in: a link to a regular file (as a dotfile manager makes) is
// written through, as it is read through, rather than replaced by a file.
std::string writtenPath(const std::string& path) {
    std::string at = path;
    for (int depth = 0; depth < 8; ++depth) {
        const std::optional<std::string> target = readLink(at);
        if (!target) break;
        at = target->starts_with("/") ? *target : PathUtil::join(PathUtil::parent(at), *target);
    }
    return at;
}

// The file's values; none when nothing is there yet. Throws what SettingsFile::read does.
SettingsText::Values stored(const std::string& path) {
    if (SettingsFile::judge(path) == SettingsFile::State::missing) return {};
    return SettingsText::parse(SettingsFile::read(path));
}

}  // namespace

std::optional<std::string> StoredPreferences::value(const std::string& key) const {
    if (!canOpen()) return unsaved_.value(key);
    try {
        // The one file by its path: nothing organisation-wide beside the folder is read.
        const SettingsText::Values values = stored(path_);
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    } catch (const std::exception& error) {
        Log::error("app", std::string("The settings file can't be read: ") + error.what());
        return unsaved_.value(key);
    }
}

void StoredPreferences::setValue(const std::string& key, const std::optional<std::string>& value) {
    if (!canOpen()) {
        unsaved_.setValue(key, value);
        return;
    }
    try {
        PrivateFolder::secure(PathUtil::parent(path_));
        // Read, changed and written whole, through the platform's calls (a power cut leaves
        // the old file or the new one), only the user able to read it.
        SettingsText::Values values = stored(path_);
        if (value) {
            values[key] = *value;
        } else {
            values.erase(key);
        }
        AtomicFile::write(writtenPath(path_), SettingsText::render(values), 0600);
    } catch (const std::exception& error) {
        // Kept for this session at least; the log says the file didn't take it.
        Log::error("app", std::string("The settings file can't be written: ") + error.what());
        unsaved_.setValue(key, value);
    }
}

std::optional<std::string> MemoryPreferences::value(const std::string& key) const {
    auto found = std::find_if(values_.begin(), values_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryPreferences::setValue(const std::string& key, const std::optional<std::string>& value) {
    std::erase_if(values_, [&](const auto& entry) { return entry.first == key; });
    if (value) values_.emplace_back(key, *value);
}

}  // namespace keldwick
