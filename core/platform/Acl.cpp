/*
 * Reads and clears POSIX ACLs through libacl, reaching items by descriptor paths under
 * /proc/self/fd so that a rename between the open and the call can't redirect them. writersOf
 * folds the mode and the access ACL into who besides the owner may write, honouring the mask.
 * accessAclOf copies every access entry as rwx bits. Both fall back to the mode when the file
 * system reports no ACL support, and give nothing on any other libacl failure. libacl objects sit
 * in unique_ptrs with AclFree, so each early return frees them.
 */
#include "platform/Acl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/FileIO.h"

namespace keldwick::platform {

void resetAcl(int dirfd, const char* name, bool isFolder) {
    // The xattr calls take paths only; reach the entry through the folder's descriptor
    // so that a renamed parent can't redirect the call.
    std::string path = dirfd == AT_FDCWD ? std::string(name) : "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
    // Results are ignored. The l- form acts on a final symbolic link itself rather than on its
    // target.
    calls().lremovexattr(path.c_str(), "system.posix_acl_access");
    if (isFolder) calls().lremovexattr(path.c_str(), "system.posix_acl_default");
}

namespace {

struct AclFree {
    void operator()(void* object) const { acl_free(object); }
};

std::optional<bool> writes(acl_entry_t entry) {
    acl_permset_t permissions = nullptr;
    if (acl_get_permset(entry, &permissions) != 0) return std::nullopt;
    const int write = acl_get_perm(permissions, ACL_WRITE);
    if (write < 0) return std::nullopt;
    return write == 1;
}

}  // namespace

std::optional<Writers> writersOf(int fd, mode_t mode) {
    Writers writers;
    // These mode bits are final only when the file system keeps no ACLs; otherwise the loop below
    // overrides them from the ACL's entries.
    writers.owningGroup = (mode & S_IWGRP) != 0;
    writers.others = (mode & S_IWOTH) != 0;
    // The descriptor's own entry in /proc names the item itself, whatever it is called now.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<void, AclFree> acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!acl) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return writers;
        return std::nullopt;
    }
    // With named entries, the mode's group bits show the mask: the owning group's own
    // entry says what it may do, and every named entry counts only within the mask.
    bool mask = true;
    // A minimal ACL has no mask entry, so mask stays true and the group:: entry alone decides.
    bool groupEntry = writers.owningGroup;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    acl_entry_t entry = nullptr;
    for (int found = acl_get_entry(static_cast<acl_t>(acl.get()), ACL_FIRST_ENTRY, &entry); found != 0;
         found = acl_get_entry(static_cast<acl_t>(acl.get()), ACL_NEXT_ENTRY, &entry)) {
        if (found < 0) return std::nullopt;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        const auto write = writes(entry);
        if (acl_get_tag_type(entry, &tag) != 0 || !write) return std::nullopt;
        if (tag == ACL_MASK) {
            mask = *write;
        } else if (tag == ACL_GROUP_OBJ) {
            groupEntry = *write;
        } else if (tag == ACL_OTHER) {
            writers.others = *write;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            // Named entries without write are skipped, and a qualifier is fetched and freed only
            // for the entries that count.
            if (!*write) continue;
            std::unique_ptr<void, AclFree> qualifier(acl_get_qualifier(entry));
            if (!qualifier) return std::nullopt;
            if (tag == ACL_USER)
                users.push_back(*static_cast<uid_t*>(qualifier.get()));
            else
                groups.push_back(*static_cast<gid_t*>(qualifier.get()));
        }
    }
    writers.owningGroup = groupEntry && mask;
    // For example, with mask r--, user:1001:rw- is dropped along with every other named entry, and
    // the owning group loses write even if group:: grants it.
    if (mask) {
        writers.users = std::move(users);
        writers.groups = std::move(groups);
    }
    return writers;
}

AccessAcl AccessAcl::ofMode(mode_t mode) {
    AccessAcl acl;
    // Mode 0754 gives owner 7, owningGroup 5 and other 4, with no mask and no named entries.
    acl.owner = static_cast<int>((mode >> 6) & 7);
    acl.owningGroup = static_cast<int>((mode >> 3) & 7);
    acl.other = static_cast<int>(mode & 7);
    return acl;
}

std::optional<AccessAcl> accessAclOf(const std::string& path, mode_t mode) {
    std::unique_ptr<void, AclFree> read(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!read) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return AccessAcl::ofMode(mode);
        return std::nullopt;
    }
    const auto acl = static_cast<acl_t>(read.get());
    AccessAcl access;
    acl_entry_t entry = nullptr;
    for (int found = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); found != 0;
         found = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        if (found < 0) return std::nullopt;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) return std::nullopt;
        int bits = 0;
        // Each entry's permset becomes mode bits, so r-x reads as 5. A failing query drops the
        // whole result.
        for (const auto& [perm, bit] : {std::pair{ACL_READ, 4}, std::pair{ACL_WRITE, 2}, std::pair{ACL_EXECUTE, 1}}) {
            const int held = acl_get_perm(permissions, perm);
            if (held < 0) return std::nullopt;
            if (held) bits |= bit;
        }
        if (tag == ACL_USER_OBJ) {
            access.owner = bits;
        } else if (tag == ACL_GROUP_OBJ) {
            access.owningGroup = bits;
        } else if (tag == ACL_OTHER) {
            access.other = bits;
        } else if (tag == ACL_MASK) {
            access.mask = bits;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            std::unique_ptr<void, AclFree> qualifier(acl_get_qualifier(entry));
            if (!qualifier) return std::nullopt;
            if (tag == ACL_USER)
                access.users.emplace_back(*static_cast<uid_t*>(qualifier.get()), bits);
            else
                access.groups.emplace_back(*static_cast<gid_t*>(qualifier.get()), bits);
        }
    }
    return access;
}

}  // namespace keldwick::platform
