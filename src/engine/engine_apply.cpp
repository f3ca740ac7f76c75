// Engine::apply: turns a plan whose objects are staged into the installed release.
//
// What is flushed when, and what a run that was killed at any point leaves for the next run to
// finish or undo, is told in docs/durability.md; this file follows it:
//   1. prepared copies are linked (or copied and flushed) from verified, flushed objects;
//   2. the journal naming every move is written and flushed before the first file moves;
//   3. after the swap and the verification the touched folders are flushed, then state.json is
//      replaced durably: that rename is the one commit point;
//   4. clean-up (backups, staging, emptied folders, the journal) after the commit.
//
// Sections:
//   [work lists]   what to write and remove, built once from the plan
//   [swap plan]    the journal: where each previous file is kept, which folders are new
//   [prepare]      staged objects linked or copied to .emwupdate/staging/apply
//   [verify]       every file of the new manifests checked in place
//   [state]        the new install state
//   [links]        no write, move or deletion through a link inside the install
//   [apply]        the steps in order, with the rollback guard around the swap
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/apply.h"
#include "engine/engine.h"
#include "engine/swap.h"
#include "platform/file_sync.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/real_folders.h"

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
    std::string sha256;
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
            work.writes.push_back({base / path_from_utf8(entry.path), objects / entry.sha256,
                                   entry.sha256, entry.exec, entry.path});
        }
        if (!package.installed) continue;
        const fs::path old_base = package_folder(root, *package.installed);
        for (const std::string& path : package.to_remove) {
            work.removals.push_back({old_base / path_from_utf8(path), old_base});
        }
    }
    return work;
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

// ---- [swap plan] ------------------------------------------------------------------------------

// Folders from `folder` upward that do not exist yet, parents first.
void add_missing_folders(fs::path folder, const fs::path& root, std::vector<fs::path>& created,
                         std::set<fs::path>& seen) {
    std::vector<fs::path> missing;
    while (path_is_strictly_inside(folder, root) && !seen.count(folder)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder, ec))) break;
        missing.push_back(folder);
        seen.insert(folder);
        folder = folder.parent_path();
    }
    created.insert(created.end(), missing.rbegin(), missing.rend());
}

// Everything the swap will move, decided before anything moves. Throws Error "A folder is in the
// way of <path>" when a destination is a folder (nothing has moved yet). Sets self_update when
// the running program is among the destinations.
SwapJournal plan_swap(const Engine& engine, const WorkLists& work, const fs::path& apply_dir,
                      const fs::path& backup_dir, bool& self_update) {
    const fs::path& root = engine.options().root;
    SwapJournal journal;
    std::set<fs::path> seen_folders;
    for (std::size_t i = 0; i < work.writes.size(); ++i) {
        const Write& write = work.writes[i];
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(write.destination, ec);
        if (fs::is_directory(status)) {
            throw Error("A folder is in the way of " + display_path(write.destination));
        }
        SwapJournal::Replace entry;
        entry.destination = write.destination;
        entry.prepared = apply_dir / std::to_string(i);
        entry.object = write.sha256;
        entry.item = write.path;
        if (fs::exists(status)) {
            if (same_file(write.destination, engine.options().own_exe)) {
                // The running program is retired next to itself and removed at the next start.
                // Where its file cannot be replaced while it runs, it has to leave its name first.
                entry.backup = root / kOldProgramName;
                entry.move_aside = !running_program_replaceable();
                self_update = true;
            } else {
                entry.backup = backup_dir / std::to_string(i);
                // Where a running program's file cannot be renamed over, neither can a file that
                // another program has open (a game file a viewer reads, sharing delete access):
                // it leaves its name first, which such a reader allows.
                entry.move_aside = !running_program_replaceable();
            }
        } else {
            add_missing_folders(write.destination.parent_path(), root, journal.created_folders,
                                seen_folders);
        }
        journal.replaced.push_back(std::move(entry));
    }
    for (std::size_t j = 0; j < work.removals.size(); ++j) {
        const Removal& removal = work.removals[j];
        std::error_code ec;
        // A file already gone (or a folder in its place) is not moved, but its folders are
        // pruned after the commit all the same.
        const bool present = fs::is_regular_file(fs::status(removal.file, ec));
        journal.removed.push_back(
            {removal.file, present ? backup_dir / (std::to_string(j) + "d") : fs::path(),
             removal.base});
    }
    return journal;
}

// ---- [prepare] --------------------------------------------------------------------------------

// Puts the staged object itself at prepared: a second name for it (nothing is copied, and the
// verified object stays for a rerun should the apply fail), or, where the file system has no hard
// links, the object moved there. An object that already has another name (a file of the install)
// is copied instead, so that no two installed files ever share their content on the disk.
void place_object(FileOps& ops, const fs::path& object, const fs::path& prepared,
                  std::error_code& ec) {
    const std::uintmax_t links = file_link_count(object, ec);
    if (!ec && links == 1) {
        ops.hard_link(object, prepared, ec);
        if (!ec) return;
        ops.move_once(object, prepared, ec);
        if (!ec) return;
    }
    ops.copy_file(object, prepared, ec);
}

// Makes every prepared copy of the journal. The last file that uses an object takes the object
// itself; the others get copies. Nothing in the install is touched, so a failure here needs no
// rollback (the caller gives the prepared copies back).
void prepare_files(Engine& engine, const WorkLists& work, const SwapJournal& journal) {
    std::map<std::string_view, std::size_t> last_use;
    for (std::size_t i = 0; i < work.writes.size(); ++i) last_use[work.writes[i].sha256] = i;

    FileOps& ops = engine.file_ops();
    for (std::size_t i = 0; i < work.writes.size(); ++i) {
        if (engine.cancelled()) throw Error("Cancelled.");
        const Write& write = work.writes[i];
        const fs::path& prepared = journal.replaced[i].prepared;
        std::error_code ec;
        if (last_use[write.sha256] == i) {
            place_object(ops, write.source, prepared, ec);
        } else {
            ops.copy_file(write.source, prepared, ec);
        }
        if (ec) {
            std::error_code missing;
            if (!fs::exists(write.source, missing)) {
                throw Error("Missing staged file for " + write.path + ": " + system_error_text(ec));
            }
            throw Error("Cannot write " + path_to_utf8(prepared) + ": " + system_error_text(ec));
        }
        // Where files carry permission bits, an executable of the release must be runnable.
        // Elsewhere this changes nothing.
        if (write.exec) add_execute_below(engine.options().root, prepared, ec);
    }
}

// ---- [state] ----------------------------------------------------------------------------------

// Files the swap moves out of the install (entries of files already gone do not count).
std::uint64_t removed_count(const SwapJournal& journal) {
    return static_cast<std::uint64_t>(
        std::count_if(journal.removed.begin(), journal.removed.end(),
                      [](const SwapJournal::Remove& entry) { return !entry.backup.empty(); }));
}

InstallState new_install_state(const Engine& engine, const Plan& plan, const InstallState& old,
                               const SwapJournal& journal) {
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
        !journal.replaced.empty() || removed_count(journal) > 0 ||
        std::any_of(plan.package_plans.begin(), plan.package_plans.end(),
                    [](const PackagePlan& package) { return has_changes(package); });
    if (changed) next.updatedAt = now;

    for (const PackagePlan& package : plan.package_plans) {
        next.packages[package.name] = package.manifest;
        next.manifestSha256[package.name] = package.manifest_sha256;
    }
    return next;
}

// The digest of state.json as it is now; empty when there is none.
std::string current_state_digest(const fs::path& root) {
    if (!install_state_exists(root)) return {};
    return sha256_hex(read_file_text(state_file(root)));
}

}  // namespace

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

// ---- [links] ----------------------------------------------------------------------------------

void refuse_links_in_the_way(const Plan& plan, const fs::path& root) {
    refuse_links_in_state_folder(root);
    // The walk down to a file looks at its folders only, so it is made once per folder, for the
    // first file the plan names in it: a release has thousands of files in a few folders, and
    // each look at a folder costs system calls (several on Windows). The link reported is the
    // one the walk to every file would have found first.
    std::set<fs::path> walked;
    const auto check_folder_of = [&](const fs::path& file) {
        if (walked.insert(file.parent_path()).second) refuse_links_below(root, file, false);
    };
    for (const PackagePlan& package : plan.package_plans) {
        const fs::path base = package_folder(root, package.manifest);
        for (const FileEntry& entry : package.to_write) {
            check_folder_of(base / path_from_utf8(entry.path));
        }
        if (!package.installed) continue;
        const fs::path old_base = package_folder(root, *package.installed);
        for (const std::string& path : package.to_remove) {
            check_folder_of(old_base / path_from_utf8(path));
        }
    }
}

// ---- [apply] ----------------------------------------------------------------------------------

namespace {

// The rollback guard's work; a throwing log callback must not keep the files from coming back.
void restore_previous_files(Engine& engine, const SwapJournal& journal) noexcept {
    try {
        engine.send_log("Update failed, restoring the previous files");
    } catch (...) {
    }
    const bool everything_back = roll_back_swap(journal, engine.file_ops(), engine.log);
    abandon_swap(journal, engine.options().root, engine.file_ops(), everything_back);
}

// Everything before the first move: the older retired program copy goes (the journal must not
// find a backup this swap did not make), the prepared copies are made, the new state is
// computed, and the journal naming both states is written and flushed. Returns the new state.
InstallState prepare_swap(Engine& engine, const Plan& plan, const InstallState& state,
                          const WorkLists& work, SwapJournal& journal, bool self_update) {
    const fs::path& root = engine.options().root;
    FileOps& ops = engine.file_ops();
    std::error_code ec;
    if (self_update) ops.remove(root / kOldProgramName, ec);
    prepare_files(engine, work, journal);
    InstallState next = new_install_state(engine, plan, state, journal);
    journal.old_state = current_state_digest(root);
    journal.new_state = sha256_hex(install_state_text(next));
    const fs::path apply_dir = state_dir(root) / "staging" / "apply";
    ops.sync_folder(apply_dir, ec);
    if (ec) throw Error("Cannot write " + path_to_utf8(apply_dir) + ": " + system_error_text(ec));
    ops.write_file_atomic(journal_file(root), journal_to_json(journal, root));
    return next;
}

// Flushes the folders the swap changed; a folder that cannot be flushed fails the apply, which
// has not committed yet.
void make_swap_durable(const SwapJournal& journal, FileOps& ops) {
    fs::path folder;
    const std::error_code ec = sync_swap_folders(journal, ops, &folder);
    if (ec) throw Error("Cannot write " + path_to_utf8(folder) + ": " + system_error_text(ec));
}

}  // namespace

ApplyResult Engine::apply(const Plan& plan, InstallState& state) {
    const fs::path& root = options_.root;
    const fs::path state_folder = state_dir(root);
    const fs::path apply_dir = state_folder / "staging" / "apply";
    const fs::path backup_dir = state_folder / "backup";
    FileOps& ops = file_ops();
    refuse_links_in_the_way(plan, root);
    std::error_code ec;
    create_folders(state_folder, ec);

    // Backups of a swap that a killed run left behind are its previous files: that swap is
    // finished or undone before this one clears anything.
    recover_interrupted_update(root, ops, log);

    const WorkLists work = build_work_lists(plan, root);
    if (touches_game_folder(work, root)) {
        const auto wait = static_cast<std::int32_t>(
            std::min<std::uint32_t>(options_.wait_ms, static_cast<std::uint32_t>(INT32_MAX)));
        std::vector<RunningProcess> running = wait_for_game_exit(wait);
        if (!running.empty()) throw BlockedError(std::string(kRunningMessage), std::move(running));
    }

    ops.remove_all(apply_dir, ec);
    ops.remove_all(backup_dir, ec);
    create_folders(apply_dir, ec);
    create_folders(backup_dir, ec);

    SwapJournal journal;
    InstallState next;
    bool self_update = false;
    try {
        journal = plan_swap(*this, work, apply_dir, backup_dir, self_update);
        next = prepare_swap(*this, plan, state, work, journal, self_update);
    } catch (...) {
        give_back_prepared(journal, root, ops);
        throw;
    }

    const std::uint64_t total = journal.replaced.size() + work.removals.size();
    ApplyResult result;
    try {
        perform_swap(journal, ops, [&](std::size_t i) {
            send_progress(ProgressPhase::Install, i, total, journal.replaced[i].item);
        });
        result.verified = verify_written(*this, plan);
        make_swap_durable(journal, ops);
        ops.write_install_state(root, next);
    } catch (...) {
        // Whatever failed, the install goes back to the previous files and the caller sees the
        // original failure, unless the new state is already on the disk (its write failed after
        // the move that publishes it): then the new release is what is installed.
        if (!swap_committed(journal, root)) {
            restore_previous_files(*this, journal);
            throw;
        }
    }
    state = std::move(next);
    result.written = journal.replaced.size();
    result.removed = removed_count(journal);
    result.self_updated = self_update;

    finish_swap(journal, root, ops);
    send_progress(ProgressPhase::Done, 1, 1, "");
    return result;
}

}  // namespace emw
