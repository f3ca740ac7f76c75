// The swap of an apply and everything that finishes or undoes it, in this process or in the next
// run after a crash. All of it works from a SwapJournal and from what is on the disk, so the same
// functions serve a failure inside apply and the recovery of a run that was killed: each step
// can be repeated after an interruption at any point and comes to the same end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "engine/file_ops.h"
#include "engine/swap_journal.h"

namespace emw {

using SwapLog = std::function<void(const std::string&)>;

// Moves the files: for each replaced file in order, before_file(index) is called, the previous
// file is kept at its backup path (a hard link where the file system has them and the file may
// be replaced in place, else the file itself moved there), and the prepared copy is moved onto
// the destination (creating the folders it needs); then each removed file is moved to its backup.
// Throws the Error of the first move that fails; what moved until then is undone by
// roll_back_swap.
void perform_swap(const SwapJournal& journal, FileOps& ops,
                  const std::function<void(std::size_t)>& before_file);

// Flushes every folder whose entries the swap changes (destinations, backups, new folders, the
// prepared copies' folder). Returns the first failure and stores its folder in failed_folder;
// the other folders are flushed all the same.
std::error_code sync_swap_folders(const SwapJournal& journal, FileOps& ops,
                                  std::filesystem::path* failed_folder = nullptr);

// True when state.json is the state the swap commits (and differs from the one before it): the
// swap is then finished forward, otherwise it is undone.
bool swap_committed(const SwapJournal& journal, const std::filesystem::path& root);

// Puts every file the journal names back as it was before the swap, judging from the disk what
// the swap had done: removed files come back first, then the replaced files, each list from its
// last entry to its first; each new file goes back to its prepared copy, each previous file to
// its name, and folders the swap created are removed when empty. A file that cannot be put back
// is named in a line "Rollback: cannot restore <path>: <reason>" sent to log (when set) and stays
// at its backup path. Returns true when everything is back. Never throws.
bool roll_back_swap(const SwapJournal& journal, FileOps& ops, const SwapLog& log) noexcept;

// After a commit: deletes the backups (the retired program copy EMWUpdate.exe.old stays for the
// next start), prunes folders emptied by removals, deletes the staging area and then the journal.
// Errors are ignored; running it again finishes what an interruption left. Never throws.
void finish_swap(const SwapJournal& journal, const std::filesystem::path& root,
                 FileOps& ops) noexcept;

// After a rollback: when everything is back, flushes the restored names, deletes the journal
// (flushed) and then gives the space of the prepared copies back, returning each to the staging
// objects when its object is no longer there (a verified download a rerun can use). When not
// everything is back, the journal, the prepared copies and the backups all stay so that the next
// run can try again. Never throws.
void abandon_swap(const SwapJournal& journal, const std::filesystem::path& root, FileOps& ops,
                  bool everything_back) noexcept;

// Prepared copies that never took part in a swap (preparing failed, or the journal could not be
// written), or whose swap was undone: each goes back to the staging objects when its object is
// missing, the rest of .emwupdate/staging/apply is deleted, and so is the backup folder when it
// is empty. Never throws.
void give_back_prepared(const SwapJournal& journal, const std::filesystem::path& root,
                        FileOps& ops) noexcept;

enum class Recovery {
    Nothing,   // no journal: no swap was interrupted
    Finished,  // the interrupted swap had committed; its clean-up is done now
    Undone,    // the interrupted swap had not committed; the previous files are back
};

// Whether an apply was interrupted here: a journal, or prepared copies, are left behind.
bool interrupted_update_left_behind(const std::filesystem::path& root);

// Resolves what an interrupted apply left behind, before anything else touches the install:
// reads .emwupdate/journal.json and finishes the swap (state committed) or undoes it; without a
// journal, deletes the prepared copies of an apply killed while preparing. The caller
// holds the install lock. Lines go to log (may be empty). A damaged journal is set aside as
// journal.json.damaged with a line saying so (Verify / Repair then puts the files right). Throws
// Error "An interrupted update could not be undone ..." when files cannot be put back yet (they
// are named in the log), and Error "<path> is a link. ..." before touching anything when the state
// folder or a folder on the way to a file of the journal is a link; the journal then stays for
// the next run.
Recovery recover_interrupted_update(const std::filesystem::path& root, FileOps& ops,
                                    const SwapLog& log);

}  // namespace emw
