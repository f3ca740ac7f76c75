// A small pool of threads working through a list of independent items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace emw::depot_tool {

// The worker count for jobs (0: one per processor), clamped to 1..16 and to the item count.
inline unsigned worker_count(unsigned jobs, std::size_t items) {
    unsigned count = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
    count = std::clamp(count, 1u, 16u);
    if (items < count) count = static_cast<unsigned>(std::max<std::size_t>(items, 1));
    return count;
}

// Calls work(item, worker) for every item in 0..count-1 on `workers` threads (worker is the
// thread's number, 0-based). The first exception stops the handing out of new items; items
// already running finish; then that exception is rethrown on the calling thread.
inline void for_each_parallel(std::size_t count, unsigned workers,
                              const std::function<void(std::size_t, unsigned)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::exception_ptr first_error;
    auto run = [&](unsigned worker) {
        while (!stop.load()) {
            const std::size_t item = next.fetch_add(1);
            if (item >= count) return;
            try {
                work(item, worker);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                stop = true;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run, w);
    run(0);
    for (auto& thread : threads) thread.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace emw::depot_tool
