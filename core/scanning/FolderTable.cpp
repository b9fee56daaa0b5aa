#include "scanning/FolderTable.h"

namespace keldwick {

void FolderTable::add(std::string_view folder, uint32_t value) {
    // The components of the folder with a slash after it, each ending in a slash.
    const bool endsInSlash = !folder.empty() && folder.back() == '/';
    const std::string withSlash = endsInSlash ? std::string(folder) : std::string(folder) + "/";
    uint32_t node = 0;
    size_t start = 0;
    while (start < withSlash.size()) {
        const size_t slash = withSlash.find('/', start);
        const std::string token = withSlash.substr(start, slash - start);
        int next = child(node, token);
        if (next < 0) {
            next = static_cast<int>(nodes_.size());
            auto& children = nodes_[node].children;
            const auto at = std::lower_bound(children.begin(), children.end(), token,
                                             [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
            children.insert(at, {token, static_cast<uint32_t>(next)});
            nodes_.emplace_back();
        }
        node = static_cast<uint32_t>(next);
        start = slash + 1;
    }
    nodes_[node].below.push_back(value);
    if (!endsInSlash) nodes_[node].exact.push_back(value);
}

FolderTable::Below FolderTable::below(std::string_view folder) const {
    Below result;
    result.length = folder.size();
    uint32_t node = 0;
    size_t start = 0;
    // Each component is followed by a slash in the paths below, so each adds the
    // folders that hold what starts with it.
    while (true) {
        const size_t slash = folder.find('/', start);
        const int next = child(node, folder.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (next < 0) return result;
        result.found.insert(result.found.end(), nodes_[next].below.begin(), nodes_[next].below.end());
        node = static_cast<uint32_t>(next);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    result.node = static_cast<int>(node);
    return result;
}

}  // namespace keldwick
