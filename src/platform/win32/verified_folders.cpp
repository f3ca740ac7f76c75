#include "platform/win32/verified_folders.h"

#include <windows.h>

#include <utility>

#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;
using namespace win32;

namespace {

// Names as the file system compares them: without case, the same in every language.
std::wstring folded(std::wstring text) {
    if (text.empty()) return text;
    const int size = static_cast<int>(text.size());
    std::wstring upper(text.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size, upper.data(), size,
                      nullptr, nullptr, 0) != size) {
        return text;
    }
    return upper;
}

// The names of parts[0..n) for n from 1 to count, as given and folded.
void names_of(const std::vector<std::wstring>& parts, std::size_t count,
              std::vector<std::wstring>& exact, std::vector<std::wstring>& keys) {
    exact.clear();
    std::wstring name;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) name += L'\\';
        name += parts[i];
        exact.push_back(name);
    }
    keys.clear();
    for (const std::wstring& each : exact) keys.push_back(folded(each));
}

// True when text is base or lies below it (both folded path texts).
bool at_or_below(const std::wstring& text, const std::wstring& base) {
    if (base.empty() || text.compare(0, base.size(), base) != 0) return false;
    return text.size() == base.size() || base.back() == L'\\' || text[base.size()] == L'\\';
}

}  // namespace

VerifiedFolders::VerifiedFolders(const fs::path& root)
    : root_(path_text(root)), folded_root_(folded(path_text(root))) {}

std::size_t VerifiedFolders::deepest(const std::vector<std::wstring>& parts, std::size_t count,
                                     std::shared_ptr<Handle>& folder) const {
    folder.reset();
    if (count == 0) return 0;
    std::vector<std::wstring> exact, keys;
    names_of(parts, count, exact, keys);
    std::lock_guard lock(mutex_);
    for (std::size_t n = count; n > 0; --n) {
        const auto it = folders_.find(keys[n - 1]);
        // Kept under another spelling: where names differ in case only (a folder of a file system
        // that tells case), that may be another folder.
        if (it == folders_.end() || it->second.name != exact[n - 1]) continue;
        folder = it->second.folder;
        return n;
    }
    return 0;
}

void VerifiedFolders::keep(const std::vector<std::wstring>& parts, std::size_t count,
                           std::shared_ptr<Handle> folder) {
    if (count == 0 || !folder) return;
    std::vector<std::wstring> exact, keys;
    names_of(parts, count, exact, keys);
    // Its identity, for still_there, where that is ever asked.
    const std::int64_t id = links_shown_in_listings_only() ? file_id(folder->get()) : 0;
    std::lock_guard lock(mutex_);
    folders_.try_emplace(keys.back(), Kept{exact.back(), std::move(folder), id});
}

bool VerifiedFolders::still_there(const std::vector<std::wstring>& parts, std::size_t count) {
    if (!links_shown_in_listings_only() || count == 0) return true;
    std::vector<std::wstring> exact, keys;
    names_of(parts, count, exact, keys);
    std::int64_t kept_id = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = folders_.find(keys.back());
        if (it != folders_.end() && it->second.name == exact.back()) kept_id = it->second.id;
    }
    // Looked up through whatever is at each name now: a folder on the way swapped for a link
    // leads elsewhere, a folder deleted and made again is another one.
    Handle now;
    const bool same =
        kept_id != 0 &&
        open_relative(nullptr, nt_path(root_ / exact.back()), FILE_READ_ATTRIBUTES, kShareAll,
                      FILE_OPEN, FILE_DIRECTORY_FILE, now, true) == kSuccess &&
        file_id(now.get()) == kept_id;
    if (!same) forget(root_ / parts[0]);
    return same;
}

void VerifiedFolders::forget(const fs::path& path) {
    const std::wstring text = folded(path_text(path));
    std::vector<std::shared_ptr<Handle>> closing;  // closed outside the lock
    std::lock_guard lock(mutex_);
    if (at_or_below(folded_root_, text)) {
        for (auto& [key, kept] : folders_) closing.push_back(std::move(kept.folder));
        folders_.clear();
        return;
    }
    if (!at_or_below(text, folded_root_) || text.size() == folded_root_.size()) return;
    const std::size_t skip = folded_root_.size() + (folded_root_.back() == L'\\' ? 0 : 1);
    const std::wstring below = text.substr(skip);
    for (auto it = folders_.lower_bound(below);
         it != folders_.end() && it->first.compare(0, below.size(), below) == 0;) {
        if (at_or_below(it->first, below)) {
            closing.push_back(std::move(it->second.folder));
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<VerifiedFolders> make_verified_folders(const fs::path& root) {
    if (root.empty()) return nullptr;  // nothing lies below it
    return std::make_shared<VerifiedFolders>(root);
}

void forget_verified_folders(const fs::path& path) {
    for (const std::shared_ptr<VerifiedFolders>& kept : every_verified_folders()) {
        kept->forget(path);
    }
}

}  // namespace emw
