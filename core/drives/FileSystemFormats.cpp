/*
 * Answers questions about a file system name by looking it up in the platform's FileSystemKinds
 * table. An unknown name counts as neither native nor usable, and its advice is to format.
 */
#include "drives/FileSystemFormats.h"

#include "platform/FileSystemKinds.h"

namespace keldwick::FileSystemFormats {

bool storesMetadataNatively(std::string_view fileSystem) {
    const auto* kind = platform::FileSystemKinds::named(fileSystem);
    return kind && kind->native;
}

bool isUsable(std::string_view fileSystem) {
    const auto* kind = platform::FileSystemKinds::named(fileSystem);
    return kind && kind->usable;
}

platform::RefusalAdvice refusalAdvice(std::string_view fileSystem) {
    const auto* kind = platform::FileSystemKinds::named(fileSystem);
    return kind ? kind->advice : platform::RefusalAdvice::format;
}

bool cantHoldBigFiles(std::string_view fileSystem) {
    return refusalAdvice(fileSystem) == platform::RefusalAdvice::fat32;
}

std::string suggestedFormats() {
    std::vector<std::string_view> titles;
    for (const auto& kind : platform::FileSystemKinds::all()) {
        if (kind.suggested) titles.push_back(kind.title);
    }
    std::string text;
    for (size_t i = 0; i < titles.size(); ++i) {
        // With three titles A, B and C this gives "A, B or C"; one title stands alone, and no
        // titles give an empty string.
        if (i > 0) text += i + 1 == titles.size() ? " or " : ", ";
        text += titles[i];
    }
    return text;
}

std::string displayName(const std::string& fileSystem) {
    const auto* kind = platform::FileSystemKinds::named(fileSystem);
    // A name not known as a format is tried as a mount type; a name known as neither is shown as
    // given.
    if (!kind) kind = platform::FileSystemKinds::mounted(fileSystem);
    return kind && !kind->title.empty() ? std::string(kind->title) : fileSystem;
}

}  // namespace keldwick::FileSystemFormats
