// The pieces of Engine::apply that are useful on their own: checking the files of a plan in
// place after the swap. The swap itself, its journal and its undoing are in engine/swap.h.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/install_paths.h"

namespace emw {

// Checks every file of the new manifests of plan under the engine's root: by size, and for the
// files the plan writes also by SHA-256. Sends Verify progress through the engine and reads its
// cancel flag before each file. Returns the number of files checked. Throws Error "Cancelled."
// or the report "<n> file(s) did not update. ..." naming the first five failing paths.
std::uint64_t verify_written(Engine& engine, const Plan& plan);

// Throws Error "<path> is a link. ..." (refuse_links_below) when a folder on the way from root to
// a file that plan writes or removes is a link, so that nothing is written, moved or deleted
// outside the install; also when the state folder or an entry of it is one
// (refuse_links_in_state_folder). Reads only.
void refuse_links_in_the_way(const Plan& plan, const std::filesystem::path& root);

}  // namespace emw
