// Test builds only (never in a release): lets a test stop the program at a chosen file-system
// step, to prove that a kill or a power cut at any moment leaves an install that the next run
// puts right. The build adds this file to the test-only program (EMWUpdate-for-tests), never to
// EMWUpdate itself.
//
// Every operation of FileOps::standard() (each move, link, copy, removal, flush and durable
// write of download, apply, recovery and the program copy placement) is one step. Environment:
//   EMW_TEST_STEP_FILE      a file holding the number of steps taken so far (decimal); shared by
//                           the copies of one run, so a restarted copy counts on from its parent
//   EMW_TEST_STOP_AT_STEP   the step (from 1) before which the program stops
//   EMW_TEST_STOP_HOW       "kill" (default): SIGKILL, nothing of the program runs any more;
//                           "pause": SIGSTOP, so that the test can change the disk and continue
//                           the program with SIGCONT
//   EMW_TEST_STEP_LOG       a file to which each step appends "<n> <operation> <path>", so that
//                           a test can find the step of the operation it wants to stop before
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/file_ops.h"

namespace emw::app {

namespace {

namespace fs = std::filesystem;

void stop_hard() {
#ifdef SIGKILL
    std::raise(SIGKILL);
#endif
    std::abort();  // where there is no SIGKILL: ends without any clean-up all the same
}

void pause_here() {
#ifdef SIGSTOP
    std::raise(SIGSTOP);
#endif
}

class SteppingFileOps : public FileOps {
public:
    SteppingFileOps(std::string counter, std::string log, std::uint64_t stop_at, bool pause)
        : counter_(std::move(counter)), log_(std::move(log)), stop_at_(stop_at), pause_(pause) {}

    void move_replace(const fs::path& from, const fs::path& to) override {
        step("move_replace", from);
        FileOps::move_replace(from, to);
    }
    void move_once(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        step("move_once", from);
        FileOps::move_once(from, to, ec);
    }
    void copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        step("copy_file", to);
        FileOps::copy_file(from, to, ec);
    }
    void hard_link(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        step("hard_link", to);
        FileOps::hard_link(from, to, ec);
    }
    bool remove(const fs::path& path, std::error_code& ec) override {
        step("remove", path);
        return FileOps::remove(path, ec);
    }
    void remove_all(const fs::path& path, std::error_code& ec) override {
        step("remove_all", path);
        FileOps::remove_all(path, ec);
    }
    void sync_file(const fs::path& path, std::error_code& ec) override {
        step("sync_file", path);
        FileOps::sync_file(path, ec);
    }
    void sync_folder(const fs::path& path, std::error_code& ec) override {
        step("sync_folder", path);
        FileOps::sync_folder(path, ec);
    }
    void write_install_state(const fs::path& root, const InstallState& state) override {
        step("write_install_state", root);
        FileOps::write_install_state(root, state);
    }
    void write_file_atomic(const fs::path& path, std::string_view bytes) override {
        step("write_file_atomic", path);
        FileOps::write_file_atomic(path, bytes);
    }

private:
    // Counts one step (download workers call from several threads) and stops before the chosen
    // one is carried out.
    void step(const char* operation, const fs::path& path) {
        std::lock_guard lock(mutex_);
        std::uint64_t taken = in_memory_;
        if (!counter_.empty()) {
            std::ifstream in(counter_);
            if (!(in >> taken)) taken = 0;
        }
        ++taken;
        in_memory_ = taken;
        if (!counter_.empty()) std::ofstream(counter_, std::ios::trunc) << taken << '\n';
        if (!log_.empty()) {
            std::ofstream(log_, std::ios::app) << taken << ' ' << operation << ' ' << path.string()
                                               << '\n';
        }
        if (taken != stop_at_) return;
        if (pause_) {
            pause_here();
        } else {
            stop_hard();
        }
    }

    std::mutex mutex_;
    std::string counter_;
    std::string log_;
    std::uint64_t stop_at_;
    bool pause_;
    std::uint64_t in_memory_ = 0;
};

// Puts the stepping operations in place before main runs, when a test asked for them.
struct Install {
    Install() {
        const char* counter = std::getenv("EMW_TEST_STEP_FILE");
        const char* stop_at = std::getenv("EMW_TEST_STOP_AT_STEP");
        const char* log = std::getenv("EMW_TEST_STEP_LOG");
        if (!counter && !stop_at && !log) return;
        const char* how = std::getenv("EMW_TEST_STOP_HOW");
        static SteppingFileOps ops(counter ? counter : "", log ? log : "",
                                   stop_at ? std::strtoull(stop_at, nullptr, 10) : 0,
                                   how && std::string(how) == "pause");
        FileOps::set_standard(&ops);
    }
};

const Install install;

}  // namespace

}  // namespace emw::app
