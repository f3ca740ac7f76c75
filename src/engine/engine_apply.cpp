// Engine::apply: turns a plan whose objects are staged into the installed release.
//
// Sections:
//   [work lists]   what to write and remove, built once from the plan
//   [prepare]      staged objects copied to .emwupdate/staging/apply before anything moves
//   [swap]         old files to backup, prepared copies into place, removals to backup
//   [verify]       every file of the new manifests checked in place
//   [state]        the new install state
//   [rollback]     the journal undone in reverse
//   [clean-up]     emptied folders pruned, staging and backup deleted
//   [apply]        the steps in order, with the rollback guard around the swap
#include <algorithm>
#include <climits>
#include <set>
#include <string_view>
#include <system_error>

#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/apply.h"
#include "engine/engine.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunningMessage =
    "Emberwake is running. Close the game and the devkit to continue.";
constexpr std::string_view kOldProgramName = "EMWUpdate.exe.old";

// ---- [work lists] -----------------------------------------------------------------------------

struct Write {
    fs::path destination;
    fs::path source;  // the staged object
    bool exec = false;
    std::string path;  // relative, for messages and progress
};

struct Removal {
    fs::path file;
    fs::path base;  // the package folder; pruning never goes above or deletes it
};

struct WorkLists {
    std::vector<Write> writes;
    std::vector<Removal> removals;
};

WorkLists build_work_lists(const Plan& plan, const fs::path& root) {
    const fs::path objects = state_dir(root) / "staging" / "objects";
    WorkLists work;
    for (const PackagePlan& package : plan.package_plans) {
        const fs::path base = package_folder(root, package.manifest);
        for (const FileEntry& entry : package.to_write) {
            work.writes.push_back(
                {base / path_from_utf8(entry.path), objects / entry.sha256, entry.exec, entry.path});
        }
        if (!package.installed) continue;
        const fs::path old_base = package_folder(root, *package.installed);
        for (const std::string& path : package.to_remove) {
            work.removals.push_back({old_base / path_from_utf8(path), old_base});
        }
    }
    return work;
}

// Components of the lexically normal form, without the empty last one of a trailing separator.
std::vector<std::string> normal_components(const fs::path& path, bool fold_case) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.lexically_normal()) {
        std::string text = path_to_utf8(part);
        parts.push_back(fold_case ? ascii_lower(text) : std::move(text));
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

bool strictly_inside(const fs::path& path, const fs::path& folder, bool fold_case) {
    const std::vector<std::string> inner = normal_components(path, fold_case);
    const std::vector<std::string> outer = normal_components(folder, fold_case);
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool touches_game_folder(const WorkLists& work, const fs::path& root) {
    const fs::path game = root / "game";
    for (const Write& write : work.writes) {
        if (path_is_inside(write.destination, game)) return true;
    }
    for (const Removal& removal : work.removals) {
        if (path_is_inside(removal.file, game)) return true;
    }
    return false;
}

// ---- [prepare] --------------------------------------------------------------------------------

// Copies every staged object to apply/<index>. Nothing in the install is touched, so a failure
// here needs no rollback.
void prepare_copies(Engine& engine, const std::vector<Write>& writes, const fs::path& apply_dir) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (engine.cancelled()) throw Error("Cancelled.");
        std::error_code ec;
        const fs::path prepared = apply_dir / std::to_string(i);
        engine.file_ops().copy_file(writes[i].source, prepared, ec);
        if (ec) throw Error("Missing staged file for " + writes[i].path + ": " + ec.message());
        // Where files carry permission bits, an executable of the release must be runnable.
        // Elsewhere this changes nothing.
        if (writes[i].exec) {
            fs::permissions(prepared,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ec);
        }
    }
}

// ---- [swap] -----------------------------------------------------------------------------------

struct SwapCounts {
    std::uint64_t written = 0;
    std::uint64_t removed = 0;
    bool self_updated = false;
};

// Moves the old files aside and the prepared copies in. Each journal entry is appended right after
// the move it describes; the lists are reserved up front so that appending cannot fail between a
// move and its record.
void swap_files(Engine& engine, const WorkLists& work, const fs::path& apply_dir,
                const fs::path& backup_dir, ApplyJournal& journal, SwapCounts& counts) {
    FileOps& ops = engine.file_ops();
    const fs::path root = engine.options().root;
    const std::uint64_t total = work.writes.size() + work.removals.size();
    journal.replaced.reserve(work.writes.size());
    journal.removed.reserve(work.removals.size());

    for (std::size_t i = 0; i < work.writes.size(); ++i) {
        const Write& write = work.writes[i];
        engine.send_progress(ProgressPhase::Install, i, total, write.path);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(write.destination, ec);
        if (fs::is_directory(status)) {
            throw Error("A folder is in the way of " + path_to_utf8(write.destination));
        }
        ApplyJournal::Replaced entry{write.destination, {}, false};
        if (fs::exists(status)) {
            if (same_file(write.destination, engine.options().own_exe)) {
                // The running program cannot go into backup (it may be locked against deletion);
                // it is retired next to itself and removed at the next start.
                entry.backup = root / kOldProgramName;
                std::error_code old_ec;
                if (fs::exists(fs::symlink_status(entry.backup, old_ec))) {
                    ops.remove(entry.backup, old_ec);
                }
                counts.self_updated = true;
            } else {
                entry.backup = backup_dir / std::to_string(i);
            }
            ops.move_replace(write.destination, entry.backup);
        }
        journal.replaced.push_back(std::move(entry));
        fs::create_directories(write.destination.parent_path(), ec);
        ops.move_replace(apply_dir / std::to_string(i), write.destination);
        journal.replaced.back().applied = true;
        ++counts.written;
    }

    for (std::size_t j = 0; j < work.removals.size(); ++j) {
        const Removal& removal = work.removals[j];
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(removal.file, ec))) continue;
        ApplyJournal::Removed entry{removal.file, backup_dir / (std::to_string(j) + "d")};
        ops.move_replace(entry.original, entry.backup);
        journal.removed.push_back(std::move(entry));
        ++counts.removed;
    }
}

// ---- [state] ----------------------------------------------------------------------------------

InstallState new_install_state(const Engine& engine, const Plan& plan, const InstallState& old,
                               const SwapCounts& counts) {
    const EngineOptions& options = engine.options();
    InstallState next = old;
    next.channel = options.channel;
    next.platform = options.platform;
    std::uint64_t& sequence = next.sequences[options.channel];  // 0 when absent
    sequence = std::max(sequence, plan.index.sequence);
    next.notesTitle = plan.index.notesTitle;
    next.notesUrl = plan.index.notesUrl;

    const std::string now = utc_timestamp();
    if (next.installedAt.empty()) next.installedAt = now;
    const bool changed =
        counts.written > 0 || counts.removed > 0 ||
        std::any_of(plan.package_plans.begin(), plan.package_plans.end(),
                    [](const PackagePlan& package) { return has_changes(package); });
    if (changed) next.updatedAt = now;

    for (const PackagePlan& package : plan.package_plans) {
        next.packages[package.name] = package.manifest;
        next.manifestSha256[package.name] = package.manifest_sha256;
    }
    return next;
}

// ---- [clean-up] -------------------------------------------------------------------------------

// Deletes emptied plain folders upward from the removed file's folder, strictly inside its base.
void prune_empty_folders(const Removal& removal) {
    fs::path folder = removal.file.parent_path();
    while (strictly_inside(folder, removal.base, false)) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(folder, ec);
        if (ec || !fs::is_directory(status)) return;
        const bool empty = fs::is_empty(folder, ec);
        if (ec || !empty || !fs::remove(folder, ec)) return;
        folder = folder.parent_path();
    }
}

// Removes the folder when empty, or with everything in it when the system says it is not empty.
void delete_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder, ec);
    if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists) {
        fs::remove_all(folder, ec);
    }
}

}  // namespace

bool path_is_inside(const fs::path& path, const fs::path& folder) {
    return strictly_inside(path, folder, true);
}

// ---- [verify] ---------------------------------------------------------------------------------

namespace {

bool file_matches(const fs::path& path, const FileEntry& entry, bool check_hash) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size != entry.size) return false;
    if (!check_hash) return true;
    try {
        return sha256_file_hex(path) == entry.sha256;
    } catch (const Error&) {
        return false;  // unreadable: it did not end up as planned
    }
}

std::string verify_report(const std::vector<std::string>& failures) {
    std::string report = std::to_string(failures.size()) +
                         " file(s) did not update. Another program may be using them (close the "
                         "game, the devkit and any tool with files open from the install folder) "
                         "or an antivirus may have blocked them. Nothing was changed:";
    const std::size_t shown = std::min<std::size_t>(failures.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) report += "\n  " + failures[i];
    if (failures.size() > 5) {
        report += "\n  ... and " + std::to_string(failures.size() - 5) + " more";
    }
    return report;
}

}  // namespace

std::uint64_t verify_written(Engine& engine, const Plan& plan) {
    std::uint64_t total = 0;
    for (const PackagePlan& package : plan.package_plans) total += package.manifest.files.size();

    std::uint64_t checked = 0;
    std::vector<std::string> failures;
    for (const PackagePlan& package : plan.package_plans) {
        const fs::path base = package_folder(engine.options().root, package.manifest);
        std::set<std::string_view> written;
        for (const FileEntry& entry : package.to_write) written.insert(entry.path);
        for (const FileEntry& entry : package.manifest.files) {
            if (engine.cancelled()) throw Error("Cancelled.");
            engine.send_progress(ProgressPhase::Verify, checked, total, entry.path);
            const fs::path path = base / path_from_utf8(entry.path);
            if (!file_matches(path, entry, written.count(entry.path) > 0)) {
                failures.push_back(display_path(path));
            }
            ++checked;
        }
    }
    if (!failures.empty()) throw Error(verify_report(failures));
    return checked;
}

// ---- [rollback] -------------------------------------------------------------------------------

void rollback(const ApplyJournal& journal, FileOps& ops,
              const std::function<void(const std::string&)>& log) noexcept {
    const auto report = [&](const fs::path& path, const std::error_code& ec) {
        if (!log) return;
        try {
            log("Rollback: cannot restore " + path_to_utf8(path) + ": " + ec.message());
        } catch (...) {
            // The caller's log failing must not stop the rest of the files from coming back.
        }
    };
    for (auto it = journal.removed.rbegin(); it != journal.removed.rend(); ++it) {
        std::error_code ec;
        ops.move_once(it->backup, it->original, ec);
        if (ec) report(it->original, ec);
    }
    for (auto it = journal.replaced.rbegin(); it != journal.replaced.rend(); ++it) {
        std::error_code ec;
        if (it->applied) ops.remove(it->destination, ec);
        if (it->backup.empty()) continue;
        ops.move_once(it->backup, it->destination, ec);
        if (ec) report(it->destination, ec);
    }
}

// ---- [apply] ----------------------------------------------------------------------------------

namespace {

// The rollback guard's work; a throwing log callback must not keep the files from coming back.
void restore_previous_files(Engine& engine, const ApplyJournal& journal) noexcept {
    try {
        engine.send_log("Update failed, restoring the previous files");
    } catch (...) {
    }
    rollback(journal, engine.file_ops(), engine.log);
}

}  // namespace

ApplyResult Engine::apply(const Plan& plan, InstallState& state) {
    const fs::path& root = options_.root;
    const fs::path state_folder = state_dir(root);
    const fs::path staging = state_folder / "staging";
    const fs::path apply_dir = staging / "apply";
    const fs::path backup_dir = state_folder / "backup";
    std::error_code ec;
    fs::create_directories(state_folder, ec);
    const WorkLists work = build_work_lists(plan, root);

    if (touches_game_folder(work, root)) {
        const auto wait = static_cast<std::int32_t>(
            std::min<std::uint32_t>(options_.wait_ms, static_cast<std::uint32_t>(INT32_MAX)));
        std::vector<RunningProcess> running = wait_for_game_exit(wait);
        if (!running.empty()) throw BlockedError(std::string(kRunningMessage), std::move(running));
    }

    fs::remove_all(apply_dir, ec);
    fs::remove_all(backup_dir, ec);
    fs::create_directories(apply_dir, ec);
    fs::create_directories(backup_dir, ec);

    prepare_copies(*this, work.writes, apply_dir);

    ApplyResult result;
    ApplyJournal journal;
    SwapCounts counts;
    try {
        swap_files(*this, work, apply_dir, backup_dir, journal, counts);
        result.verified = verify_written(*this, plan);
        InstallState next = new_install_state(*this, plan, state, counts);
        file_ops().write_install_state(root, next);
        state = std::move(next);
    } catch (...) {
        // Whatever failed, the install goes back to the previous files and the caller sees the
        // original failure (result, with self_updated, is never returned from here).
        restore_previous_files(*this, journal);
        fs::remove_all(apply_dir, ec);
        throw;
    }
    result.written = counts.written;
    result.removed = counts.removed;
    result.self_updated = counts.self_updated;

    for (const Removal& removal : work.removals) prune_empty_folders(removal);
    delete_folder(backup_dir);
    delete_folder(staging);
    send_progress(ProgressPhase::Done, 1, 1, "");
    return result;
}

}  // namespace emw
