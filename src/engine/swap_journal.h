// The journal of a swap: everything the swap of one apply will move, written to the disk (and
// flushed) before the first file moves, so that a run that was killed or lost its power in the
// middle of a swap can be finished or undone by the next run. docs/durability.md tells the whole
// story; this file holds the record and its file format.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace emw {

struct SwapJournal {
    // One file the swap writes. Before the swap the prepared copy exists and the backup does not;
    // the swap first keeps the previous file at the backup path (a second name for it, or the file
    // itself moved there), then moves the prepared copy onto the destination.
    struct Replace {
        std::filesystem::path destination;
        std::filesystem::path prepared;  // .emwupdate/staging/apply/<i>
        std::filesystem::path backup;    // empty when there was no previous file
        std::string object;              // digest of the staged object the copy was made from
        std::string item;                // relative path of the file in its package (messages)
        bool move_aside = false;         // the previous file must leave its name before the new
                                         // one comes (the running program, where it cannot be
                                         // replaced); not needed to undo or finish the swap
    };
    // One file the release no longer has: moved to its backup path. An entry without a backup
    // path is a file that was already gone; only its emptied folders are pruned after the commit.
    struct Remove {
        std::filesystem::path original;
        std::filesystem::path backup;
        std::filesystem::path base;  // the package folder; emptied folders are pruned below it
    };

    std::string old_state;  // SHA-256 of state.json before the swap; empty when there was none
    std::string new_state;  // SHA-256 of the state.json that commits the swap
    std::vector<Replace> replaced;
    std::vector<Remove> removed;
    // Folders the swap creates for new files, parents before children.
    std::vector<std::filesystem::path> created_folders;
};

// <root>/.emwupdate/journal.json.
std::filesystem::path journal_file(const std::filesystem::path& root);

// The journal as compact JSON with every path relative to root, '/'-separated.
std::string journal_to_json(const SwapJournal& journal, const std::filesystem::path& root);

// Reads a journal written by journal_to_json for the same root. Every path must be one the swap
// of this root can have written (an install path outside the state folder, a prepared copy or
// backup of the state folder, the retired program copy); anything else is refused. Throws Error
// "The update journal is damaged (<why>)".
SwapJournal parse_journal(std::string_view text, const std::filesystem::path& root);

}  // namespace emw
