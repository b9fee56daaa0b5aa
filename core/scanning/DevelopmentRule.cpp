/*
 * Refuses folders that belong to software work: Git checkouts, dependency and cache folders that
 * tools rebuild, hidden tool folders, build output beside a project, and, for a folder picked by
 * hand, whole code projects. Fixed name tables are matched through a NameSieve first and an exact
 * lookup second, since these checks run on every folder a scan meets. markersOf finds a folder's
 * markers from the walk's listing when one is held, else by probing paths. hasProjectMarker and
 * isProject build on it, and developmentReason combines them with names and the home folder for
 * all three public checks.
 */
#include "scanning/DevelopmentRule.h"

#include <limits.h>

#include <string_view>
#include <unordered_map>

#include "foundation/AndroidDevices.h"
#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "foundation/ContentType.h"
#include "scanning/NameSieve.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

namespace {

// The keys of a table, for a NameSieve. (Not std::views::keys: clang 14 can't compile it
// over libstdc++ 12's ranges.)
template <class Table>
std::vector<std::string_view> keysOf(const Table& table) {
    std::vector<std::string_view> keys;
    keys.reserve(table.size());
    for (const auto& entry : table) keys.emplace_back(entry.first);
    return keys;
}

const std::vector<std::string>& projectFiles() {
    static const std::vector<std::string> names = {
        "Makefile",       "CMakeLists.txt", "package.json",     "Package.swift",   "build.gradle",
        "build.gradle.kts", "pom.xml",      "Cargo.toml",       "go.mod",          "setup.py",
        "pyproject.toml", "Gemfile",        "composer.json",    "meson.build",     "BUILD.bazel",
        "WORKSPACE",      "requirements.txt", "Pipfile",        "environment.yml", "pubspec.yaml",
        "deno.json",      "mix.exs",        "project.godot",    "Podfile",
    };
    return names;
}

const std::unordered_set<std::string>& projectExtensions() {
    static const std::unordered_set<std::string> extensions = {"xcodeproj", "xcworkspace", "sln", "csproj",
                                                               "uproject"};
    return extensions;
}

// The same question without making a string of the extension.
bool isProjectExtension(std::string_view extension) {
    // The views point into the static set of strings, which lives as long as the program, so they
    // stay valid.
    static const std::unordered_set<std::string_view> extensions(projectExtensions().begin(), projectExtensions().end());
    static const NameSieve sieve(projectExtensions());
    // The sieve is asked first; only extensions it lets through are looked up exactly.
    return sieve.mayHold(extension) && extensions.count(extension) != 0;
}

const std::vector<std::string>& dependencyFolders() {
    static const std::vector<std::string> names = {"node_modules", ".venv", ".dart_tool", "Pods"};
    return names;
}

const std::unordered_set<std::string>& buildOutputNames() {
    static const std::unordered_set<std::string> names = {"build", "Build", "dist", "out", "target", "bin", "obj"};
    return names;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& DevelopmentRule::regenerableFolders() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"node_modules", "JavaScript dependencies (node_modules)"},
        {".venv", "Python virtual environment"},
        {"__pycache__", "Python cache"},
        {".build", "Build folder"},
        {"DerivedData", "Build folder"},
        {"Pods", "CocoaPods dependencies"},
        {"Carthage", "Carthage dependencies"},
        {".gradle", "Gradle cache"},
        {".next", "Build folder"},
        {".nuxt", "Build folder"},
        {".dart_tool", "Dart tool folder"},
        {".terraform", "Terraform folder"},
        {".tox", "Python test environments"},
    };
    return rows;
}

std::optional<std::string> DevelopmentRule::regenerableReason(const std::string& name) {
    // Each row's name becomes a key; a name listed twice would keep its first text.
    static const std::unordered_map<std::string, std::string> byName(regenerableFolders().begin(),
                                                                      regenerableFolders().end());
    static const NameSieve sieve(keysOf(regenerableFolders()));
    if (!sieve.mayHold(name)) return std::nullopt;  // asked of every folder a scan meets
    auto found = byName.find(name);
    if (found == byName.end()) return std::nullopt;
    return found->second;
}

DevelopmentRule::DevelopmentRule(bool chosenByHand, std::optional<std::string> home)
    : chosenByHand_(chosenByHand), home_(std::move(home)) {
    // Without a known home, no folder is exempt as a standard folder.
    if (home_) {
        auto folders = NeverTouch::standardFolders(*home_);
        standardFolders_.insert(folders.begin(), folders.end());
    }
}

namespace {

// What a folder's entries tell of it, as bits.
enum Marker : unsigned {
    kProjectFile = 1,       // one of projectFiles()
    kProjectExtension = 2,  // an entry whose extension marks a project
    kDependency = 4,        // one of dependencyFolders()
    kGit = 8,
    kPythonEnvironment = 16,  // pyvenv.cfg
};

// The markers among a listed folder's names: one pass over the names instead of a probe
// per marker. A marker counts where its probe would find it: its path below lstat's limit.
unsigned markersAmong(const std::string& folder, const std::vector<std::string>& names) {
    // Built once; a name in several tables carries every bit it earns, as the |= joins them.
    static const std::unordered_map<std::string_view, unsigned> byName = [] {
        std::unordered_map<std::string_view, unsigned> map;
        for (const auto& name : projectFiles()) map[name] |= kProjectFile;
        for (const auto& name : dependencyFolders()) map[name] |= kDependency;
        map[".git"] |= kGit;
        map["pyvenv.cfg"] |= kPythonEnvironment;
        return map;
    }();
    static const NameSieve markerNames(keysOf(byName));
    unsigned markers = 0;
    for (const auto& name : names) {
        // Only the text after the last dot is tried, so "App.xcodeproj" marks a project; this test
        // is made without the length check the named markers get.
        if (const auto dot = name.rfind('.'); dot != std::string::npos) {
            if (isProjectExtension(std::string_view(name).substr(dot + 1))) markers |= kProjectExtension;
        }
        if (!markerNames.mayHold(name)) continue;
        if (const auto found = byName.find(name);
            found != byName.end() && folder.size() + 1 + name.size() < PATH_MAX) {
            markers |= found->second;
        }
    }
    return markers;
}

// The markers a folder has, of those in `wanted`.
unsigned markersOf(const std::string& folder, unsigned wanted) {
    if (!folder.empty() && folder.back() != '/') {
        // A held listing answers every marker in one pass, and the result is masked down to the
        // markers asked for.
        if (const auto* hint = FolderListingHint::find(folder)) return markersAmong(folder, hint->names()) & wanted;
    }
    unsigned markers = 0;
    // Without a listing, only the wanted markers are probed, and each group stops at its first
    // hit.
    if (wanted & kProjectFile) {
        for (const auto& name : projectFiles()) {
            if (pathExists(PathUtil::join(folder, name))) {
                markers |= kProjectFile;
                break;
            }
        }
    }
    if (wanted & kProjectExtension) {
        // A folder that can't be listed counts as empty.
        for (const auto& name : folderNames(folder)) {
            if (projectExtensions().count(pathExtension(name)) != 0) {
                markers |= kProjectExtension;
                break;
            }
        }
    }
    if (wanted & kDependency) {
        for (const auto& name : dependencyFolders()) {
            if (pathExists(PathUtil::join(folder, name))) {
                markers |= kDependency;
                break;
            }
        }
    }
    if ((wanted & kGit) && pathExists(PathUtil::join(folder, ".git"))) markers |= kGit;
    if ((wanted & kPythonEnvironment) && entryExists(folder, "pyvenv.cfg")) markers |= kPythonEnvironment;
    return markers;
}

}  // namespace

bool DevelopmentRule::hasProjectMarker(const std::string& folder) {
    // Only project files and project extensions count here; a .git or dependency folder alone
    // gives false.
    return markersOf(folder, kProjectFile | kProjectExtension) != 0;
}

bool DevelopmentRule::isProject(const std::string& folder) {
    std::string name = PathUtil::name(folder);
    // Hidden folders and regenerable names such as node_modules are never projects, whatever they
    // hold.
    if (name.starts_with(".")) return false;
    if (regenerableReason(name)) return false;
    const unsigned markers = markersOf(folder, kProjectFile | kProjectExtension | kDependency | kGit | kPythonEnvironment);
    // pyvenv.cfg rules a folder out even with other markers: one with .git and pyvenv.cfg gives
    // false, one with only package.json gives true.
    return (markers & kPythonEnvironment) == 0 && markers != 0;
}

std::optional<std::string> DevelopmentRule::developmentReason(const std::string& folder) const {
    // The home folder and the folders above it are never development folders, even
    // when the home is a Git checkout of dotfiles.
    if (home_ && PathUtil::isInside(*home_, folder)) return std::nullopt;
    // Applies to hand-picked and scanned folders alike, before every test but the home one.
    if (entryExists(folder, ".git")) return "Git repository";
    if (chosenByHand_) {
        // Standard folders under the home stay choosable by hand even when they look like
        // projects.
        if (standardFolders_.count(folder) != 0) return std::nullopt;
        if (isProject(folder)) return "Code project";
        // A hand-picked folder is never refused for its name alone.
        return std::nullopt;
    }
    std::string name = PathUtil::name(folder);
    // Regenerable names come before the hidden test, so .venv gets its own text rather than the
    // hidden-folder one.
    if (auto reason = regenerableReason(name)) return reason;
    // venv or env counts only with pyvenv.cfg inside; a plain folder named env is not refused
    // here.
    if ((name == "venv" || name == "env") && entryExists(folder, "pyvenv.cfg")) {
        return "Python virtual environment";
    }
    if (name.starts_with(".")) return "Hidden folder (app or tool data)";
    // The marker is looked for in the parent: ~/app/build where ~/app holds CMakeLists.txt is a
    // build folder, ~/Downloads/build with no marker beside it is not.
    if (buildOutputNames().count(name) != 0 && hasProjectMarker(PathUtil::parent(folder))) return "Build folder";
    return std::nullopt;
}

std::optional<std::string> DevelopmentRule::skipReason(const std::string& path, const FileStat& stat, bool) const {
    // Files are never refused by this rule.
    if (!stat.isDirectory()) return std::nullopt;
    return developmentReason(path);
}

std::optional<std::string> DevelopmentRule::skipReasonForAncestorsOf(const std::string& path) const {
    for (const auto& ancestor : ancestors(path)) {
        // The first ancestor that ancestors() yields with a reason wins, wrapped in an inside-note
        // naming that ancestor.
        if (auto reason = developmentReason(ancestor)) return insideNote(*reason, ancestor);
    }
    return std::nullopt;
}

std::optional<std::string> DevelopmentRule::skipReasonWhole(const std::string& folder, WholeKind kind) const {
    // The emulator keeps its devices under the hidden ~/.android by design.
    if (kind == WholeKind::emulator && AndroidDevices::isDeviceFolder(folder)) return std::nullopt;
    // Ancestors are judged before the folder itself.
    if (auto reason = skipReasonForAncestorsOf(folder)) return reason;
    // A whole project is judged by its ancestors only, so its own .git or project files don't
    // refuse it.
    if (kind == WholeKind::project) return std::nullopt;
    return developmentReason(folder);
}

}  // namespace keldwick
