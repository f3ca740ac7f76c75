// End-to-end: the built program killed (SIGKILL) before each file-system step of an update, a
// self-update and a fresh install in turn, then run again. The test build of the program can stop
// itself at a chosen step (EMW_TEST_STOP_AT_STEP, see src/app/crash_test_seam.cpp); the steps
// are counted across the copies of one run, so a kill can land in the restarted copy as well.
//
// After each kill: the install's program is there and runs; a run that cannot reach any depot
// (it only takes the lock and resolves what the killed run left) leaves exactly the old or
// exactly the new release; a normal run then installs the new release, with the player's own
// files untouched and nothing of the swap left over.
#include <gtest/gtest.h>

#include <optional>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "engine/apply_fixture.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/program_copy.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::Snapshot;

// The player's own files inside the install: never part of a release.
const Snapshot kUserFiles = {{"game/settings.ini", "[video]\nfullscreen=1\n"},
                             {"game/mods/my-mod/mod.txt", "my mod"}};

std::vector<test::BuildFile> client_one() {
    return {{"EMW.exe", "game one", true},
            {"paks/base.pak", std::string(70000, 'a')},
            {"paks/same.pak", std::string(30000, 's')},
            {"old/deep/gone.txt", "removed in two"},
            {"readme.txt", "Emberwake 1"}};
}

std::vector<test::BuildFile> client_two() {
    return {{"EMW.exe", "game one", true},
            {"paks/base.pak", std::string(90000, 'b')},
            {"paks/same.pak", std::string(30000, 's')},
            {"new/map/fresh.dat", "a new file in a new folder"},
            {"copies/one.dat", "one object, two files"},
            {"copies/two.dat", "one object, two files"},
            {"readme.txt", "Emberwake 2"}};
}

Snapshot files_of(const std::vector<test::BuildFile>& client, const std::string& program) {
    Snapshot files = kUserFiles;
    for (const test::BuildFile& file : client) files["game/" + file.path] = file.content;
    files["EMWUpdate.exe"] = program;
    return files;
}

class KilledRuns : public ::testing::Test {
protected:
    KilledRuns()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()),
          exe_(test::stripped_program_copy(dir_ / "bin")),
          program_(test::read_text(exe_)) {
        fs::create_directories(profile_ / "run");
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // Hundreds of runs: on a tmpfs of their own where the test may mount one, so that the
        // program's flushes (which a kill does not test) cost nothing; else in the temporary
        // folder.
        disk_ = test::SmallDisk::mount(std::uint64_t(1) << 30, nullptr);
        const fs::path place = disk_ ? disk_->path() : dir_.path();
        root_ = place / "Ember Games";
        template_ = place / "template";
        depot_ = dir_ / "depot";
        counter_ = dir_ / "steps";
        pubkey_ = base64_encode(test::test_public_key().data(), 32);
    }

    void publish(const std::vector<test::BuildFile>& client, const std::string& client_version,
                 const std::string& program, const std::string& updater_version) {
        test::publish_files(depot_, {{"EMWUpdate.exe", program, true}},
                            {"updater", updater_version});
        test::publish_files(depot_, client, {"client", client_version});
    }

    std::vector<std::string> args(const fs::path& depot) const {
        return {"--headless", "--no-shortcuts", "--root", root_.string(), "--depot",
                depot.string(), "--pubkey", pubkey_};
    }

    // A run of program against the depot; with stop_at, killed before that step.
    ProgramResult run(const fs::path& program, std::optional<std::uint64_t> stop_at = {},
                      const fs::path& depot = {}) {
        fs::remove(counter_);
        test::ScopedEnv counter("EMW_TEST_STEP_FILE", counter_.string());
        test::ScopedEnv stop("EMW_TEST_STOP_AT_STEP", stop_at ? std::to_string(*stop_at) : "0");
        return test::run_program(program, args(depot.empty() ? depot_ : depot));
    }

    std::uint64_t steps_taken() const {
        const std::string text = test::read_text(counter_);
        return text.empty() ? 0 : std::stoull(text);
    }

    // The install as a kill found it: back to the saved template (or nothing for a fresh one).
    void reset_install(bool fresh) {
        fs::remove_all(root_);
        // Second names of the template's files: nothing the program does writes into a file in
        // place (files are replaced by renames), and no 26 MB program is copied for each kill.
        if (!fresh) {
            fs::copy(template_, root_,
                     fs::copy_options::recursive | fs::copy_options::create_hard_links);
        }
    }

    void save_template() {
        for (const auto& [path, content] : kUserFiles) test::write_text(root_ / path, content);
        fs::copy(root_, template_, fs::copy_options::recursive);
    }

    void expect_nothing_left_over() const {
        EXPECT_FALSE(fs::exists(state_dir(root_) / "journal.json"));
        EXPECT_FALSE(fs::exists(state_dir(root_) / "backup"));
        EXPECT_FALSE(fs::exists(state_dir(root_) / "staging"));
    }

    // Kills program before each of its steps in turn and checks each outcome; returns how many
    // kills found the new release already committed.
    // between: for a self-update, the install after the program's own update was committed and
    // before the rest of the release was (a release of its own: the state records it).
    int kill_at_every_step(const fs::path& program, bool fresh, const Snapshot& old_files,
                           const Snapshot& new_files, const std::string& new_client,
                           const std::optional<Snapshot>& between = std::nullopt) {
        reset_install(fresh);
        const ProgramResult whole = run(program);
        EXPECT_EQ(whole.exit_code, 0) << whole.out << whole.err;
        const std::uint64_t steps = steps_taken();
        EXPECT_GT(steps, 10u);
        const fs::path unreachable = dir_ / "no depot here";

        int committed = 0;
        for (std::uint64_t n = 1; n <= steps; ++n) {
            SCOPED_TRACE("killed before step " + std::to_string(n) + " of " +
                         std::to_string(steps));
            reset_install(fresh);
            const ProgramResult killed = run(program, n);
            EXPECT_EQ(steps_taken(), n) << killed.out << killed.err;
            const fs::path installed_program = updater_executable(root_);
            if (!fresh) {
                // Never a moment without a whole program where the shortcuts point.
                const std::string now = test::read_text(installed_program);
                EXPECT_TRUE(now == old_files.at("EMWUpdate.exe") ||
                            now == new_files.at("EMWUpdate.exe"))
                    << "the install's program has " << now.size() << " bytes";
            }

            // The next start, which cannot reach the depot, only resolves the killed swap.
            const fs::path next = fs::exists(installed_program) && !fresh ? installed_program
                                                                           : program;
            const ProgramResult resolve = run(next, {}, unreachable);
            EXPECT_EQ(resolve.exit_code, 1);
            EXPECT_NE(resolve.err.find("channel has no releases yet"), std::string::npos)
                << resolve.err;
            Snapshot now = test::snapshot(root_);
            now.erase("EMWUpdate.exe.old");
            InstallState state;
            const bool read = read_install_state(root_, state);
            if (now == new_files) {
                ++committed;
                EXPECT_TRUE(read);
                EXPECT_EQ(state.packages.at("client").version, new_client);
            } else if (between && now == *between) {
                EXPECT_TRUE(read);
                EXPECT_NE(state.packages.at("client").version, new_client);
                EXPECT_EQ(state.packages.at("updater").version, "0.3.2");
            } else {
                EXPECT_EQ(test::snapshot_differences(now, old_files), std::vector<std::string>{});
            }

            // Then a normal run installs the new release.
            const ProgramResult again = run(fs::exists(installed_program) && !fresh
                                                ? installed_program
                                                : program);
            EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
            now = test::snapshot(root_);
            now.erase("EMWUpdate.exe.old");
            EXPECT_EQ(test::snapshot_differences(now, new_files), std::vector<std::string>{});
            expect_nothing_left_over();
            if (HasFailure()) break;  // one step's story is enough to read
        }
        return committed;
    }

    test::TempDir profile_;
    test::TempDir dir_;
    test::ScopedEnv home_, data_, runtime_, shortcuts_;
    const fs::path exe_;  // the program under test, run from outside the install
    const std::string program_;
    std::unique_ptr<test::SmallDisk> disk_;
    fs::path root_, depot_, template_, counter_;
    std::string pubkey_;
};

TEST_F(KilledRuns, UpdateKilledAtEveryStepEndsOldOrNewAndTheNextRunFinishes) {
    publish(client_one(), "1.0.0", program_, "0.3.1");
    ASSERT_EQ(run(exe_).exit_code, 0);
    save_template();
    publish(client_two(), "2.0.0", program_, "0.3.1");

    const int committed =
        kill_at_every_step(exe_, false, files_of(client_one(), program_),
                           files_of(client_two(), program_), "2.0.0");
    EXPECT_GT(committed, 0);
}

TEST_F(KilledRuns, SelfUpdateKilledAtEveryStepNeverLeavesTheInstallWithoutItsProgram) {
    publish(client_one(), "1.0.0", program_, "0.3.1");
    ASSERT_EQ(run(exe_).exit_code, 0);
    save_template();
    const std::string new_program = program_ + "\n-- updater 0.3.2 --\n";
    publish(client_two(), "2.0.0", new_program, "0.3.2");

    // Run from the install: the program updates itself first and restarts the new copy.
    Snapshot between = files_of(client_one(), new_program);
    const int committed =
        kill_at_every_step(updater_executable(root_), false, files_of(client_one(), program_),
                           files_of(client_two(), new_program), "2.0.0", between);
    EXPECT_GT(committed, 0);
}

TEST_F(KilledRuns, FreshInstallKilledAtEveryStepIsContinuedNotRefused) {
    publish(client_two(), "2.0.0", program_, "0.3.1");
    Snapshot new_files = files_of(client_two(), program_);
    for (const auto& [path, content] : kUserFiles) new_files.erase(path);
    // Before the commit nothing of the release is there but the program's own copy.
    const Snapshot old_files = {{"EMWUpdate.exe", program_}};
    const int committed =
        kill_at_every_step(exe_, true, old_files, new_files, "2.0.0");
    EXPECT_GT(committed, 0);
}

}  // namespace
}  // namespace emw
