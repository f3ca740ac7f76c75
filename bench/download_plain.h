// The transport alone, for the download benchmark's two builds: every object of a list fetched
// into a file of its own by a few threads, each with one http::Session, as the engine's workers
// fetch them but without inflating, verifying or publishing. It tells the HTTP client's own cost
// apart from the rest of the download step (under wine: WinHTTP's against the file work's).
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "depot/depot_location.h"
#include "depot/http.h"
#include "depot/manifest.h"

namespace emw::bench {

// Throws std::runtime_error naming the first object that did not come whole.
inline void fetch_plain(const std::vector<FileEntry>& objects, const std::string& depot_text,
                        const std::filesystem::path& out, int workers) {
    const DepotLocation depot = parse_depot_location(depot_text);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string failure;
    const auto work = [&] {
        http::Session session;
        for (std::size_t i = next++; i < objects.size(); i = next++) {
            const FileEntry& entry = objects[i];
            http::Options options;
            options.session = &session;
            const http::Response response = http::detail::do_get_to_file(
                depot_url(depot, object_path(entry.sha256)), out / entry.sha256, options);
            if (response.status != 200 || response.content_length != entry.csize) {
                std::lock_guard lock(mutex);
                if (failure.empty()) failure = entry.sha256 + ": " + response.error;
                next = objects.size();
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    if (!failure.empty()) throw std::runtime_error("plain fetch failed: " + failure);
}

}  // namespace emw::bench
