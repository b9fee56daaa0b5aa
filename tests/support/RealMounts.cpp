/*
 * Builds real mounts for root-only tests by running truncate, mkfs, losetup, mount and umount
 * through the shell, keeping only each command's exit status or printed text. The LoopVolume
 * constructor goes through image, file system, loop device and mount in that order and stops at
 * the first step that fails, recording why in error_. device_ and mounted_ record how far it got,
 * so unmount and the destructor undo only what exists. Paths pass through quoted() before reaching
 * the shell; the mkfs and mount commands arrive as ready-made shell text.
 */
#include "support/RealMounts.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "support/TempDir.h"

namespace keldwick::test {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Each embedded single quote closes the quoted run, adds an escaped quote and reopens it,
        // so it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return text;
    // If the pipe can't be opened the result is empty. Trailing newlines and spaces are stripped
    // so the device path losetup prints can be compared and quoted directly.
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) text += buffer.data();
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::optional<std::string> mountSkipReason(const std::string& tool) {
    if (::geteuid() != 0) return "mounting needs root";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices here";
    // An empty tool skips this check. The order of the checks makes missing root the first reason
    // reported.
    if (!tool.empty() && !run("command -v " + tool)) return tool + " is not installed";
    return std::nullopt;
}

LoopVolume::LoopVolume(const std::string& image, int megabytes, const std::string& mkfs,
                       const std::string& mountCommand, const std::string& mountPoint)
    : image_(image), mountPoint_(mountPoint) {
    makeDirs(mountPoint);
    if (!run("truncate -s " + std::to_string(megabytes) + "M " + quoted(image)) || !run(mkfs + " " + quoted(image))) {
        error_ = "could not make the image with: " + mkfs;
        return;
    }
    device_ = output("losetup -f --show " + quoted(image) + " 2>/dev/null");
    // losetup prints nothing useful when it fails, so any text not starting with /dev/loop means
    // no device was attached.
    if (device_.rfind("/dev/loop", 0) != 0) {
        error_ = "no free loop device";
        device_.clear();
        return;
    }
    // On a failed mount device_ stays set, so the destructor still detaches the device.
    if (!run(mountCommand + " " + quoted(device_) + " " + quoted(mountPoint))) {
        error_ = "mounting failed: " + mountCommand;
        return;
    }
    mounted_ = true;
}

void unmountPoint(const std::string& point) {
    // Each step runs only when the one before it failed. The lazy unmount detaches the point even
    // while it is still busy.
    if (!run("umount " + quoted(point)) && !run("fusermount3 -u " + quoted(point))) run("umount -l " + quoted(point));
}

void LoopVolume::unmount() {
    if (!mounted_) return;
    unmountPoint(mountPoint_);
    mounted_ = false;
}

bool LoopVolume::mountAgain(const std::string& mountCommand, bool elsewhere) {
    unmount();
    if (elsewhere) {
        // Attached while the old device still holds it: the new one can't take its number.
        const std::string again = output("losetup -f --show " + quoted(image_) + " 2>/dev/null");
        // On failure device_ still names the old device and mounted_ stays false from the unmount
        // above.
        if (again.rfind("/dev/loop", 0) != 0) return false;
        run("losetup -d " + quoted(device_));
        device_ = again;
    }
    mounted_ = run(mountCommand + " " + quoted(device_) + " " + quoted(mountPoint_));
    return mounted_;
}

LoopVolume::~LoopVolume() {
    unmount();
    // Detaches only after unmounting, and only when a device was attached.
    if (!device_.empty()) run("losetup -d " + quoted(device_));
}

TmpfsMount::TmpfsMount(const std::string& mountPoint, const std::string& options) : mountPoint_(mountPoint) {
    makeDirs(mountPoint);
    mounted_ = run("mount -t tmpfs -o " + options + " tmpfs " + quoted(mountPoint));
}

TmpfsMount::~TmpfsMount() {
    // Undoes only a mount this guard made, falling back to a lazy unmount when it is busy.
    if (mounted_ && !run("umount " + quoted(mountPoint_))) run("umount -l " + quoted(mountPoint_));
}

}  // namespace keldwick::test
