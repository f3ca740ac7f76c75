// Engine::download: brings every object a plan needs into .emwupdate/staging/objects, inflated
// and verified, with a small pool of worker threads. Each object resumes from a partial ".z" file
// when the depot allows it, is retried a fixed number of times, is inflated while it is hashed,
// and is accepted only when content hash and size match the manifest.
//
// The depot is not trusted until the hashes say so: a download stops as soon as it passes the
// object's compressed size, and inflating stops as soon as it passes the file's size, so neither
// the disk nor the memory can be filled by a hostile server. Nothing in the install is touched.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <optional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/apply.h"
#include "engine/disk_space.h"
#include "engine/download.h"
#include "engine/engine.h"
#include "engine/inflate.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

fs::path staging_objects_dir(const fs::path& root) {
    return state_dir(root) / "staging" / "objects";
}

namespace {

// Every name in folder that `keep` accepts; none when the folder is missing. Throws Error
// "Cannot read <folder>: <reason>" for other listing errors.
template <typename Keep>
std::unordered_set<std::string> names_in(const fs::path& folder, Keep keep) {
    std::unordered_set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return names;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = path_to_utf8(it->path().filename());
        if (keep(name)) names.insert(std::move(name));
    }
    if (ec) throw Error("Cannot read " + path_to_utf8(folder) + ": " + system_error_text(ec));
    return names;
}

}  // namespace

std::unordered_set<std::string> staged_object_names(const fs::path& folder) {
    return names_in(folder, [](const std::string& name) { return is_sha256_hex(name); });
}

http::Options depot_request_options(const EngineOptions& options,
                                    const std::atomic<bool>* cancel) {
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    http::Options request;
    request.connect_timeout_ms =
        static_cast<std::int32_t>(std::min(options.connect_timeout_ms, kLargest));
    request.transfer_timeout_ms =
        static_cast<std::int32_t>(std::min(options.transfer_timeout_ms, kLargest));
    request.cancel = cancel;
    return request;
}

std::vector<FileEntry> download_work_list(const Plan& plan) {
    std::vector<FileEntry> work;
    std::unordered_set<std::string> seen;
    for (const PackagePlan& package : plan.package_plans) {
        for (const FileEntry& file : package.to_write) {
            if (seen.insert(file.sha256).second) work.push_back(file);
        }
    }
    return work;
}

// A bound far above what deflate can produce for the file's size (about 0.03% growth plus a few
// bytes) where the manifest states no compressed size, so that an endless answer still ends.
std::uint64_t download_limit(const FileEntry& entry) {
    if (entry.csize != 0) return entry.csize;
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t slack = entry.size / 4 + 1024 * 1024;
    return entry.size > kMax - slack ? kMax : entry.size + slack;
}

int download_worker_count(std::int32_t workers) { return std::clamp<std::int32_t>(workers, 1, 16); }

std::chrono::milliseconds retry_wait(bool local_depot, int attempt) {
    if (local_depot) return std::chrono::milliseconds(10);
    return std::chrono::milliseconds(500) * attempt;
}

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the workers of one download call; owned by the calling thread.
struct DownloadRun {
    DownloadRun(const std::vector<FileEntry>& list, std::unordered_set<std::string> names)
        : work(list), staged(std::move(names)) {}

    const std::vector<FileEntry>& work;
    // What the staging objects folder held when the download began (the install lock keeps
    // anyone else from adding to it). An object or partial download named nowhere in it is not
    // looked for: asking for a name that is not there is cheap on Linux, but where names are
    // matched without regard to case (Windows' file systems, wine) it can mean reading the whole
    // folder, which holds thousands of objects by the end of a large install.
    const std::unordered_set<std::string> staged;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};  // compressed bytes accounted so far
    std::uint64_t total = 0;
    std::atomic<bool> stop{false};  // set by the first worker that fails
    std::mutex progress_mutex;      // held while a progress event is sent
    std::mutex error_mutex;
    bool failed = false;
    std::string first_error;
};

std::uint64_t size_or_zero(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// Below a confined install root (the staging folder), through no link on the way.
void remove_quietly(const fs::path& file) {
    std::error_code ec;
    remove_below(confining_root(file), file, ec);
}

// done -= amount, but never below zero.
void take_back(std::atomic<std::uint64_t>& done, std::uint64_t amount) {
    std::uint64_t current = done.load();
    while (!done.compare_exchange_weak(current, current - std::min(current, amount))) {
    }
}

// Sleeps, but wakes early when the engine is cancelled.
void pause_unless_cancelled(const Engine& engine, std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    while (!engine.cancelled()) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        const Clock::duration slice = std::chrono::milliseconds(20);
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, slice));
    }
}

// The paths of one object inside the staging objects folder.
struct ObjectFiles {
    ObjectFiles(const fs::path& folder, const std::string& sha256)
        : verified(folder / sha256),
          partial(folder / (sha256 + ".z")),
          inflating(folder / (sha256 + ".tmp")) {}

    fs::path verified;   // the inflated content, accepted
    fs::path partial;    // the compressed object as downloaded so far
    fs::path inflating;  // inflated output being written and hashed
};

// An object an earlier run finished is used when its size and hash still hold; otherwise it is
// deleted and downloaded again.
bool staged_object_holds(const fs::path& verified, const FileEntry& entry) {
    std::error_code ec;
    if (!fs::exists(verified, ec)) return false;
    if (fs::file_size(verified, ec) == entry.size && !ec) {
        try {
            if (sha256_file_hex(verified) == entry.sha256) return true;
        } catch (const Error&) {
            // Unreadable: treated like a damaged copy.
        }
    }
    remove_quietly(verified);
    return false;
}

// An object whose inflated content matched the manifest, waiting in its ".tmp" file to be
// flushed and moved into place.
struct VerifiedObject {
    const FileEntry* entry = nullptr;
    fs::path inflating;  // the ".tmp" file
    fs::path verified;   // its final name
    int attempt = 0;           // the attempt that brought it
    std::uint64_t counted = 0;  // the bytes that attempt added to DownloadRun::done
};

// Inflates the complete ".z" file and checks the content against the manifest. The ".z" file is
// deleted either way (the ".tmp" file holds all that is needed now); a failed attempt leaves no
// ".tmp" either.
FetchResult verify_partial(const ObjectFiles& files, const FileEntry& entry) {
    FetchResult result{FetchStatus::Failed, {}};
    try {
        const InflateResult inflated = inflate_and_hash(files.partial, files.inflating, entry.size);
        if (inflated.sha256 == entry.sha256 && inflated.size == entry.size) {
            remove_quietly(files.partial);
            return {};
        }
        result.error = "checksum mismatch";
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    remove_quietly(files.partial);
    remove_quietly(files.inflating);
    return result;
}

// Flushes a verified object's content to the disk and only then gives it its name (the apply
// makes it an installed file, and the install state will vouch for it). Returns why that failed,
// leaving no ".tmp" behind, or nothing.
std::optional<std::string> publish_object(FileOps& ops, const VerifiedObject& object) {
    try {
        std::error_code ec;
        ops.sync_file(object.inflating, ec);
        if (ec) throw Error(cannot_write_text(object.inflating, ec));
        ops.move_replace(object.inflating, object.verified);
        return std::nullopt;
    } catch (const std::exception& e) {
        remove_quietly(object.inflating);
        return std::string(e.what());
    }
}

struct PublishFailure {
    VerifiedObject object;
    std::string error;
};

// A download worker's flusher: flushes and names the worker's verified objects on a thread of
// its own, so that the worker's next request does not wait for the disk. It holds one object at
// a time: handing over the next waits until the one before is flushed and named, which keeps the
// files in flight per worker as they were. Without a thread of its own it publishes at once.
class Flusher {
public:
    explicit Flusher(FileOps& ops) : ops_(ops) {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            // Published by the worker itself.
        }
    }

    ~Flusher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    // Waits until the object handed over before is published, then takes this one. Returns the
    // failure of the one before (or, without a thread, of this one).
    std::optional<PublishFailure> hand_over(VerifiedObject object) {
        if (!thread_.joinable()) {
            std::optional<std::string> error = publish_object(ops_, object);
            if (!error) return std::nullopt;
            return PublishFailure{std::move(object), std::move(*error)};
        }
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !pending_; });
        std::optional<PublishFailure> before = std::exchange(failure_, std::nullopt);
        pending_ = std::move(object);
        lock.unlock();
        work_.notify_one();
        return before;
    }

    // Waits until every object handed over is published; returns the last one's failure.
    std::optional<PublishFailure> finish() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !pending_; });
        return std::exchange(failure_, std::nullopt);
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return pending_ || quit_; });
            if (!pending_) return;
            const VerifiedObject object = *pending_;
            lock.unlock();
            std::optional<std::string> error = publish_object(ops_, object);
            lock.lock();
            if (error) failure_ = PublishFailure{object, std::move(*error)};
            pending_.reset();
            idle_.notify_all();
        }
    }

    FileOps& ops_;
    std::mutex mutex_;
    std::condition_variable work_;  // an object was handed over, or the flusher is closing
    std::condition_variable idle_;  // the object in hand is published
    std::optional<VerifiedObject> pending_;
    std::optional<PublishFailure> failure_;
    bool quit_ = false;
    std::thread thread_;  // last: started once the rest is in place
};

class ObjectFetch {
public:
    // session: the worker's connections, used for this object's requests.
    ObjectFetch(Engine& engine, const FileEntry& entry, DownloadRun& run, http::Session& session)
        : engine_(engine),
          entry_(entry),
          run_(run),
          session_(session),
          files_(staging_objects_dir(engine.options().root), entry.sha256) {}

    // Makes the object present: nothing when an earlier run's copy still holds, else its
    // verified content in the ".tmp" file, to be published. Starts at attempt first_attempt
    // (a later one when publishing an earlier attempt's content failed). Throws Error.
    std::optional<VerifiedObject> run(int first_attempt = 1) {
        if (first_attempt == 1 && run_.staged.count(entry_.sha256) &&
            staged_object_holds(files_.verified, entry_)) {
            run_.done += entry_.csize;
            return std::nullopt;
        }
        // A partial download to resume is one an earlier run left, or one an attempt of this
        // run made.
        partial_may_exist_ = first_attempt > 1 || run_.staged.count(entry_.sha256 + ".z") > 0;
        const bool local = engine_.depot().local;
        const int attempts = std::max<std::int32_t>(engine_.options().attempts, 1);
        std::string error;
        for (int attempt = first_attempt; attempt <= attempts; ++attempt) {
            if (engine_.cancelled()) throw Error("Cancelled.");
            const FetchResult result = one_attempt(local);
            if (result.ok()) {
                return VerifiedObject{&entry_, files_.inflating, files_.verified, attempt,
                                      counted_};
            }
            error = result.error;
            retrying(engine_, entry_, error, attempt);
        }
        throw Error("Could not download " + entry_.path + ": " + error);
    }

    // Says that the attempt failed and why, and waits before the next one.
    static void retrying(Engine& engine, const FileEntry& entry, const std::string& error,
                         int attempt) {
        engine.send_log("Retrying " + entry.path + " (" + error + ")");
        const int attempts = std::max<std::int32_t>(engine.options().attempts, 1);
        if (attempt < attempts) {
            pause_unless_cancelled(engine, retry_wait(engine.depot().local, attempt));
        }
    }

private:
    // Ok when the object's content is verified in the ".tmp" file, else why the attempt failed.
    // Throws Error "Cancelled." when the transfer was cancelled.
    FetchResult one_attempt(bool local) {
        const std::uint64_t limit = download_limit(entry_);
        std::uint64_t have = partial_may_exist_ ? size_or_zero(files_.partial) : 0;
        partial_may_exist_ = true;
        if (have > limit || (entry_.csize == 0 && have == limit)) {
            remove_quietly(files_.partial);
            have = 0;
        }
        counted_ = have;
        run_.done += have;

        FetchResult result;
        const bool complete = entry_.csize != 0 && have >= entry_.csize;
        if (!complete) result = fetch_partial(local, have, limit);
        if (result.status == FetchStatus::Cancelled) throw Error("Cancelled.");
        if (result.ok()) result = verify_partial(files_, entry_);
        if (result.ok()) return result;

        // A refused range, and an answer longer than the object, both start over from zero.
        if (result.status == FetchStatus::RangeRefused || result.status == FetchStatus::TooLarge) {
            remove_quietly(files_.partial);
        }
        take_back(run_.done, counted_);
        return result;
    }

    // Downloads the object into the ".z" file: from `have` on for a web depot, whole for a folder
    // depot. Returns fetch_to_file's result.
    FetchResult fetch_partial(bool local, std::uint64_t have, std::uint64_t limit) {
        const std::uint64_t range_start = local ? 0 : have;
        http::Options request = depot_request_options(engine_.options(), engine_.cancel);
        request.resume_offset = range_start;
        request.max_bytes = limit - range_start;
        request.session = &session_;
        request.progress = [this, range_start, have](std::uint64_t received, std::uint64_t) {
            const std::uint64_t current = received + (range_start != 0 ? have : 0);
            if (current > counted_) {
                run_.done += current - counted_;
                counted_ = current;
            }
            {
                std::lock_guard lock(run_.progress_mutex);
                engine_.send_progress(ProgressPhase::Download, run_.done.load(), run_.total,
                                      entry_.path);
            }
            return !engine_.cancelled();
        };
        const FetchResult result =
            fetch_to_file(engine_.depot(), object_path(entry_.sha256), files_.partial, request);
        if (result.ok() && local) {
            const std::uint64_t copied = size_or_zero(files_.partial);
            if (copied > counted_) {
                run_.done += copied - counted_;
                counted_ = copied;
            }
        }
        return result;
    }

    Engine& engine_;
    const FileEntry& entry_;
    DownloadRun& run_;
    http::Session& session_;
    ObjectFiles files_;
    std::uint64_t counted_ = 0;  // bytes of this attempt added to run_.done
    bool partial_may_exist_ = true;  // false: there is certainly no ".z" file to look at
};

// One worker: takes objects from the shared list until it is empty or the run stops. The
// worker's connection (and TLS session) carries all its objects; it is the worker's alone and
// closes when the worker ends. Its flusher publishes each verified object while the worker goes
// on with the next; an object whose publishing failed is taken up again like any failed attempt
// (same log line, same attempt count, same final text). The worker ends only once everything it
// handed over is published.
void run_worker(Engine& engine, DownloadRun& run) {
    http::Session session;
    Flusher flusher(engine.file_ops());
    const int attempts = std::max<std::int32_t>(engine.options().attempts, 1);
    std::optional<VerifiedObject> again;  // an object to take up again, after its attempt
    // Counts a failed publishing as a failed attempt; throws when it was the last one.
    const auto failed = [&](PublishFailure failure) {
        take_back(run.done, failure.object.counted);
        const FileEntry& entry = *failure.object.entry;
        ObjectFetch::retrying(engine, entry, failure.error, failure.object.attempt);
        if (failure.object.attempt >= attempts) {
            throw Error("Could not download " + entry.path + ": " + failure.error);
        }
        again = std::move(failure.object);
    };
    try {
        for (;;) {
            if (run.stop.load() || engine.cancelled()) break;
            const FileEntry* entry = nullptr;
            int first_attempt = 1;
            if (again) {
                entry = again->entry;
                first_attempt = again->attempt + 1;
                again.reset();
            } else {
                const std::uint64_t index = run.next.fetch_add(1);
                if (index >= run.work.size()) {
                    std::optional<PublishFailure> last = flusher.finish();
                    if (!last) break;
                    failed(std::move(*last));
                    continue;
                }
                entry = &run.work[index];
            }
            std::optional<VerifiedObject> verified =
                ObjectFetch(engine, *entry, run, session).run(first_attempt);
            if (verified) {
                if (std::optional<PublishFailure> before = flusher.hand_over(std::move(*verified))) {
                    failed(std::move(*before));
                }
            }
            std::lock_guard lock(run.progress_mutex);
            engine.send_progress(ProgressPhase::Download, run.done.load(), run.total, entry->path);
        }
        // Stopped by another worker's failure or by a cancel: what is in hand is still
        // published, and its failure no longer matters.
        flusher.finish();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(run.error_mutex);
            if (!run.failed) {
                run.failed = true;
                run.first_error = e.what();
            }
        }
        run.stop = true;
        flusher.finish();
    }
}

// After a failed download on a disk that cannot hold the rest anyway, the partial ".z" and
// ".tmp" files only take space: they are deleted, and the verified objects stay for a rerun.
// On a disk with room they stay, so that the next run resumes them.
void give_back_partials(const fs::path& folder, const std::vector<FileEntry>& work) {
    std::uint64_t still_needed = 0;
    for (const FileEntry& entry : work) {
        std::error_code ec;
        if (!fs::exists(folder / entry.sha256, ec)) {
            still_needed += allocated_bytes(entry.size) + allocated_bytes(entry.csize);
        }
    }
    const std::optional<std::uint64_t> free = free_disk_bytes(folder);
    if (!free || *free >= still_needed) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path extension = it->path().extension();
        if (extension == ".z" || extension == ".tmp") remove_quietly(it->path());
    }
}

}  // namespace

void Engine::download(const Plan& plan) {
    refuse_links_in_the_way(plan, options_.root);
    const fs::path objects = staging_objects_dir(options_.root);
    // Verified objects, and the partial downloads (".z") an earlier run left.
    std::unordered_set<std::string> staged = names_in(objects, [](const std::string& name) {
        return is_sha256_hex(name) ||
               (name.size() == 66 && name.ends_with(".z") && is_sha256_hex(name.substr(0, 64)));
    });
    std::unordered_set<std::string> verified;
    for (const std::string& name : staged) {
        if (is_sha256_hex(name)) verified.insert(name);
    }
    require_disk_space(options_.root, disk_space_needed(plan, verified,
                                                        download_worker_count(options_.workers)));

    const std::vector<FileEntry> work = download_work_list(plan);
    if (work.empty()) return;

    std::error_code ec;
    create_folders(objects, ec);  // writes report failures

    DownloadRun run(work, std::move(staged));
    for (const FileEntry& entry : work) run.total += entry.csize;
    send_log("Downloading " + std::to_string(work.size()) + " files (" + format_bytes(run.total) +
             ")");

    const int count = download_worker_count(options_.workers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back([this, &run] { run_worker(*this, run); });
        } catch (const std::system_error&) {
            break;  // the threads already running take the whole list
        }
    }
    if (threads.empty()) run_worker(*this, run);
    for (std::thread& thread : threads) thread.join();

    if (cancelled()) throw Error("Cancelled.");
    if (run.failed) {
        give_back_partials(objects, work);
        throw Error(run.first_error);
    }
    // The names of the verified objects survive a power cut (their data was flushed before each
    // was renamed into place).
    file_ops().sync_folder(objects, ec);
}

}  // namespace emw
