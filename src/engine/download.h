// Pieces shared by the engine's check and download steps: the staging objects folder, the request
// options every depot fetch uses, and the pure rules of the download (work list, worker count,
// retry waits), kept apart so that they can be tested without a depot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "depot/http.h"
#include "depot/manifest.h"
#include "engine/engine.h"

namespace emw {

// <root>/.emwupdate/staging/objects: verified objects named by their digest, plus the ".z" and
// ".tmp" files of downloads in progress.
std::filesystem::path staging_objects_dir(const std::filesystem::path& root);

// The names in the staging objects folder that are whole digests: objects an earlier download
// finished (they are verified again before use). A missing folder holds none; other listing
// errors throw Error "Cannot read <folder>: <reason>".
std::unordered_set<std::string> staged_object_names(const std::filesystem::path& folder);

// The engine's two time-outs and its cancel flag as options for one depot request; everything
// else (progress, resume offset, size limit) is left for the caller to fill in.
http::Options depot_request_options(const EngineOptions& options,
                                    const std::atomic<bool>* cancel);

// The distinct objects of a plan (by sha256), in order of first appearance over the package
// plans and their to_write lists; each with the first file that needs it.
std::vector<FileEntry> download_work_list(const Plan& plan);

// Most bytes a download of the object may bring: its stated compressed size (csize), or, when
// the manifest states none, the file's size plus a quarter plus 1 MiB (far above what deflate
// produces), so that an endless answer still ends.
std::uint64_t download_limit(const FileEntry& entry);

// The number of download threads: the option clamped to 1..16.
int download_worker_count(std::int32_t workers);

// The wait after failed attempt `attempt` (from 1): 10 ms for a folder depot, attempt x 500 ms
// for a web depot.
std::chrono::milliseconds retry_wait(bool local_depot, int attempt);

}  // namespace emw
