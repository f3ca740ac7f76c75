// The pieces of Engine::apply that are useful on their own: the journal of the swap, undoing it,
// and checking the files of a plan in place after the swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/file_ops.h"

namespace emw {

// What the swap has moved so far, in order. Every entry describes a move that has happened.
struct ApplyJournal {
    struct Replaced {
        std::filesystem::path destination;
        std::filesystem::path backup;  // empty when there was no previous file
        bool applied = false;          // the prepared copy is in place
    };
    struct Removed {
        std::filesystem::path original;
        std::filesystem::path backup;
    };
    std::vector<Replaced> replaced;
    std::vector<Removed> removed;
};

// Undoes the journal through ops: removed files come back first, then the replaced files, each
// list from its last entry to its first, one replacing move per file and no retries. What cannot
// be put back stays where it is (in the backup folder, or as EMWUpdate.exe.old) and is named in
// a line "Rollback: cannot restore <path>: <system text>" sent to log (when log is set). Never
// throws.
void rollback(const ApplyJournal& journal, FileOps& ops,
              const std::function<void(const std::string&)>& log) noexcept;

// Checks every file of the new manifests of plan under the engine's root: by size, and for the
// files the plan writes also by SHA-256. Sends Verify progress through the engine and reads its
// cancel flag before each file. Returns the number of files checked. Throws Error "Cancelled."
// or the report "<n> file(s) did not update. ..." naming the first five failing paths.
std::uint64_t verify_written(Engine& engine, const Plan& plan);

// True when path lies strictly inside folder, comparing the lexically normal forms component by
// component with ASCII letters lower-cased (errs towards "inside" on case-insensitive systems).
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace emw
