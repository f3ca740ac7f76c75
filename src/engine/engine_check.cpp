// Engine::check: fetch and trust the channel index, fetch or reuse each package's manifest, and
// compare it with the install state and the files on disk to produce a Plan. Also the plan
// queries the run modes ask of its result.
//
// Nothing here writes to disk: a failed or cancelled check leaves the install, its state and its
// staging area exactly as they were.
#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/disk_space.h"
#include "engine/download.h"
#include "engine/engine.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAnIndex =
    "The update server did not return a release index (got a web page?). The release depot may "
    "not be set up yet.";

// Where a package file lies relative to the install root, as text: the manifest's root (unless it
// is ".") and the file's path. Roots and paths have passed the path rule, so equal places have
// equal texts.
std::string root_relative(const Manifest& manifest, std::string_view path) {
    if (manifest.root == ".") return std::string(path);
    std::string place = manifest.root;
    place += '/';
    place += path;
    return place;
}

// The install state records the manifest of package as the one with this digest.
bool recorded_manifest_is(const InstallState* state, const std::string& package,
                          const std::string& sha256) {
    if (!state) return false;
    const auto recorded = state->manifestSha256.find(package);
    return recorded != state->manifestSha256.end() && recorded->second == sha256;
}

bool same_size(const fs::path& file, std::uint64_t size) {
    std::error_code ec;
    const std::uintmax_t on_disk = fs::file_size(file, ec);
    return !ec && on_disk == size;
}

// What one check carries from package to package: the objects already staged, and the objects
// still to download (digest -> compressed size of the first file that needs it).
struct CheckWork {
    std::unordered_set<std::string> staged;
    std::unordered_map<std::string, std::uint64_t> downloads;
};

// Fills to_write and to_remove of a package plan whose installed and new manifests are set.
void plan_files(PackagePlan& plan, const fs::path& install_root, bool verify_all,
                CheckWork& work) {
    const fs::path base = package_folder(install_root, plan.manifest);
    const bool same_root = plan.installed && plan.installed->root == plan.manifest.root;

    // The installed manifest vouches for a file (no hashing) only under the same root.
    std::unordered_map<std::string_view, std::string_view> installed_hashes;
    if (same_root) {
        for (const FileEntry& file : plan.installed->files) {
            installed_hashes[file.path] = file.sha256;
        }
    }

    for (const FileEntry& file : plan.manifest.files) {
        const fs::path on_disk = base / path_from_utf8(file.path);
        bool unchanged = false;
        if (same_size(on_disk, file.size)) {
            const auto recorded = installed_hashes.find(file.path);
            const bool vouched = !verify_all && recorded != installed_hashes.end() &&
                                 recorded->second == file.sha256;
            unchanged = vouched || sha256_file_hex(on_disk) == file.sha256;
        }
        if (unchanged) continue;
        plan.to_write.push_back(file);
        if (!work.staged.contains(file.sha256)) work.downloads.try_emplace(file.sha256, file.csize);
    }

    if (!plan.installed) return;
    if (!same_root) {
        // The whole package moves to its new folder.
        for (const FileEntry& file : plan.installed->files) plan.to_remove.push_back(file.path);
        return;
    }
    std::unordered_set<std::string_view> new_paths;
    for (const FileEntry& file : plan.manifest.files) new_paths.insert(file.path);
    for (const FileEntry& file : plan.installed->files) {
        if (!new_paths.contains(file.path)) plan.to_remove.push_back(file.path);
    }
}

// A removal must never take away a file that the new release keeps at the same place: apply
// writes first and removes afterwards, so such a removal would delete the new file (a package
// whose root moved onto a folder it already covered, or a file handed from one package to
// another), and every later update would fail its verification the same way.
void keep_files_the_release_places(std::vector<PackagePlan>& plans) {
    const bool any_removal = std::any_of(plans.begin(), plans.end(), [](const PackagePlan& plan) {
        return !plan.to_remove.empty();
    });
    if (!any_removal) return;
    std::unordered_set<std::string> new_places;
    for (const PackagePlan& plan : plans) {
        for (const FileEntry& file : plan.manifest.files) {
            new_places.insert(root_relative(plan.manifest, file.path));
        }
    }
    for (PackagePlan& plan : plans) {
        if (!plan.installed) continue;
        std::erase_if(plan.to_remove, [&](const std::string& path) {
            return new_places.contains(root_relative(*plan.installed, path));
        });
    }
}

}  // namespace

Plan Engine::check(const InstallState* state) {
    const std::string& channel = options_.channel;
    send_progress(ProgressPhase::Check, 0, 0, "channel " + channel);
    // The index, its signature and the manifests come over one connection.
    http::Session session;
    http::Options request = depot_request_options(options_, cancel);
    request.session = &session;

    std::string body;
    bool not_found = false;
    try {
        body = fetch_text(depot_, index_path(channel), request, &not_found);
    } catch (const Error&) {
        if (not_found) throw Error("The '" + channel + "' channel has no releases yet.");
        throw;
    }
    if (!looks_like_index(body)) throw Error(std::string(kNotAnIndex));
    const std::string signature = fetch_text(depot_, signature_path(channel), request);

    std::optional<std::uint64_t> accepted;
    if (state) {
        const auto found = state->sequences.find(channel);
        if (found != state->sequences.end()) accepted = found->second;
    }
    Plan plan;
    plan.index = verify_channel_index(body, signature, options_.key, channel, accepted);
    send_log("Channel " + channel + ", index sequence " + std::to_string(plan.index.sequence));

    CheckWork work;
    work.staged = staged_object_names(staging_objects_dir(options_.root));

    for (const std::string& name : options_.packages) {
        if (cancelled()) throw Error("Cancelled.");
        const IndexEntry* entry = plan.index.find(name, options_.platform);
        if (!entry) {
            plan.unavailable.push_back(name);
            continue;
        }
        PackagePlan package;
        package.name = name;
        if (state) {
            const auto installed = state->packages.find(name);
            if (installed != state->packages.end()) package.installed = installed->second;
        }
        package.manifest_sha256 = entry->sha256;
        package.critical = entry->critical;

        if (package.installed && !options_.verify_all &&
            recorded_manifest_is(state, name, entry->sha256)) {
            package.manifest = *package.installed;
        } else {
            send_progress(ProgressPhase::Check, 0, 0, name + " " + entry->version);
            // A manifest longer than the signed index says is refused as it arrives.
            const std::uint64_t limit = entry->size != 0 ? entry->size : kMaxDocumentBytes;
            const std::string bytes = fetch_text(depot_, entry->manifest, request, nullptr, limit);
            package.manifest = bind_manifest(bytes, *entry, name, options_.platform);
        }

        plan_files(package, options_.root, options_.verify_all, work);
        plan.package_plans.push_back(std::move(package));
    }
    keep_files_the_release_places(plan.package_plans);

    plan.object_count = work.downloads.size();
    for (const auto& [sha256, csize] : work.downloads) plan.download_bytes += csize;
    plan.required_bytes =
        disk_space_needed(plan, work.staged, download_worker_count(options_.workers));
    return plan;
}

bool has_changes(const PackagePlan& plan) {
    if (!plan.installed) return true;
    return plan.installed->version != plan.manifest.version ||
           plan.installed->build != plan.manifest.build || !plan.to_write.empty() ||
           !plan.to_remove.empty();
}

bool Plan::update_available() const {
    for (const PackagePlan& plan : package_plans) {
        if (has_changes(plan)) return true;
    }
    return false;
}

bool Plan::critical_update() const {
    for (const PackagePlan& plan : package_plans) {
        if (plan.critical && (plan.name == "updater" || plan.name == "client") &&
            has_changes(plan)) {
            return true;
        }
    }
    return false;
}

bool Plan::updater_first(const fs::path& own_exe, const fs::path& root) const {
    const PackagePlan* updater = find_package("updater");
    if (!updater || !has_changes(*updater) || own_exe.empty()) return false;
    bool others_change = false;
    for (const PackagePlan& plan : package_plans) {
        if (&plan != updater && has_changes(plan)) others_change = true;
    }
    return others_change && same_file(own_exe, updater_executable(root));
}

Plan Plan::updater_only() const {
    Plan only;
    only.index = index;
    if (const PackagePlan* updater = find_package("updater")) {
        only.package_plans.push_back(*updater);
        for (const FileEntry& file : updater->to_write) only.download_bytes += file.csize;
    }
    return only;
}

const PackagePlan* Plan::find_package(std::string_view name) const {
    for (const PackagePlan& plan : package_plans) {
        if (plan.name == name) return &plan;
    }
    return nullptr;
}

}  // namespace emw
