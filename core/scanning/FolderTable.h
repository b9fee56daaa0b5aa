#pragma once
// Folders looked up through the path components they share with a path: which of them
// hold a path costs one walk down the path's components, however many folders the table
// has. "Holds" is PathUtil::isInside's, compared byte for byte: the folder itself, or
// anything below it. Immutable once filled; safe to share between threads.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldwick {

class FolderTable {
public:
    // Adds `folder` with `value`; a folder may be added more than once.
    void add(std::string_view folder, uint32_t value);

    bool empty() const { return nodes_.size() == 1; }

    // Calls found(value) for each folder added that holds `path`, outermost first.
    template <class Found>
    void forEachHolding(std::string_view path, Found&& found) const {
        walk(path, 0, 0, found);
    }

    // The walk down a folder's components done once, for the many paths below it that a
    // scan asks about: forEachHolding(path, below, found) gives what
    // forEachHolding(path, found) gives for a path that starts with the folder and a slash.
    struct Below {
        size_t length = 0;            // of the folder
        int node = -1;                // where the walk goes on; -1 when no folder lies below
        std::vector<uint32_t> found;  // the folders that hold what is below the folder
    };
    // `folder` is written without a trailing slash and isn't empty.
    Below below(std::string_view folder) const;

    template <class Found>
    void forEachHolding(std::string_view path, const Below& from, Found&& found) const {
        for (uint32_t value : from.found) found(value);
        if (from.node >= 0) walk(path, static_cast<uint32_t>(from.node), from.length + 1, found);
    }

private:
    struct Node {
        std::vector<std::pair<std::string, uint32_t>> children;  // by component, sorted
        std::vector<uint32_t> below;  // folders whose path and a slash lead here
        std::vector<uint32_t> exact;  // folders written without a trailing slash that end here
    };

    template <class Found>
    void walk(std::string_view path, uint32_t node, size_t start, Found& found) const {
        while (true) {
            const size_t slash = path.find('/', start);
            const bool last = slash == std::string_view::npos;
            const std::string_view token = path.substr(start, last ? std::string_view::npos : slash - start);
            const int next = child(node, token);
            if (next < 0) return;
            // "f" holds a path equal to it or starting with "f/"; a folder written "f/"
            // only what starts with it.
            for (uint32_t value : last ? nodes_[next].exact : nodes_[next].below) found(value);
            if (last) return;
            node = static_cast<uint32_t>(next);
            start = slash + 1;
        }
    }

    int child(uint32_t node, std::string_view token) const {
        const auto& children = nodes_[node].children;
        const auto at = std::lower_bound(children.begin(), children.end(), token,
                                         [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
        if (at == children.end() || at->first != token) return -1;
        return static_cast<int>(at->second);
    }

    std::vector<Node> nodes_{1};
};

}  // namespace keldwick
