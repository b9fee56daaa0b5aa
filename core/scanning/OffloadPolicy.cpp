/*
 * Defines the static type and extension tables, the light policy built from them, the name-to-type
 * lookup and the type filter. Every table is a function-local static built on first use.
 * nameType() is worked out once per name, and allowsType() then applies any policy's filter to it.
 * policyForDrive() sets the four filter fields either to no filtering or to the light tables, by
 * drive tier.
 */
#include "scanning/OffloadPolicy.h"

#include "drives/DriveProfile.h"
#include "foundation/Utf8.h"

namespace keldwick {

const std::vector<ContentType>& OffloadPolicy::sequentialTypes() {
    static const std::vector<ContentType> types = {
        ContentType::compositeContent, ContentType::presentation, ContentType::spreadsheet, ContentType::rtf,
        ContentType::rtfd,             ContentType::flatRTFD,     ContentType::plainText,   ContentType::image,
        ContentType::movie,            ContentType::audio,        ContentType::archive,     ContentType::diskImage,
    };
    return types;
}

const std::unordered_set<std::string>& OffloadPolicy::sequentialExtensions() {
    static const std::unordered_set<std::string> extensions = {
        "mkv", "webm", "flv", "ogv", "m2ts", "mts", "vob", "opus", "ogg",
        "rar", "xz",   "bz2", "zst", "tar",  "cbz", "cbr", "rtfd",
    };
    return extensions;
}

const std::vector<ContentType>& OffloadPolicy::randomAccessTypes() {
    static const std::vector<ContentType> types = {
        ContentType::sourceCode, ContentType::script, ContentType::executable, ContentType::database, ContentType::application, ContentType::bundle,
    };
    return types;
}

const OffloadPolicy& OffloadPolicy::light() {
    static const OffloadPolicy policy = [] {
        // A default-constructed policy keeps every threshold default; only the three filter fields
        // are replaced.
        OffloadPolicy p;
        p.allowedTypes = sequentialTypes();
        p.allowedExtensions = sequentialExtensions();
        p.deniedTypes = randomAccessTypes();
        return p;
    }();
    return policy;
}

OffloadPolicy::NameType OffloadPolicy::nameType(std::string_view fileName, bool isPackage) {
    // When the extension is empty, no type is looked up and type stays empty. allowsType() can
    // then pass the name only when allowedTypes is nothing.
    NameType name{Utf8::lowercased(pathExtension(fileName)), std::nullopt};
    if (!name.extension.empty()) {
        name.type = ContentType::forExtension(name.extension, isPackage ? ContentType::package : ContentType::data);
    }
    return name;
}

// The denied types are checked before the extension list. A name whose extension is listed as
// allowed still fails when its type conforms to a denied type.
bool OffloadPolicy::allowsType(const NameType& name) const {
    const auto& type = name.type;
    if (type) {
        for (const auto& denied : deniedTypes) {
            if (type->conforms(denied)) return false;
        }
    }
    if (!allowedTypes) return true;
    if (allowedExtensions.count(name.extension) != 0) return true;
    if (!type) return false;
    for (const auto& allowed : *allowedTypes) {
        if (type->conforms(allowed)) return true;
    }
    return false;
}

// On a fastSSD the cap is 20,000 files and every filter is cleared, so allowsType() returns true
// for any name. Every other tier gets a 1,000-file cap and the same filter as light().
OffloadPolicy policyForDrive(const DriveProfile& profile, OffloadPolicy base) {
    if (profile.tier() == DriveTier::fastSSD) {
        base.maxFolderFileCount = 20'000;
        base.allowedTypes = std::nullopt;
        base.allowedExtensions = {};
        base.deniedTypes = {};
    } else {
        base.maxFolderFileCount = 1'000;
        base.allowedTypes = OffloadPolicy::sequentialTypes();
        base.allowedExtensions = OffloadPolicy::sequentialExtensions();
        base.deniedTypes = OffloadPolicy::randomAccessTypes();
    }
    return base;
}

}  // namespace keldwick
