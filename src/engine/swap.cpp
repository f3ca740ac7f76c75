// The swap and its two endings. Every function here decides from the journal and the disk, never
// from memory of what this process did, so that a crash at any point is finished or undone by the
// same code that handles a failure inside apply. The reasoning, step by step, is in
// docs/durability.md.
//
// Sections:
//   [swap]      moving the files, flushing their folders
//   [commit]    whether the state that commits the swap is on the disk
//   [undo]      putting the previous files back, then giving the space back
//   [finish]    deleting backups and staging after a commit
//   [recovery]  the next run's entry point
#include "engine/swap.h"

#include <set>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/sha256.h"
#include "engine/download.h"
#include "engine/install_paths.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Keeps the previous file of a replaced entry at its backup path.
void keep_previous(const SwapJournal::Replace& entry, FileOps& ops) {
    if (!entry.move_aside) {
        // A second name for the file: the destination never goes missing, and the new file
        // then replaces it with one rename.
        std::error_code ec;
        ops.hard_link(entry.destination, entry.backup, ec);
        if (!ec) return;
    }
    ops.move_replace(entry.destination, entry.backup);
}

}  // namespace

// ---- [swap] -----------------------------------------------------------------------------------

void perform_swap(const SwapJournal& journal, FileOps& ops,
                  const std::function<void(std::size_t)>& before_file) {
    // Each destination folder is made once, before the first file that goes into it: a release
    // has thousands of files in a few folders, and making sure of a folder walks down to it from
    // the install root (several system calls per folder on the way, on Windows many more).
    std::set<fs::path> folders_made;
    for (std::size_t i = 0; i < journal.replaced.size(); ++i) {
        const SwapJournal::Replace& entry = journal.replaced[i];
        if (before_file) before_file(i);
        if (!entry.backup.empty()) keep_previous(entry, ops);
        const fs::path folder = entry.destination.parent_path();
        if (folders_made.insert(folder).second) {
            std::error_code ec;
            create_folders(folder, ec);  // the move reports failures
        }
        ops.move_replace(entry.prepared, entry.destination);
    }
    for (const SwapJournal::Remove& entry : journal.removed) {
        if (!entry.backup.empty()) ops.move_replace(entry.original, entry.backup);
    }
}

std::error_code sync_swap_folders(const SwapJournal& journal, FileOps& ops,
                                  fs::path* failed_folder) {
    std::set<fs::path> folders;
    for (const SwapJournal::Replace& entry : journal.replaced) {
        folders.insert(entry.destination.parent_path());
        folders.insert(entry.prepared.parent_path());
        if (!entry.backup.empty()) folders.insert(entry.backup.parent_path());
    }
    for (const SwapJournal::Remove& entry : journal.removed) {
        if (entry.backup.empty()) continue;
        folders.insert(entry.original.parent_path());
        folders.insert(entry.backup.parent_path());
    }
    for (const fs::path& folder : journal.created_folders) folders.insert(folder.parent_path());

    std::error_code first;
    for (const fs::path& folder : folders) {
        if (!exists_no_follow(folder)) continue;  // a new folder that a rollback removed again
        std::error_code ec;
        ops.sync_folder(folder, ec);
        if (ec && !first) {
            first = ec;
            if (failed_folder) *failed_folder = folder;
        }
    }
    return first;
}

// ---- [commit] ---------------------------------------------------------------------------------

bool swap_committed(const SwapJournal& journal, const fs::path& root) {
    if (journal.new_state == journal.old_state) return false;  // the same bytes: nothing to tell
    try {
        if (!install_state_exists(root)) return false;
        return sha256_hex(read_file_text(state_file(root))) == journal.new_state;
    } catch (const Error&) {
        return false;  // unreadable: not the state this swap wrote
    }
}

// ---- [undo] -----------------------------------------------------------------------------------

bool roll_back_swap(const SwapJournal& journal, FileOps& ops, const SwapLog& log) noexcept {
    bool everything_back = true;
    const auto report = [&](const fs::path& path, const std::error_code& ec) {
        everything_back = false;
        if (!log) return;
        try {
            log("Rollback: cannot restore " + display_path(path) + ": " + system_error_text(ec));
        } catch (...) {
            // The caller's log failing must not stop the rest of the files from coming back.
        }
    };

    for (auto it = journal.removed.rbegin(); it != journal.removed.rend(); ++it) {
        if (it->backup.empty() || !exists_no_follow(it->backup)) continue;  // never moved
        std::error_code ec;
        ops.move_once(it->backup, it->original, ec);
        if (ec) report(it->original, ec);
    }

    for (auto it = journal.replaced.rbegin(); it != journal.replaced.rend(); ++it) {
        const bool had_previous = !it->backup.empty();
        const bool backup_there = had_previous && exists_no_follow(it->backup);
        std::error_code ec;
        // The prepared copy is gone only when it was moved onto the destination (it exists
        // before the swap starts). A previous file is kept before that move, so a destination
        // with a previous file and no backup was never replaced.
        if (!exists_no_follow(it->prepared) && exists_no_follow(it->destination) &&
            (!had_previous || backup_there)) {
            create_folders(it->prepared.parent_path(), ec);  // the move reports failures
            ops.move_once(it->destination, it->prepared, ec);
            if (ec) {
                report(it->destination, ec);
                continue;
            }
        }
        if (!backup_there) continue;
        if (exists_no_follow(it->destination) && same_file(it->backup, it->destination)) {
            // The backup is a second name of the destination: the previous file never left.
            ops.remove(it->backup, ec);
        } else {
            ops.move_once(it->backup, it->destination, ec);
        }
        if (ec) report(it->destination, ec);
    }

    for (auto it = journal.created_folders.rbegin(); it != journal.created_folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec) && !ec) {
            ops.remove(*it, ec);
        }
    }
    return everything_back;
}

void give_back_prepared(const SwapJournal& journal, const fs::path& root, FileOps& ops) noexcept {
    try {
        const fs::path objects = staging_objects_dir(root);
        for (const SwapJournal::Replace& entry : journal.replaced) {
            if (entry.object.empty() || !exists_no_follow(entry.prepared)) continue;
            const fs::path object = objects / entry.object;
            if (exists_no_follow(object)) continue;
            std::error_code ec;
            ops.move_once(entry.prepared, object, ec);  // the staged object itself, moved here
        }
        std::error_code ec;
        ops.remove_all(state_dir(root) / "staging" / "apply", ec);
        ops.remove(state_dir(root) / "backup", ec);  // only when empty
    } catch (...) {
        // Only space is at stake; the next apply clears the folder first.
    }
}

void abandon_swap(const SwapJournal& journal, const fs::path& root, FileOps& ops,
                  bool everything_back) noexcept {
    try {
        sync_swap_folders(journal, ops);
        if (!everything_back) return;
        // The journal goes before the prepared copies do: a journal whose copies are gone would
        // read as a swap whose new files are all in place.
        std::error_code ec;
        ops.remove(journal_file(root), ec);
        ops.sync_folder(state_dir(root), ec);
        give_back_prepared(journal, root, ops);
    } catch (...) {
        // Leftovers are cleared by the next apply.
    }
}

// ---- [finish] ---------------------------------------------------------------------------------

void finish_swap(const SwapJournal& journal, const fs::path& root, FileOps& ops) noexcept {
    try {
        std::error_code ec;
        ops.remove_all(state_dir(root) / "backup", ec);
        for (const SwapJournal::Remove& entry : journal.removed) {
            prune_empty_folders(entry.original.parent_path(), entry.base, ops);
        }
        ops.remove_all(state_dir(root) / "staging", ec);
        ops.remove(journal_file(root), ec);
    } catch (...) {
        // The journal stays when anything above threw; the next run finishes again.
    }
}

// ---- [recovery] -------------------------------------------------------------------------------

namespace {

void send(const SwapLog& log, const std::string& line) {
    if (log) log(line);
}

}  // namespace

bool interrupted_update_left_behind(const fs::path& root) {
    return exists_no_follow(journal_file(root)) ||
           exists_no_follow(state_dir(root) / "staging" / "apply");
}

Recovery recover_interrupted_update(const fs::path& root, FileOps& ops, const SwapLog& log) {
    const ConfinedRoot confined(root);
    refuse_links_in_state_folder(root);
    const fs::path file = journal_file(root);
    if (!exists_no_follow(file)) {
        // Killed while preparing: the copies never took part in a swap.
        std::error_code ec;
        if (exists_no_follow(state_dir(root) / "staging" / "apply")) {
            ops.remove_all(state_dir(root) / "staging" / "apply", ec);
            ops.remove(state_dir(root) / "backup", ec);  // only when empty
        }
        return Recovery::Nothing;
    }

    SwapJournal journal;
    try {
        journal = parse_journal(read_file_text(file), root);
    } catch (const Error& e) {
        send(log, std::string(e.what()) + "; it is set aside as journal.json.damaged. If files of "
                                          "the game are missing, use Verify / Repair.");
        fs::path aside = file;
        aside += ".damaged";
        std::error_code ec;
        ops.move_once(file, aside, ec);
        return Recovery::Nothing;
    }

    // The files are put back or cleaned up only where no link has come into their way since.
    for (const SwapJournal::Replace& entry : journal.replaced) {
        refuse_links_below(root, entry.destination, false);
    }
    for (const SwapJournal::Remove& entry : journal.removed) {
        refuse_links_below(root, entry.original, false);
    }

    if (swap_committed(journal, root)) {
        send(log, "Finishing an interrupted update");
        finish_swap(journal, root, ops);
        return Recovery::Finished;
    }
    send(log, "Undoing an interrupted update");
    const bool everything_back = roll_back_swap(journal, ops, log);
    abandon_swap(journal, root, ops, everything_back);
    if (!everything_back) {
        throw Error("An interrupted update could not be undone: files of the install are in use. "
                    "Close the game, the devkit and any tool with files open from the install "
                    "folder, then try again.");
    }
    return Recovery::Undone;
}

}  // namespace emw
