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

}  // namespace emw
