#include "scanning/AppAndLibraryRule.h"

#include <unordered_set>
#include <vector>

#include "foundation/ContentType.h"
#include "foundation/PathUtil.h"
#include "foundation/Utf8.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

namespace {

const char* const appReason = "App or app component";
const char* const libraryReason = "App library (photos, music or video…)";

std::optional<std::string> reasonFor(const std::string& path) {
    std::string extension = Utf8::lowercased(pathExtension(path));
    if (AppAndLibraryRule::isAppExtension(extension)) return appReason;
    if (AppAndLibraryRule::isLibraryExtension(extension)) return libraryReason;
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
        for (const char* file : catalogue.files) all = all && pathExists(PathUtil::join(folder, file));
        if (all) return std::string("Photo collection kept by ") + catalogue.application;
    }
    return std::nullopt;
}

}  // namespace

bool AppAndLibraryRule::isAppExtension(const std::string& lowerExtension) {
    static const std::unordered_set<std::string> extensions = [] {
        std::unordered_set<std::string> set = {
            "app", "appex", "framework", "bundle", "plugin", "kext", "xpc", "prefpane", "qlgenerator",
            "mdimporter", "saver", "component", "dext", "systemextension", "wdgt", "vst", "vst3", "aaxplugin",
        };
        for (const auto& extra : NeverTouch::linuxAppExtensions()) set.insert(extra);
        return set;
    }();
    return extensions.count(lowerExtension) != 0;
}

bool AppAndLibraryRule::isLibraryExtension(const std::string& lowerExtension) {
    static const std::unordered_set<std::string> extensions = {
        "photoslibrary", "photolibrary", "migratedphotolibrary", "aplibrary", "musiclibrary", "tvlibrary",
        "imovielibrary", "theater",      "fcpbundle",            "lrlibrary", "lrcat",        "lrdata",
        "lrcat-data",    "cocatalog",    "cocatalogdb",          "cosessiondb",
    };
    return extensions.count(lowerExtension) != 0;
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
