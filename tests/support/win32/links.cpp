// Windows links for tests. Windows makes them with CreateSymbolicLinkW (developer mode or the
// right to make links). Wine 8 answers that call with success but makes nothing, and cannot set
// reparse points (no junctions either); what it does show as a link is a Linux symbolic link,
// listed as a reparse point in its folder. Under wine the link is therefore made as a Linux one.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/win32/unix_bridge.h"

namespace emw::test {

namespace {

bool listed_as_reparse_point(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Linux links made so far, to be removed as links.
std::mutex made_mutex;
std::vector<std::filesystem::path> made_links;

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
}

}  // namespace

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool directory) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!under_wine()) {
        if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return true;
        const DWORD error = GetLastError();
        // Without developer mode or the privilege, Windows refuses links to plain users.
        if (error == ERROR_PRIVILEGE_NOT_HELD) return false;
        ADD_FAILURE() << "cannot link " << link << " to " << target << ": error " << error;
        return true;
    }
    const UnixResult made =
        run_unix({"/bin/ln", "-s", unix_path(target), unix_path(link)}, link.parent_path());
    EXPECT_EQ(made.exit_code, 0) << "cannot link " << link << " to " << target << ": "
                                 << made.output;
    if (made.exit_code != 0) return true;
    if (listed_as_reparse_point(link)) {
        const std::lock_guard lock(made_mutex);
        made_links.push_back(std::filesystem::absolute(link).lexically_normal());
        return true;
    }
    // A link that leads nowhere is hidden from Windows programs: it stays out of the test.
    run_unix({"/bin/rm", "-f", unix_path(link)}, link.parent_path());
    return false;
}

bool made_links_removable() { return !under_wine(); }

bool is_listed(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

void remove_links_made_below(const std::filesystem::path& folder) {
    const std::filesystem::path base = std::filesystem::absolute(folder).lexically_normal();
    std::vector<std::string> argv = {"/bin/rm", "-f"};
    {
        const std::lock_guard lock(made_mutex);
        for (auto it = made_links.begin(); it != made_links.end();) {
            const std::filesystem::path relative = it->lexically_relative(base);
            if (relative.empty() || *relative.begin() == "..") {
                ++it;
                continue;
            }
            argv.push_back(unix_path(*it));
            it = made_links.erase(it);
        }
    }
    if (argv.size() > 2) run_unix(argv, base);
}

}  // namespace emw::test
