#include "worker/sandbox/namespaces.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "protocol/descriptors.h"
#include "protocol/worker_messages.h"
#include "worker/sandbox/capabilities.h"

namespace tavro::worker {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

bool write_file(const char* path, const std::string& text) {
    const protocol::OwnedFd file(open(path, O_WRONLY | O_CLOEXEC));
    return file && write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool is_root() {
    uid_t real = 0, effective = 0, saved = 0;
    getresuid(&real, &effective, &saved);
    return real == 0 || effective == 0 || saved == 0;
}

// The bounding set goes first, while CAP_SETPCAP is held; the change of
// uid clears the other sets. The process stays dumpable, so that it can
// still write its own /proc/self/uid_map below.
bool leave_root() {
    if (!is_root()) return false;
    drop_bounding_set();
    const bool left = setgroups(0, nullptr) == 0 && setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
                      setresuid(kNobody, kNobody, kNobody) == 0;
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return left;
}

// Its own uid and gid stay what they were, inside and out; groups are
// refused (setgroups must be denied before an unprivileged gid map).
bool enter_user_namespace() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// Mounts made here never reach the namespace it came from.
bool enter_mount_namespace() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// An empty tmpfs on `directory` (a directory of the old root, shadowed only
// in this namespace) becomes the root; the old root, stacked on it by
// pivot_root(".", "."), is detached.
bool pivot_into_empty_tmpfs(const char* directory) {
    struct stat info;
    if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (mount("tavro-empty-root", directory, "tmpfs", kFlags, "size=4k,nr_inodes=4,mode=555") != 0) return false;
    if (chdir(directory) != 0 || syscall(SYS_pivot_root, ".", ".") != 0) {
        chdir("/");
        umount2(directory, MNT_DETACH);
        return false;
    }
    const bool detached = umount2(".", MNT_DETACH) == 0;
    const bool at_root = chdir("/") == 0;
    const bool read_only = mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kFlags, nullptr) == 0;
    return detached && at_root && read_only;
}

}  // namespace

Namespaces enter_namespaces() {
    using namespace protocol;
    // Relative paths no longer start in the host's working directory.
    chdir("/");
    const bool left_root = leave_root();
    Namespaces entered;
    if (enter_user_namespace()) entered.layers |= kUserNamespace;
    // Not dumpable once its maps are written, as a change of uid leaves a
    // process: nobody else of that uid may trace it.
    if (left_root) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (unshare(CLONE_NEWIPC) == 0) entered.layers |= kIpcNamespace;
    if (unshare(CLONE_NEWNET) == 0) entered.layers |= kNetworkNamespace;
    entered.own_mount_namespace = enter_mount_namespace();
    return entered;
}

bool enter_empty_root(const Namespaces& namespaces) {
    if (!namespaces.own_mount_namespace) return false;
    for (const char* directory : {"/tmp", "/mnt", "/dev", "/run"}) {
        if (pivot_into_empty_tmpfs(directory)) return true;
    }
    return false;
}

}  // namespace tavro::worker
