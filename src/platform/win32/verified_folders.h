// Windows: the folders below one install root that the operations below it have verified (each
// opened as itself relative to the one above it and found to be a real folder), kept open for as
// long as the root is registered (ConfinedRoot, platform/real_folders.h). A kept folder is held
// without delete sharing, like the folders a walk holds while it runs: nobody can rename it away
// or delete it meanwhile, so an operation may start from the deepest kept folder on its way
// instead of walking down from the root again.
//
// Under wine, processes outside it are not bound by that sharing; there the deepest kept folder's
// path is looked up again before it is used (still_there) and must lead to the same folder.
//
// Thread-safe: the download's workers use one root's folders at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/folder_handles.h"

namespace emw {

class VerifiedFolders {
public:
    explicit VerifiedFolders(const std::filesystem::path& root);

    // The deepest kept folder among parts[0..n) for n from count down to 1: returns n, with the
    // folder's handle in folder (shared: it stays open while the caller holds it), or 0 when
    // none of them is kept.
    std::size_t deepest(const std::vector<std::wstring>& parts, std::size_t count,
                        std::shared_ptr<win32::Handle>& folder) const;

    // Keeps the folder parts[0..count), opened as itself relative to the kept or held folder
    // above it, which the caller verified to be a real folder. The first folder kept under a name
    // stays: a later one under the same name is not kept.
    void keep(const std::vector<std::wstring>& parts, std::size_t count,
              std::shared_ptr<win32::Handle> folder);

    // Where processes outside this system's sharing rules may have swapped a kept folder: true
    // when parts[0..count) below the root, looked up by path now (following whatever is there),
    // is still the kept folder. Otherwise the folders kept from parts[0] down are forgotten and
    // the caller walks down afresh. Always true where sharing binds everyone (Windows).
    bool still_there(const std::vector<std::wstring>& parts, std::size_t count);

    // Forgets path and every folder below it (names compared as the file system does, without
    // case), or every folder when path is the root or holds it; a path elsewhere changes nothing.
    // A forgotten folder closes once no operation holds it any more.
    void forget(const std::filesystem::path& path);

private:
    struct Kept {
        std::wstring name;  // the parts as given, joined by backslashes
        std::shared_ptr<win32::Handle> folder;
        std::int64_t id = 0;
    };

    std::filesystem::path root_;
    std::wstring folded_root_;
    mutable std::mutex mutex_;
    std::map<std::wstring, Kept> folders_;  // by the folded name below the root
};

// Forgets path and everything below it in the folders kept for every registered root: called by
// the operations below a root before they rename or delete path (whose kept handles would stand
// in the way, and would lead to the old folder once another is made at its name).
void forget_verified_folders(const std::filesystem::path& path);

}  // namespace emw
