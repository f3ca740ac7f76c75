// End-to-end: the built program on a small disk of its own (a tmpfs the test mounts; the tests
// skip, saying why, where they may not mount). An update that cannot fit is refused before
// anything is downloaded, naming both figures; when another process fills the disk in the middle
// of an update, the install stays as it was, the error says so in plain words with the path, and
// the space comes back but for the verified downloads a rerun uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "depot/manifest.h"
#include "engine/apply_fixture.h"
#include "engine/disk_space.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/program_copy.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

extern char** environ;

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::Snapshot;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() >> 24);
    return bytes;
}

std::vector<test::BuildFile> client_one() {
    return {{"EMW.exe", "game one", true},
            {"paks/a.pak", noise(200000, 1)},
            {"readme.txt", "Emberwake 1"}};
}

// Every kind of work: a changed file, two new files sharing one object (one copy in the apply),
// a changed small file.
std::vector<test::BuildFile> client_two() {
    return {{"EMW.exe", "game one", true},
            {"paks/a.pak", noise(300000, 2)},
            {"paks/twin1.pak", noise(100000, 3)},
            {"paks/twin2.pak", noise(100000, 3)},
            {"readme.txt", "Emberwake 2"}};
}

Snapshot files_of(const std::vector<test::BuildFile>& client, const std::string& program) {
    Snapshot files;
    for (const test::BuildFile& file : client) files["game/" + file.path] = file.content;
    files["EMWUpdate.exe"] = program;
    return files;
}

// How a paused child ended: its exit code, or -1.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DiskFull : public ::testing::Test {
protected:
    DiskFull()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()),
          exe_(test::stripped_program_copy(dir_ / "bin")),
          program_(test::read_text(exe_)) {
        fs::create_directories(profile_ / "run");
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        depot_ = dir_ / "depot";
        pubkey_ = base64_encode(test::test_public_key().data(), 32);
    }

    void SetUp() override {
        std::string why_not;
        // The program's own copy, the first release and 6 MiB to spare.
        disk_ = test::SmallDisk::mount(program_.size() + 7 * kMiB, &why_not);
        if (!disk_) GTEST_SKIP() << "no small disk for this test: " << why_not;
        root_ = *disk_ / "Ember";
    }

    void publish(const std::vector<test::BuildFile>& client, const std::string& version) {
        test::publish_files(depot_, {{"EMWUpdate.exe", program_, true}}, {"updater", "0.3.1"});
        test::publish_files(depot_, client, {"client", version});
    }

    std::vector<std::string> args(const fs::path& root, const char* mode = "--headless") const {
        return {mode, "--no-shortcuts", "--root", root.string(), "--depot", depot_.string(),
                "--pubkey", pubkey_};
    }

    ProgramResult run(const fs::path& root, const char* mode = "--headless") const {
        return test::run_program(exe_, args(root, mode));
    }

    // The number of the step before which the update of an install of release one performs
    // operation on a path containing part: found on a copy of the install on the ordinary disk.
    std::uint64_t step_of(const std::string& operation, const std::string& part) {
        const fs::path root = dir_ / "rehearsal";
        publish(client_one(), "1.0.0");
        EXPECT_EQ(run(root).exit_code, 0);
        publish(client_two(), "2.0.0");
        const fs::path log = dir_ / "steps.log";
        {
            test::ScopedEnv env("EMW_TEST_STEP_LOG", log.string());
            EXPECT_EQ(run(root).exit_code, 0);
        }
        std::istringstream lines(test::read_text(log));
        std::uint64_t n = 0;
        std::string op, path;
        while (lines >> n >> op && std::getline(lines, path)) {
            if (op == operation && path.find(part) != std::string::npos) return n;
        }
        ADD_FAILURE() << "no " << operation << " of " << part << " in\n" << test::read_text(log);
        return 0;
    }

    // Starts the update paused before step n; returns the child's id once it has stopped.
    pid_t start_paused_update(std::uint64_t n) {
        test::ScopedEnv stop("EMW_TEST_STOP_AT_STEP", std::to_string(n));
        test::ScopedEnv how("EMW_TEST_STOP_HOW", "pause");
        std::vector<std::string> text = args(root_);
        text.insert(text.begin(), exe_.string());
        std::vector<char*> argv;
        for (std::string& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(status)) << "the update ended before step " << n;
        return pid;
    }

    test::TempDir profile_;
    test::TempDir dir_;
    test::ScopedEnv home_, data_, runtime_, shortcuts_;
    const fs::path exe_;  // the program under test
    const std::string program_;
    std::unique_ptr<test::SmallDisk> disk_;
    fs::path root_, depot_;
    std::string pubkey_;
};

TEST_F(DiskFull, UpdateThatCannotFitIsRefusedBeforeAnythingIsDownloaded) {
    publish(client_one(), "1.0.0");
    ASSERT_EQ(run(root_).exit_code, 0);
    const Snapshot before = test::snapshot(root_);
    const std::string state_before = test::read_text(state_file(root_));
    std::vector<test::BuildFile> big = client_two();
    big.push_back({"paks/huge.pak", noise(disk_->free_bytes() + kMiB, 4)});
    publish(big, "2.0.0");

    const ProgramResult check = run(root_, "--check");
    EXPECT_EQ(check.exit_code, 10) << check.err;
    const std::string key = "\"requiredBytes\": ";
    const std::size_t at = check.out.find(key);
    ASSERT_NE(at, std::string::npos) << check.out;
    const std::uint64_t required = std::stoull(check.out.substr(at + key.size()));
    EXPECT_GT(required, disk_->free_bytes());

    const std::uint64_t used = disk_->used_bytes();
    const ProgramResult update = run(root_);
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_EQ(update.err, "error: Not enough disk space on " + path_to_utf8(root_) +
                              ": the update needs " + format_bytes(required) + ", " +
                              format_bytes(disk_->free_bytes()) + " are free.\n");
    EXPECT_EQ(update.out.find("[download]"), std::string::npos) << update.out;
    EXPECT_EQ(test::snapshot_differences(test::snapshot(root_), before),
              std::vector<std::string>{});
    EXPECT_EQ(test::read_text(state_file(root_)), state_before);
    EXPECT_FALSE(fs::exists(state_dir(root_) / "staging"));
    EXPECT_EQ(disk_->used_bytes(), used);
}

TEST_F(DiskFull, SpaceRunningOutMidUpdateLeavesTheInstallAndGivesTheSpaceBack) {
    struct Case {
        const char* name;
        const char* operation;  // the disk fills up just before the first of these
        const char* path_part;
    };
    const Case cases[] = {
        {"while downloading", "sync_file", ".emwupdate/staging/objects/"},
        {"while preparing the new files", "copy_file", ".emwupdate/staging/apply/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::remove_all(dir_ / "rehearsal");
        fs::remove_all(depot_);
        const std::uint64_t step = step_of(c.operation, c.path_part);
        ASSERT_GT(step, 0u);
        fs::remove_all(depot_);
        publish(client_one(), "1.0.0");
        ASSERT_EQ(run(root_).exit_code, 0);
        const Snapshot before = test::snapshot(root_);
        const std::string state_before = test::read_text(state_file(root_));
        const std::uint64_t used_before = disk_->used_bytes();
        publish(client_two(), "2.0.0");

        // Another program takes every free byte while the update is under way, and every byte
        // that comes free again, until the update has ended.
        const pid_t update = start_paused_update(step);
        const fs::path filler = *disk_ / "filler";
        ASSERT_GT(disk_->fill(filler), 0u);
        std::atomic<bool> ended{false};
        std::thread hog([&] {
            while (!ended) {
                disk_->fill(filler);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ASSERT_EQ(kill(update, SIGCONT), 0);
        const int exit_code = wait_for_exit(update);
        ended = true;
        hog.join();
        EXPECT_EQ(exit_code, 1) << test::read_text(dir_ / "out");
        const std::string err = test::read_text(dir_ / "err");
        EXPECT_NE(err.find("no space left on the disk"), std::string::npos) << err;
        EXPECT_NE(err.find(path_to_utf8(root_)), std::string::npos) << err;

        EXPECT_EQ(test::snapshot_differences(test::snapshot(root_), before),
                  std::vector<std::string>{});
        EXPECT_EQ(test::read_text(state_file(root_)), state_before);
        fs::remove(filler);

        // What is left: the verified downloads, nothing else.
        std::uint64_t kept = 0;
        const fs::path objects = state_dir(root_) / "staging" / "objects";
        if (fs::exists(objects)) {
            for (const auto& entry : fs::directory_iterator(objects)) {
                const std::string name = path_to_utf8(entry.path().filename());
                EXPECT_TRUE(is_sha256_hex(name)) << name;
                kept += allocated_bytes(fs::file_size(entry.path()));
            }
        }
        EXPECT_FALSE(fs::exists(state_dir(root_) / "staging" / "apply"));
        EXPECT_FALSE(fs::exists(state_dir(root_) / "backup"));
        EXPECT_FALSE(fs::exists(state_dir(root_) / "journal.json"));
        EXPECT_LE(disk_->used_bytes(), used_before + kept + 64 * 1024);

        const ProgramResult again = run(root_);
        EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(
            test::snapshot_differences(test::snapshot(root_), files_of(client_two(), program_)),
            std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace emw
