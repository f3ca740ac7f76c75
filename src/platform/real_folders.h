// Links inside an install: the program writes, moves and deletes only below folders that are
// real folders of the install, never through a symbolic link (or, on Windows, a junction or
// another reparse point) that could lead out of it.
//
// These functions may run on any thread; the only state they keep is the folders that a
// registered root holds open (ConfinedRoot below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace emw {

// The first link on the way from root down to path: each folder below root is looked at in turn
// relative to the one above it, as the file system sees it and without following links (root
// itself is taken as it is). With with_last, path's own last part is looked at as well. Returns
// the link's path (root joined with the parts down to it), or an empty path when there is no
// link: the walk ends at the first part that does not exist or is not a folder, and a path that
// does not lie below root (lexically) has nothing to look at.
std::filesystem::path first_link_below(const std::filesystem::path& root,
                                       const std::filesystem::path& path, bool with_last);

// True when path itself is a link (not followed); false when it is anything else or missing.
bool is_link(const std::filesystem::path& path);

// Removes path and everything below it. A link, at path or anywhere below it, is removed as a
// link and never followed, so nothing outside the tree goes. Whatever cannot be removed is left
// and the walk goes on with the rest; ec then holds the first failure (cleared when everything
// went or nothing was there). Paths of any length.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

// Creates file, which must not exist yet, and writes bytes into it (not flushed to the disk).
// Anything already at its name, a link included, makes it fail without being followed or
// changed. Reports failures through ec (cleared on success); a file that was created but could
// not be written in full stays.
void write_new_file(const std::filesystem::path& file, std::string_view bytes,
                    std::error_code& ec);


// ---- Install roots the file operations keep to -------------------------------------------------
// While a ConfinedRoot for root lives, confining_root(path) names root for every path below it
// (the deepest such root when several are registered, for example by two engines of one test),
// and the program's file operations (FileOps, move_replace, write_file_atomic, the download's
// files) make their changes through the operations below that root. Thread-safe.
//
// Where the system lets it save work (Windows), a registered root also keeps the folders below it
// that the operations below it have verified open until the ConfinedRoot goes, so that each
// operation opens only what no earlier one has verified (VerifiedFolders). Those folders cannot
// be renamed or deleted by anyone else meanwhile; the operations below a root forget a folder
// (and everything below it) before they rename or delete it themselves.
class VerifiedFolders;

class ConfinedRoot {
public:
    explicit ConfinedRoot(std::filesystem::path root);
    ~ConfinedRoot();
    ConfinedRoot(const ConfinedRoot&) = delete;
    ConfinedRoot& operator=(const ConfinedRoot&) = delete;

private:
    std::filesystem::path root_;
    std::shared_ptr<VerifiedFolders> verified_;
};

// The registered root that path lies below, or an empty path.
std::filesystem::path confining_root(const std::filesystem::path& path);

// For the operations below a root: the folders kept for root itself (null when no ConfinedRoot
// of root lives, or the system keeps none), and those of every registered root. An operation
// holds what it got for as long as it runs, so that the folders stay open until it is done even
// when the ConfinedRoot goes meanwhile.
std::shared_ptr<VerifiedFolders> verified_folders_of(const std::filesystem::path& root);
std::vector<std::shared_ptr<VerifiedFolders>> every_verified_folders();
// Made by the platform for each ConfinedRoot; null where the system keeps no folders open.
std::shared_ptr<VerifiedFolders> make_verified_folders(const std::filesystem::path& root);

// ---- Operations below an install root -----------------------------------------------------------
// Each works on a path below root (lexically; root itself is taken as it is) through the folder
// that holds the path's last part, found by opening every folder below root relative to the one
// above it without following links. A folder swapped for a link at any moment, even between a
// check and the operation, is never entered: the operation fails with the code
// too_many_symbolic_link_levels instead. The last part itself is never followed either: a link
// there is renamed, linked or removed as the link it is. With an empty root, or a path that does
// not lie below root, the operation works on the path as given (following links).
//
// Failures are reported through ec (cleared on success) with the system's own code.
// On Windows every folder below root is opened relative to the handle of the one above it as
// itself (a junction, symbolic link or mount point is opened as the reparse point it is, and
// refused), and the folders on the way stay open without delete sharing while the operation
// runs, so that none of them can be renamed away meanwhile. Renames, hard links and new files
// are named relative to the handle of their folder, deletions go through a handle of the entry
// itself (a link is removed as a link).

// Moves from onto to, replacing it (one rename; to's folder must exist).
void rename_below(const std::filesystem::path& root, const std::filesystem::path& from,
                  const std::filesystem::path& to, std::error_code& ec);

// A second name to for the file from; never replaces an existing to.
void hard_link_below(const std::filesystem::path& root, const std::filesystem::path& from,
                     const std::filesystem::path& to, std::error_code& ec);

// Deletes a file, a link or an empty folder; false (without error) when nothing is there.
bool remove_below(const std::filesystem::path& root, const std::filesystem::path& path,
                  std::error_code& ec);

// Deletes a folder with everything in it, or a file or a link; never descends into a link.
// Nothing there is no error.
void remove_all_below(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::error_code& ec);

// Creates folder and the folders above it that are missing (up to root), none through a link.
void create_folders_below(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::error_code& ec);

// Copies the content of from (which may lie outside root) into to, as copy_file_content does
// (platform/file_copy.h).
void copy_file_below(const std::filesystem::path& root, const std::filesystem::path& from,
                     const std::filesystem::path& to, bool flush, std::error_code& ec);

// Flushes a file's data or a folder's entries, as sync_file and sync_folder do
// (platform/file_sync.h).
void sync_file_below(const std::filesystem::path& root, const std::filesystem::path& file,
                     std::error_code& ec);
void sync_folder_below(const std::filesystem::path& root, const std::filesystem::path& folder,
                       std::error_code& ec);

// Lets everyone who may read file run it as well (owner, group and others get execute rights);
// where files carry no such rights, does nothing.
void add_execute_below(const std::filesystem::path& root, const std::filesystem::path& file,
                       std::error_code& ec);

// write_new_file (above) for a file below root.
void write_new_file_below(const std::filesystem::path& root, const std::filesystem::path& file,
                          std::string_view bytes, std::error_code& ec);

// ---- A seam for tests ---------------------------------------------------------------------------
// Called, while set, by the walks below a root (the operations above and first_link_below) each
// time they are about to open a folder below one they hold open: with the folder's path (root
// joined with the parts down to it), after the walk looked at it or listed it and before it is
// opened. A folder that a registered root keeps verified is not opened again, so not shown. A test swaps the folder for a link there, as an attacker would between a check and the
// use. Set and clear it only while no walk runs on another thread; an empty hook clears it.
using FolderOpenHook = std::function<void(const std::filesystem::path& folder)>;
void set_folder_open_hook(FolderOpenHook hook);
// For the walks: true while a hook is set, and the call of it.
bool folder_open_hook_set();
void run_folder_open_hook(const std::filesystem::path& folder);

// A file below root opened for writing, neither through a link on the way nor at its name (a
// link there fails the opening). Closed when it goes.
class FileBelow {
public:
    FileBelow() = default;
    ~FileBelow();
    FileBelow(const FileBelow&) = delete;
    FileBelow& operator=(const FileBelow&) = delete;

    // Opens file (created when missing, mode 0644 before the umask), appending or truncating.
    bool open(const std::filesystem::path& root, const std::filesystem::path& file, bool append,
              std::error_code& ec);
    bool is_open() const { return handle_ != -1; }
    // Writes all of data; false with ec set when the system refused (a full disk included).
    bool write(const void* data, std::size_t size, std::error_code& ec);
    // Closes; false with ec set when the system reported a delayed write error.
    bool close(std::error_code& ec);

private:
    std::intptr_t handle_ = -1;
};

}  // namespace emw
