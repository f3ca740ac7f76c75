/*
 * Estimates how much extra disk space a plan takes at its peak and refuses the update when the
 * volume has less. disk_space_needed adds up records, objects to download, compressed copies in
 * flight and duplicate files, rounding to whole blocks. require_disk_space takes such a figure and
 * compares it with what free_disk_bytes reports. Nothing is kept between calls.
 */
#include "engine/disk_space.h"

#include <algorithm>
#include <functional>
#include <map>
#include <system_error>
#include <vector>

#include "depot/error.h"
#include "depot/file_util.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBlock = 4096;

// Generous sizes of the records the apply writes: a file entry of state.json (members, digest
// and indentation besides the path), and of the journal (two paths besides the file's own).
constexpr std::uint64_t kStateBytesPerFile = 200;
constexpr std::uint64_t kStateBytesPerPackage = 1024;
constexpr std::uint64_t kJournalBytesPerEntry = 200;

// The state part counts every file of each manifest, changed or not; the journal part counts only
// files written or removed. Writing a file with a 10-byte path adds 210 bytes to the first and 220
// to the second.
std::uint64_t records_bytes(const Plan& plan) {
    std::uint64_t state = 2 * kBlock;
    std::uint64_t journal = kBlock;
    for (const PackagePlan& package : plan.package_plans) {
        state += kStateBytesPerPackage;
        for (const FileEntry& file : package.manifest.files) {
            state += kStateBytesPerFile + file.path.size();
        }
        for (const FileEntry& file : package.to_write) {
            journal += kJournalBytesPerEntry + 2 * file.path.size();
        }
        for (const std::string& path : package.to_remove) {
            journal += kJournalBytesPerEntry + 2 * path.size();
        }
    }
    return allocated_bytes(state) + allocated_bytes(journal);
}

}  // namespace

// Rounds up: 0 stays 0, 1 becomes 4096 and 4097 becomes 8192.
std::uint64_t allocated_bytes(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

std::uint64_t disk_space_needed(const Plan& plan, const std::unordered_set<std::string>& staged,
                                int workers) {
    if (!plan.update_available()) return 0;

    // Uses of each object, and the size and compressed size of those still to download.
    std::map<std::string, std::uint64_t> uses;
    // The pointers refer into plan, which outlives this map. try_emplace keeps the first entry of
    // a digest, so a shared object is counted as one download.
    std::map<std::string, const FileEntry*> to_download;
    for (const PackagePlan& package : plan.package_plans) {
        for (const FileEntry& file : package.to_write) {
            ++uses[file.sha256];
            if (!staged.count(file.sha256)) to_download.try_emplace(file.sha256, &file);
        }
    }

    std::uint64_t needed = records_bytes(plan);
    std::vector<std::uint64_t> compressed;
    for (const auto& [sha256, file] : to_download) {
        needed += allocated_bytes(file->size);
        compressed.push_back(allocated_bytes(file->csize));
    }
    // A worker count below 1 is taken as 1, and the list size caps it so that last cannot pass the
    // end. With rounded sizes 4096, 12288 and 8192 and two workers, 20480 bytes are added.
    const std::size_t in_flight =
        std::min<std::size_t>(compressed.size(), static_cast<std::size_t>(std::max(workers, 1)));
    const auto last = compressed.begin() + static_cast<std::ptrdiff_t>(in_flight);
    std::partial_sort(compressed.begin(), last, compressed.end(), std::greater<>());
    for (std::size_t i = 0; i < in_flight; ++i) needed += compressed[i];

    for (const PackagePlan& package : plan.package_plans) {
        for (const FileEntry& file : package.to_write) {
            // Every use but the last gets a copy (counted once per extra use).
            std::uint64_t& left = uses[file.sha256];
            // Staged objects count here too, since their extra copies are still to be made. Three
            // uses of a 5000-byte file add two copies of 8192 bytes.
            if (left > 1) needed += allocated_bytes(file.size);
            --left;
        }
    }
    return needed;
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& path) {
    fs::path existing = path;
    std::error_code ec;
    while (!existing.empty() && !fs::exists(existing, ec)) {
        // A file system root is its own parent, so without this test a missing root would loop
        // forever. A relative path runs out of parents and becomes empty instead.
        if (existing == existing.parent_path()) return std::nullopt;
        existing = existing.parent_path();
    }
    if (existing.empty()) return std::nullopt;
    const fs::space_info space = fs::space(existing, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return space.available;
}

void require_disk_space(const fs::path& root, std::uint64_t needed) {
    if (needed == 0) return;
    const std::optional<std::uint64_t> free = free_disk_bytes(root);
    // Unknown free space lets the update go on, and an exact fit is enough.
    if (!free || *free >= needed) return;
    throw Error("Not enough disk space on " + path_to_utf8(root) + ": the update needs " +
                format_bytes(needed) + ", " + format_bytes(*free) + " are free.");
}

}  // namespace emw
