#include "systemdata/InstalledApps.h"

#include <QIcon>

#include "foundation/UserFolders.h"
#include "foundation/Utf8.h"
#include "space/SystemDataDiscovery.h"

namespace keldwick {

std::vector<std::string> InstalledApps::applicationFolders() {
    return SystemData::Places::of(UserFolders::home()).applicationFolders;
}

InstalledApps InstalledApps::read(const std::vector<std::string>& folders) {
    return InstalledApps(DesktopEntries::read(folders));
}

InstalledApps::InstalledApps(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) {
    keys_.reserve(entries_.size());
    for (const DesktopEntry& entry : entries_) keys_.push_back({Utf8::lowercased(entry.id), Utf8::lowercased(entry.name)});
}

std::optional<DesktopEntry> InstalledApps::match(const std::string& itemName) const {
    const std::string wanted = Utf8::lowercased(itemName);
    if (wanted.empty()) return std::nullopt;
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].id == wanted || keys_[i].name == wanted) return entries_[i];
    }
    const std::string prefix = wanted + " ";
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].id.starts_with(prefix) || keys_[i].name.starts_with(prefix)) return entries_[i];
    }
    return std::nullopt;
}

QIcon appIcon(const std::string& icon) {
    if (icon.empty()) return {};
    const QString name = QString::fromStdString(icon);
    if (!name.startsWith(QLatin1Char('/'))) return QIcon::fromTheme(name);
    // Qt makes an icon of any path and finds out only when drawing it that the file is
    // missing or holds no picture: draw it once, so that the row falls back to its symbol.
    QIcon picture(name);
    return picture.pixmap(QSize(16, 16)).isNull() ? QIcon() : picture;
}

}  // namespace keldwick
