#include "scanning/AppAndLibraryRule.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/PathUtil.h"
#include "foundation/Utf8.h"
#include "scanning/NameSieve.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

namespace {

const char* const appReason = "App or app component";

// Whether the extension of the path's last component, lower-cased, is an app's: read in
// place, and lower-cased without a trip through ICU for the ASCII names most paths have.
bool isAppPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    bool ascii = true;
    for (char c : extension) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return AppAndLibraryRule::isAppExtension(Utf8::lowercased(extension));
    // Longer than any app extension: not one, whatever its case.
    if (extension.empty() || extension.size() > 16) return false;
    char lower[16];
    for (size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return AppAndLibraryRule::isAppExtension(std::string(lower, extension.size()));
}

std::optional<std::string> reasonFor(const std::string& path) {
    if (isAppPath(path)) return appReason;
    return std::nullopt;
}

// Folders whose photos or music an application tracks through a catalogue it keeps in
// the folder itself, recognised by the catalogue's files: moving one photo out from
// under the catalogue breaks the application's record of it, so the folder stays whole.
// Checked among the photo and music managers Debian ships:
// - digiKam keeps digikam4.db at the root of the collection the user chose;
// - KPhotoAlbum keeps index.xml, with its EXIF database exif-info.db, at the root of its
//   image folder (index.xml alone is too common a name to go by).
// Shotwell (~/.local/share/shotwell), darktable (~/.config/darktable), gThumb
// (~/.local/share/gthumb), Rhythmbox (~/.local/share/rhythmbox), Elisa, Lollypop,
// Strawberry and Clementine (~/.local/share, ~/.config), Quod Libet (~/.quodlibet) and
// Amarok (~/.local/share/amarok) keep their catalogues in hidden folders, which no scan
// moves; the media they list stay where they are and are found again by path.
struct Catalogue {
    const char* application;
    std::vector<const char*> files;  // all present at the folder's root
};

std::optional<std::string> catalogueReason(const std::string& folder) {
    static const std::vector<Catalogue> catalogues = {
        {"digiKam", {"digikam4.db"}},
        {"KPhotoAlbum", {"index.xml", "exif-info.db"}},
    };
    for (const auto& catalogue : catalogues) {
        bool all = true;
        for (const char* file : catalogue.files) all = all && entryExists(folder, file);
        if (all) return std::string("Photo collection kept by ") + catalogue.application;
    }
    return std::nullopt;
}

}  // namespace

bool AppAndLibraryRule::isAppExtension(const std::string& lowerExtension) {
    static const std::unordered_set<std::string> extensions = [] {
        // VST3 plug-ins are bundle folders on Linux as elsewhere.
        std::unordered_set<std::string> set = {"vst3"};
        for (const auto& extra : NeverTouch::linuxAppExtensions()) set.insert(extra);
        return set;
    }();
    static const NameSieve sieve(extensions);
    return sieve.mayHold(lowerExtension) && extensions.count(lowerExtension) != 0;
}

std::optional<std::string> AppAndLibraryRule::skipReason(const std::string& path, const FileStat& stat, bool) const {
    if (auto reason = reasonFor(path)) return reason;
    if (stat.isDirectory()) return catalogueReason(path);
    return std::nullopt;
}

std::optional<std::string> AppAndLibraryRule::skipReasonForAncestorsOf(const std::string& path) const {
    for (const auto& ancestor : ancestors(path)) {
        if (auto reason = reasonFor(ancestor)) return insideNote(*reason, ancestor);
        if (auto reason = catalogueReason(ancestor)) return insideNote(*reason, ancestor);
    }
    return std::nullopt;
}

}  // namespace keldwick
