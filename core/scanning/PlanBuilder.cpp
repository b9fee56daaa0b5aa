/*
 * Builds an offload plan in stages. It gathers recently-used dates and system-wide open-file uses
 * for the managed folders, in both their stored and resolved forms. It then runs a Scanner over
 * the folders and hands the ranked candidates to OffloadPlanner within the drive's room. Each fact
 * source is a std::function member that is called only when set, and a clock must be given. When
 * the drive doesn't store metadata natively, picked items are measured for attribute bytes, and
 * oversized ones are removed before planning again.
 */
#include "scanning/PlanBuilder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "drives/VolumeInfo.h"
#include "foundation/KeptAttributes.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "foundation/VolumeSpace.h"
#include "scanning/RecentlyUsed.h"

namespace keldwick {

namespace {

// The roots as given, each followed by its resolved form when that differs.
std::vector<std::string> withResolved(const std::vector<std::string>& roots) {
    // The seen set keeps each path to a single entry: roots {"/a", "/b"} with /b resolving to /a
    // give {"/a", "/b"}. A root that can't be resolved is kept only as given.
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const auto& root : roots) {
        if (seen.insert(root).second) result.push_back(root);
        if (auto real = PathUtil::canonical(root); real && seen.insert(*real).second) result.push_back(*real);
    }
    return result;
}

// Takes the candidates at `paths` out, wherever they are among the others' parts.
void removeCandidates(std::vector<Candidate>& candidates, const std::unordered_set<std::string>& paths) {
    // This level is erased before the recursion, so the parts of a removed candidate are never
    // visited. Paths are removed at any depth.
    std::erase_if(candidates, [&](const Candidate& candidate) { return paths.count(candidate.path) != 0; });
    for (auto& candidate : candidates) removeCandidates(candidate.parts, paths);
}

}  // namespace

PlanBuilder::PlanBuilder(std::vector<std::string> folders_, RuleList rules_, OffloadPolicy policy_,
                         std::shared_ptr<const OpenFileChecking> openFiles_)
    : folders(std::move(folders_)),
      rules(std::move(rules_)),
      policy(std::move(policy_)),
      openFiles(std::move(openFiles_)),
      lastUsedDates([](const std::vector<std::string>& roots) { return RecentlyUsed::lastUsedDates(roots); }),
      availableBytes([](const std::string& path) { return VolumeSpace::availableBytes(path); }),
      storesMetadataNatively([](const std::string& path) { return VolumeInfo::storesMetadataNatively(path); }),
      attributeBytes([](const std::string& path) { return KeptAttributes::bytesOf(path); }) {}

std::vector<OpenFileUsage> PlanBuilder::usesUnder(const std::vector<std::string>& roots,
                                                  const OpenFileChecking& checker) {
    const std::vector<std::string> all = withResolved(roots);
    std::vector<OpenFileUsage> kept;
    // One query covers all of "/" instead of one query per root. A use is kept when it lies at or
    // inside any root, in either its given or its resolved form.
    for (auto& use : checker.usage("/")) {
        bool under = std::any_of(all.begin(), all.end(),
                                 [&](const std::string& root) { return PathUtil::isInside(use.path, root); });
        if (under) kept.push_back(std::move(use));
    }
    return kept;
}

PlanBuilder::Result PlanBuilder::build(int64_t bytesNeeded, const std::string& driveRoot) const {
    auto dates = lastUsedDates ? lastUsedDates(withResolved(folders)) : std::unordered_map<std::string, Date>{};

    std::vector<std::string> roots = folders;
    // The devices folder joins only the open-file roots; the scan itself walks just the folders.
    if (emulatorDevices) roots.push_back(*emulatorDevices);
    std::vector<OpenFileUsage> uses = openFiles ? usesUnder(roots, *openFiles) : std::vector<OpenFileUsage>{};

    OffloadPolicy scanPolicy = policy;
    // With no metadata probe the drive is taken as native, which also switches off the attribute
    // loop below.
    scanPolicy.driveIsNativeFormat = storesMetadataNatively ? storesMetadataNatively(driveRoot) : true;
    const bool keepsAttributes = scanPolicy.driveIsNativeFormat;
    if (!clock) throw std::invalid_argument("a plan needs a clock");
    Scanner scanner(std::move(scanPolicy), rules, std::move(dates), std::move(uses), clock->now());
    scanner.emulatorDevices = emulatorDevices;
    for (const auto& folder : fixedFolders)
        if (auto real = PathUtil::canonical(folder)) scanner.fixedFolders.insert(*real);
    // Only the first 2000 skipped items are listed with reasons, but skippedCount counts every
    // skip, including those added by the attribute loop.
    scanner.skippedReportLimit = 2000;
    scanner.threads = threads;
    scanner.cancel = cancel;

    Result result;
    result.report = scanner.scan(folders);

    const int64_t room = driveRoom(driveRoot);
    result.plan = OffloadPlanner().plan(result.report.candidates, bytesNeeded, room);
    // Only the picked items are measured: a folder's attributes take a walk to count.
    std::unordered_set<std::string> measured;
    // Each pass measures only items not measured before. It removes those over the limit from the
    // candidates at any depth, records them as skipped and plans again. Planning again may pick
    // new items, which the next pass measures. The loop ends on a pass that finds none over the
    // limit.
    while (!keepsAttributes && attributeBytes) {
        std::unordered_set<std::string> over;
        for (const auto& item : result.plan.items)
            if (measured.insert(item.path).second && attributeBytes(item.path) > KeptAttributes::kLimit)
                over.insert(item.path);
        if (over.empty()) break;
        removeCandidates(result.report.candidates, over);
        for (const auto& path : over) {
            if (static_cast<int64_t>(result.report.skipped.size()) < scanner.skippedReportLimit)
                result.report.skipped.push_back({path, KeptAttributes::tooMuchReason()});
            ++result.report.skippedCount;
        }
        result.plan = OffloadPlanner().plan(result.report.candidates, bytesNeeded, room);
    }
    return result;
}

int64_t PlanBuilder::driveRoom(const std::string& driveRoot) const {
    // An unreadable volume counts as 0. For example, 5 GiB available less the 1 GiB reserve gives
    // 4 GiB, while 512 MiB available gives 0 rather than a negative room.
    const int64_t available = (availableBytes ? availableBytes(driveRoot) : std::nullopt).value_or(0);
    return std::max<int64_t>(Saturating::subtract(available, driveReserveBytes), 0);
}

int64_t PlanBuilder::movableBytes(const std::string& driveRoot) const {
    // With the need at the int64 maximum, the plan is bounded only by the drive's room. Each call
    // runs a full scan.
    return build(std::numeric_limits<int64_t>::max(), driveRoot).plan.totalBytes();
}

}  // namespace keldwick
