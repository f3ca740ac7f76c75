// Folder rights and the system's own folders on Linux.
#include "platform/folder_access.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>

#include "engine/apply.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Trees that hold the system and that no user install belongs in. /opt and /srv are left to the
// rights check (administrators install there), and /root is the home folder of the superuser.
constexpr std::array<std::string_view, 14> kSystemTrees = {
    "/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var"};

bool in_system_tree(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    if (normal == normal.root_path()) return true;  // "/" itself
    for (std::string_view tree : kSystemTrees) {
        const fs::path folder(tree);
        if (normal == folder || path_is_inside(normal, folder)) return true;
    }
    return false;
}

}  // namespace

bool folder_writable(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    // access() answers for the real user, which is the user of this program (it is not set-id);
    // it also says EROFS for a read-only volume.
    if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
    return errno != EACCES && errno != EROFS && errno != EPERM;
}

bool is_system_folder(const fs::path& path) {
    if (in_system_tree(path)) return true;
    // A link elsewhere may lead into a system folder (/home/me/x -> /usr/share).
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return !ec && in_system_tree(resolved);
}

}  // namespace emw
