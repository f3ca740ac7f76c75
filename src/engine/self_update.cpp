#include "engine/self_update.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/file_ops.h"
#include "engine/swap.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

void install_updater_copy(const fs::path& root) {
    const fs::path own = own_executable_path();
    const fs::path target = updater_executable(root);
    std::error_code ec;
    fs::create_directories(root, ec);

    ec.clear();
    if (fs::exists(target, ec) && fs::equivalent(target, own, ec) && !ec) return;

    // The copy is flushed before it takes the program's name, and the name is flushed after:
    // the install's program is whole or absent, never an empty file.
    FileOps& ops = FileOps::standard();
    fs::path staged = target;
    staged += ".new";
    ec.clear();
    if (own.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!ec) ops.copy_file(own, staged, ec);
    if (ec) {
        throw Error("Cannot copy the updater into " + path_to_utf8(root) + ": " +
                    system_error_text(ec));
    }
    ops.move_replace(staged, target);
    ops.sync_folder(root, ec);  // the copy is in place; a folder that cannot be flushed keeps it
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& raw_args,
                                           const fs::path& root,
                                           const std::vector<std::string>& extra) {
    const auto split = std::find(raw_args.begin(), raw_args.end(), "--");
    std::vector<std::string> own;
    bool has_root = false;
    for (auto it = raw_args.begin(); it != split; ++it) {
        if (*it == "--updated" || *it == "--update-now") continue;
        if (*it == "--root") has_root = true;
        own.push_back(*it);
    }

    std::vector<std::string> result{"--updated"};
    result.insert(result.end(), own.begin(), own.end());
    if (!has_root) {
        result.push_back("--root");
        result.push_back(path_to_utf8(root));
    }
    for (const std::string& arg : extra) {
        if (std::find(own.begin(), own.end(), arg) == own.end()) result.push_back(arg);
    }
    if (split != raw_args.end() && split + 1 != raw_args.end()) {
        result.push_back("--");
        result.insert(result.end(), split + 1, raw_args.end());
    }
    return result;
}

void remove_old_copy(const fs::path& root, bool retry) {
    // The retired copy may be the backup of a swap that was interrupted; it goes only once that
    // swap is finished or undone.
    if (interrupted_update_left_behind(root)) return;
    fs::path old = updater_executable(root);
    old += ".old";
    const int attempts = retry ? 50 : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(old, ec);
        if (ec || !fs::exists(status)) return;
        if (fs::remove(old, ec) && !ec) return;
        if (retry && attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

fs::path hand_off_folder(const fs::path& root) { return state_dir(root) / "handoff"; }

// Wall-clock time in 100 ns units since 1970, then the steady clock's nanoseconds modulo 10^6:
// names sort in order of creation and two requests in one tick still differ.
std::string hand_off_name() {
    using namespace std::chrono;
    const auto ticks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    const auto steady =
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() % 1000000;
    return std::to_string(ticks) + "-" + std::to_string(steady) + ".json";
}

}  // namespace

void write_hand_off(const fs::path& root, const std::vector<std::string>& raw_args) {
    const nlohmann::json request = raw_args;
    write_file_atomic(hand_off_folder(root) / hand_off_name(),
                      request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::vector<std::string>> take_hand_offs(const fs::path& root) {
    std::vector<std::vector<std::string>> requests;
    const fs::path folder = hand_off_folder(root);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return requests;

    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        try {
            const nlohmann::json value = nlohmann::json::parse(read_file_text(file));
            if (value.is_array() &&
                std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); })) {
                requests.push_back(value.get<std::vector<std::string>>());
            }
        } catch (const std::exception&) {
            // A malformed request is dropped without notice.
        }
        fs::remove(file, ec);
    }
    return requests;
}

}  // namespace emw
