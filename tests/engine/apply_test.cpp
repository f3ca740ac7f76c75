#include "engine/apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/apply_fixture.h"
#include "engine/engine.h"
#include "engine/swap.h"
#include "platform/file_sync.h"
#include "platform/files.h"
#include "support/depot_builder.h"
#include "support/failing_file_ops.h"
#include "support/forked_run.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::FailingFileOps;
using test::FileOpKind;
using test::Release;
using test::Snapshot;
using test::TempDir;

// The names the file at path has (fs::hard_link_count is not reliable everywhere).
std::uintmax_t link_count(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t count = file_link_count(path, ec);
    EXPECT_FALSE(ec) << path << ": " << ec.message();
    return count;
}

// How the previous file of a replaced entry is kept: a second name for it where a file can be
// renamed over while it is open, else moved away first.
FileOpKind keeping_kind() {
    return running_program_replaceable() ? FileOpKind::HardLink : FileOpKind::MoveReplace;
}

// The release installed before each update.
Release release_one() {
    return {
        {"updater", ".", "1.0.0", {{"EMWUpdate.exe", "updater one"}}},
        {"client",
         "game",
         "1.0.0",
         {{"EMW.exe", "game one"},
          {"data/keep.pak", "kept as it is"},
          {"data/change.pak", "change v1"},
          {"data/old/deep/gone.txt", "removed in two"},
          {"music/one.ogg", "tune one"},
          {"readme.txt", "read me"}}},
        {"devkit", "game", "1.0.0", {{"EMWDEVKIT.exe", "devkit one"}, {"tools/sdk.dat", "sdk"}}},
    };
}

// The next release: every kind of change, two files with the same content, an unchanged package.
Release release_two() {
    return {
        {"updater", ".", "1.1.0", {{"EMWUpdate.exe", "updater two, a bit longer"}}},
        {"client",
         "game",
         "1.1.0",
         {{"EMW.exe", "game two"},
          {"data/keep.pak", "kept as it is"},
          {"data/change.pak", "change v2 is longer"},
          {"music/one.ogg", "tune two"},
          {"music/two.ogg", "tune two"},
          {"data/new/fresh.bin", "fresh file"}}},
        {"devkit", "game", "1.0.0", {{"EMWDEVKIT.exe", "devkit one"}, {"tools/sdk.dat", "sdk"}}},
    };
}

struct Events {
    std::vector<Progress> progress;
    std::vector<std::string> log;
};

// One engine for one install, with every event recorded.
struct EngineRun {
    explicit EngineRun(const fs::path& root, FileOps* ops = nullptr)
        : engine(make_options(root)) {
        if (ops) engine.set_file_ops(ops);
        engine.progress = [this](const Progress& p) {
            events.progress.push_back(p);
            if (on_progress) on_progress(p);
        };
        engine.log = [this](const std::string& line) { events.log.push_back(line); };
        engine.cancel = &cancel;
    }
    static EngineOptions make_options(const fs::path& root) {
        EngineOptions options = test::options_for(root);
        options.own_exe = root / "EMWUpdate.exe";
        return options;
    }
    std::vector<Progress> of_phase(ProgressPhase phase) const {
        std::vector<Progress> found;
        for (const Progress& p : events.progress) {
            if (p.phase == static_cast<std::int32_t>(phase)) found.push_back(p);
        }
        return found;
    }

    Engine engine;
    Events events;
    std::atomic<bool> cancel{false};
    std::function<void(const Progress&)> on_progress;
};

// Runs apply and returns the message of the Error it throws ("" when it does not throw).
std::string apply_error(Engine& engine, const Plan& plan, InstallState& state) {
    try {
        engine.apply(plan, state);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An install of release one with the objects of release two staged.
struct UpdateFixture {
    UpdateFixture() {
        before_state = test::install_release(root.path(), release_one(), 7);
        state_bytes = test::read_text(state_file(root.path()));
        plan = test::plan_update(root.path(), &before_state, release_two(), 9);
        before = test::snapshot(root.path());
    }

    // The install is exactly release one again, and its state file is untouched.
    void expect_restored(const std::string& context = {}) const {
        EXPECT_EQ(test::snapshot(root.path()), before) << context;
        EXPECT_EQ(test::read_text(state_file(root.path())), state_bytes) << context;
    }

    TempDir root;
    InstallState before_state;
    std::string state_bytes;
    Plan plan;
    Snapshot before;
};

TEST(ApplyUpdate, ReplacesAddsAndRemovesFilesAndRecordsTheRelease) {
    UpdateFixture f;
    EngineRun run(f.root.path());
    InstallState state = f.before_state;
    const ApplyResult result = run.engine.apply(f.plan, state);

    Snapshot expected = test::expected_files(release_two());
    expected["EMWUpdate.exe.old"] = "updater one";  // the running program, retired
    EXPECT_EQ(test::snapshot(f.root.path()), expected);
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(result.removed, 2u);
    EXPECT_EQ(result.verified, 9u);
    EXPECT_TRUE(result.self_updated);

    // The caller's record is the new state, and it is what the disk holds.
    InstallState on_disk;
    ASSERT_TRUE(read_install_state(f.root.path(), on_disk));
    EXPECT_EQ(on_disk, state);
    EXPECT_EQ(state.sequences.at("stable"), 9u);
    EXPECT_EQ(state.notesTitle, "Release 9");
    EXPECT_EQ(state.notesUrl, "https://emberwake.example/notes/9");
    EXPECT_EQ(state.installedAt, "2026-01-01T10:00:00Z");
    EXPECT_NE(state.updatedAt, "2026-01-02T10:00:00Z");
    EXPECT_EQ(state.updatedAt.size(), 20u);
    EXPECT_TRUE(state.desktop);  // the user's choices are kept
    for (const PackagePlan& package : f.plan.package_plans) {
        EXPECT_EQ(state.packages.at(package.name), package.manifest);
        EXPECT_EQ(state.manifestSha256.at(package.name), package.manifest_sha256);
    }

    // Emptied folders go, the package folder and folders with files stay; nothing is left over.
    EXPECT_FALSE(fs::exists(f.root / "game/data/old"));
    EXPECT_TRUE(fs::exists(f.root / "game/data"));
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "staging"));
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "backup"));
    EXPECT_EQ(test::read_text(f.root / "EMWUpdate.exe.old"), "updater one");

    // Install events for each write (index / writes + removals), one Verify per file, Done last.
    const auto installs = run.of_phase(ProgressPhase::Install);
    ASSERT_EQ(installs.size(), 6u);
    for (std::size_t i = 0; i < installs.size(); ++i) {
        EXPECT_EQ(installs[i].done, i);
        EXPECT_EQ(installs[i].total, 8u);
    }
    EXPECT_EQ(installs[0].item, "EMWUpdate.exe");
    EXPECT_EQ(installs[5].item, "data/new/fresh.bin");
    const auto verifies = run.of_phase(ProgressPhase::Verify);
    ASSERT_EQ(verifies.size(), 9u);
    EXPECT_EQ(verifies[8].done, 8u);
    EXPECT_EQ(verifies[8].total, 9u);
    EXPECT_EQ(verifies[8].item, "tools/sdk.dat");
    const Progress& last = run.events.progress.back();
    EXPECT_EQ(last.phase, static_cast<std::int32_t>(ProgressPhase::Done));
    EXPECT_EQ(last.done, 1u);
    EXPECT_EQ(last.total, 1u);
    EXPECT_EQ(last.item, "");
    EXPECT_TRUE(run.of_phase(ProgressPhase::Wait).empty());
}

TEST(ApplyUpdate, FreshInstallIntoAnEmptyFolderStampsBothTimes) {
    TempDir root;
    const Plan plan = test::plan_update(root.path(), nullptr, release_two(), 3);
    EngineRun run(root.path());
    InstallState state;  // a new default state
    const ApplyResult result = run.engine.apply(plan, state);

    EXPECT_EQ(test::snapshot(root.path()), test::expected_files(release_two()));
    EXPECT_EQ(result.written, 9u);
    EXPECT_EQ(result.removed, 0u);
    EXPECT_FALSE(result.self_updated);  // no program file was there to replace
    EXPECT_FALSE(fs::exists(root / "EMWUpdate.exe.old"));
    EXPECT_EQ(state.installedAt.size(), 20u);
    EXPECT_EQ(state.updatedAt, state.installedAt);
    EXPECT_EQ(state.platform, run.engine.options().platform);
    EXPECT_EQ(state.packages.size(), 3u);
    EXPECT_TRUE(install_state_exists(root.path()));
}

TEST(ApplyUpdate, NothingToWriteStillVerifiesBySizeAndRecordsTheRelease) {
    TempDir root;
    const InstallState installed = test::install_release(root.path(), release_one(), 4);
    Release same_files_new_version = release_one();
    for (auto& package : same_files_new_version) package.version = "1.0.1";
    const Plan plan = test::plan_update(root.path(), &installed, same_files_new_version, 5);
    for (const PackagePlan& package : plan.package_plans) {
        ASSERT_TRUE(package.to_write.empty() && package.to_remove.empty());
    }
    // A file of the same size but other content is not hashed when this apply did not write it.
    test::write_text(root / "game/readme.txt", "READ ME");
    fs::create_directories(test::objects_folder(root.path()));

    EngineRun run(root.path());
    InstallState state = installed;
    const ApplyResult result = run.engine.apply(plan, state);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(result.verified, 9u);
    EXPECT_EQ(run.of_phase(ProgressPhase::Verify).size(), 9u);
    EXPECT_EQ(state.sequences.at("stable"), 5u);
    EXPECT_EQ(state.packages.at("client").version, "1.0.1");
    EXPECT_NE(state.updatedAt, installed.updatedAt);
    EXPECT_FALSE(fs::exists(state_dir(root.path()) / "staging"));
}

TEST(ApplyUpdate, NoChangeAtAllKeepsUpdatedAtAndNeverLowersTheSequence) {
    TempDir root;
    const InstallState installed = test::install_release(root.path(), release_one(), 12);
    const Plan plan = test::plan_update(root.path(), &installed, release_one(), 11);
    EngineRun run(root.path());
    InstallState state = installed;
    state.installedAt.clear();  // an older record without it gets one
    run.engine.apply(plan, state);
    EXPECT_EQ(state.updatedAt, installed.updatedAt);
    EXPECT_EQ(state.sequences.at("stable"), 12u);
    EXPECT_EQ(state.installedAt.size(), 20u);
}

TEST(ApplyUpdate, ExecutablesOfTheReleaseGetTheirExecuteBitsAndOtherFilesDoNot) {
    TempDir root;
    const Release release = {{"client", "game", "1", {{"EMW.exe", "game"}, {"data.pak", "data"}}}};
    Plan plan = test::plan_update(root.path(), nullptr, release, 1);
    PackagePlan& client = plan.package_plans[0];
    client.manifest.files[0].exec = true;
    client.to_write[0].exec = true;
    Engine engine(test::options_for(root.path()));
    InstallState state;
    engine.apply(plan, state);
    const auto mode = [&](const char* name) {
        return fs::status(root / "game" / name).permissions();
    };
    EXPECT_NE(mode("EMW.exe") & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode("data.pak") & fs::perms::owner_exec, fs::perms::none);
}

// Index of the first recorded call of kind that touches path (as source or target).
std::size_t call_index(const FailingFileOps& ops, FileOpKind kind, const fs::path& path) {
    const auto& calls = ops.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == kind && (calls[i].from == path || calls[i].to == path)) return i;
    }
    return calls.size();
}

TEST(ApplySelfUpdate, RunningProgramIsRetiredAsOldAndAnOlderOldIsDeletedFirst) {
    UpdateFixture f;
    test::write_text(f.root / "EMWUpdate.exe.old", "an older retired copy");
    FailingFileOps ops;
    EngineRun run(f.root.path(), &ops);
    InstallState state = f.before_state;
    const ApplyResult result = run.engine.apply(f.plan, state);

    EXPECT_TRUE(result.self_updated);
    EXPECT_EQ(test::read_text(f.root / "EMWUpdate.exe"), "updater two, a bit longer");
    EXPECT_EQ(test::read_text(f.root / "EMWUpdate.exe.old"), "updater one");
    // The older copy goes before the journal is written. The running program keeps its name (a
    // second name is made for it) until the new copy is renamed over it; where a running
    // program's file cannot be renamed over, it moves to the retired name first.
    const fs::path exe = f.root / "EMWUpdate.exe";
    const fs::path old = f.root / "EMWUpdate.exe.old";
    const std::vector<test::FileOpCall>& calls = ops.calls();
    const std::size_t removal = call_index(ops, FileOpKind::Remove, old);
    const std::size_t journal =
        call_index(ops, FileOpKind::WriteFile, state_dir(f.root.path()) / "journal.json");
    const std::size_t retire = call_index(ops, keeping_kind(), old);
    std::size_t replace = calls.size();
    std::size_t moves_of_old = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind != FileOpKind::MoveReplace) continue;
        if (calls[i].to == exe && replace == calls.size()) replace = i;
        if (calls[i].from == old || calls[i].to == old) ++moves_of_old;
    }
    ASSERT_LT(retire, calls.size());
    ASSERT_LT(replace, calls.size());
    EXPECT_LT(removal, journal);
    EXPECT_LT(journal, retire);
    EXPECT_LT(retire, replace);
    EXPECT_EQ(calls[retire].from, exe);
    EXPECT_EQ(calls[retire].to, old);
    EXPECT_EQ(moves_of_old, running_program_replaceable() ? 0u : 1u);
}

TEST(ApplySelfUpdate, ProgramRunningFromElsewhereGoesToBackupLikeAnyFile) {
    UpdateFixture f;
    EngineOptions options = test::options_for(f.root.path());
    options.own_exe = f.root / "elsewhere" / "EMWUpdate.exe";
    Engine engine(options);
    InstallState state = f.before_state;
    const ApplyResult result = engine.apply(f.plan, state);
    EXPECT_FALSE(result.self_updated);
    EXPECT_FALSE(fs::exists(f.root / "EMWUpdate.exe.old"));
    EXPECT_EQ(test::read_text(f.root / "EMWUpdate.exe"), "updater two, a bit longer");
}

TEST(ApplyUpdate, TwoFilesWithTheSameContentGetTheirOwnCopyAndBackup) {
    TempDir root;
    const Release one = {{"client", "game", "1", {{"a.dat", "old a"}, {"b.dat", "old b"}}}};
    const Release two = {{"client", "game", "2", {{"a.dat", "same new"}, {"b.dat", "same new"}}}};
    const InstallState installed = test::install_release(root.path(), one, 1);
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);
    ASSERT_EQ(plan.package_plans[0].to_write.size(), 2u);

    FailingFileOps ops;
    EngineRun run(root.path(), &ops);
    InstallState state = installed;
    run.engine.apply(plan, state);

    const fs::path apply = state_dir(root.path()) / "staging" / "apply";
    const fs::path backup = state_dir(root.path()) / "backup";
    const fs::path object = test::objects_folder(root.path()) / sha256_hex("same new");
    // The first file gets a copy, the last one the staged object itself (no second copy).
    std::vector<test::FileOpCall> prepare;
    for (const test::FileOpCall& call : ops.calls()) {
        if (call.from == object) prepare.push_back(call);
    }
    ASSERT_EQ(prepare.size(), 2u);
    EXPECT_EQ(prepare[0].kind, FileOpKind::Copy);
    EXPECT_EQ(prepare[0].to, apply / "0");
    EXPECT_EQ(prepare[1].kind, FileOpKind::HardLink);
    EXPECT_EQ(prepare[1].to, apply / "1");
    // Each previous file has its own backup, each prepared file its own destination.
    EXPECT_LT(call_index(ops, keeping_kind(), backup / "0"), ops.calls().size());
    EXPECT_LT(call_index(ops, keeping_kind(), backup / "1"), ops.calls().size());
    EXPECT_EQ(ops.calls()[call_index(ops, FileOpKind::MoveReplace, apply / "0")].to,
              root / "game/a.dat");
    EXPECT_EQ(ops.calls()[call_index(ops, FileOpKind::MoveReplace, apply / "1")].to,
              root / "game/b.dat");
    EXPECT_EQ(test::snapshot(root.path()), test::expected_files(two));
    // Two installed files never share their content on the disk: changing one leaves the other.
    EXPECT_EQ(link_count(root / "game/a.dat"), 1u);
    EXPECT_EQ(link_count(root / "game/b.dat"), 1u);
}

TEST(ApplyUpdate, ObjectUsedByOneFileBecomesTheFileWithoutACopy) {
    TempDir root;
    const Release one = {{"client", "game", "1", {{"big.pak", std::string(50000, 'a')}}}};
    const Release two = {{"client", "game", "2", {{"big.pak", std::string(60000, 'b')}}}};
    const InstallState installed = test::install_release(root.path(), one, 1);
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);
    const fs::path object =
        test::objects_folder(root.path()) / plan.package_plans[0].to_write[0].sha256;
    FailingFileOps ops;
    EngineRun run(root.path(), &ops);
    // While the new file is moved in, the staged object and the prepared file are one file.
    std::uintmax_t links_during_swap = 0;
    run.on_progress = [&](const Progress& p) {
        if (p.phase == static_cast<std::int32_t>(ProgressPhase::Install)) {
            links_during_swap = link_count(object);
        }
    };
    InstallState state = installed;
    run.engine.apply(plan, state);
    EXPECT_EQ(links_during_swap, 2u);
    EXPECT_EQ(ops.count(FileOpKind::Copy), 0u);
    EXPECT_EQ(test::read_text(root / "game/big.pak"), std::string(60000, 'b'));
    EXPECT_EQ(link_count(root / "game/big.pak"), 1u);  // staging is gone
}

TEST(ApplyUpdate, WithoutHardLinksTheObjectIsMovedAndAFailureGivesItBackToStaging) {
    UpdateFixture f;
    FailingFileOps ops(1, FileOpKind::WriteState);
    ops.lock({}, FileOpKind::HardLink);  // as on a file system without hard links
    EngineRun run(f.root.path(), &ops);
    InstallState state = f.before_state;
    EXPECT_EQ(apply_error(run.engine, f.plan, state),
              "Cannot write " + path_to_utf8(state_file(f.root.path())) +
                  ".tmp: no space left on the disk");
    EXPECT_GT(ops.count(FileOpKind::MoveOnce), 0u);
    f.expect_restored();
    // Every verified object is back in staging for the next run; nothing else is left.
    for (const PackagePlan& package : f.plan.package_plans) {
        for (const FileEntry& entry : package.to_write) {
            EXPECT_EQ(sha256_file_hex(test::objects_folder(f.root.path()) / entry.sha256),
                      entry.sha256);
        }
    }
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "staging" / "apply"));
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "backup"));
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "journal.json"));

    EngineRun retry(f.root.path());
    ASSERT_NO_THROW(retry.engine.apply(f.plan, state));
    EXPECT_EQ(test::read_text(f.root / "game/data/change.pak"), "change v2 is longer");
}

TEST(ApplyRemovals, EmptiedFoldersArePrunedUpToButNotIncludingThePackageFolder) {
    TempDir root;
    const Release one = {{"client",
                          "game",
                          "1",
                          {{"a/b/c/only.txt", "x"},
                           {"shared/gone.txt", "y"},
                           {"missing/already/gone.txt", "z"},
                           {"top.txt", "t"}}}};
    const Release two = {{"client", "game", "2", {{"shared/stays.txt", "s"}}}};
    const InstallState installed = test::install_release(root.path(), one, 1);
    fs::remove(root / "game/missing/already/gone.txt");  // deleted by hand before the update
    test::write_text(root / "game/a/user-file.txt", "the user's own file");
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);

    EngineRun run(root.path());
    InstallState state = installed;
    const ApplyResult result = run.engine.apply(plan, state);
    EXPECT_EQ(result.removed, 3u);  // the missing file is skipped silently
    EXPECT_FALSE(fs::exists(root / "game/a/b"));
    EXPECT_TRUE(fs::exists(root / "game/a/user-file.txt"));
    EXPECT_TRUE(fs::exists(root / "game/shared/stays.txt"));
    EXPECT_FALSE(fs::exists(root / "game/missing"));  // pruned even though its file was gone
    EXPECT_FALSE(fs::exists(root / "game/top.txt"));
    EXPECT_TRUE(fs::is_directory(root / "game"));
}

TEST(ApplyRemovals, PackageThatLosesEveryFileKeepsItsFolderAndAFolderInPlaceOfAFileIsSkipped) {
    TempDir root;
    const Release one = {{"devkit", "kit", "1", {{"x/one.dat", "1"}, {"two.dat", "2"}}}};
    const Release two = {{"devkit", "kit", "2", {}}};
    const InstallState installed = test::install_release(root.path(), one, 1);
    fs::remove(root / "kit/two.dat");
    fs::create_directories(root / "kit/two.dat/inner");
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);
    EngineRun run(root.path());
    InstallState state = installed;
    const ApplyResult result = run.engine.apply(plan, state);
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(result.verified, 0u);
    EXPECT_FALSE(fs::exists(root / "kit/x"));
    EXPECT_TRUE(fs::is_directory(root / "kit/two.dat/inner"));
    EXPECT_TRUE(fs::is_directory(root / "kit"));
}

TEST(ApplyRemovals, PackageMovedToANewRootRemovesEveryOldPath) {
    TempDir root;
    const Release one = {{"client", "old", "1", {{"data/a.dat", "a"}, {"b.dat", "b"}}}};
    const Release two = {{"client", "new", "2", {{"data/a.dat", "a"}, {"b.dat", "b"}}}};
    const InstallState installed = test::install_release(root.path(), one, 1);
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);
    EngineRun run(root.path());
    InstallState state = installed;
    const ApplyResult result = run.engine.apply(plan, state);
    EXPECT_EQ(result.written, 2u);
    EXPECT_EQ(result.removed, 2u);
    EXPECT_EQ(test::snapshot(root.path()), test::expected_files(two));
    EXPECT_TRUE(fs::is_directory(root / "old"));  // the old base folder itself is kept
}

TEST(ApplyVerify, SevenWrongFilesAreReportedFiveByNameAndEverythingIsRestored) {
    TempDir root;
    Release one = {{"client", "game", "1", {}}};
    Release two = {{"client", "game", "2", {}}};
    for (int i = 0; i < 8; ++i) {
        one[0].files.push_back({"f" + std::to_string(i) + ".dat", "old " + std::to_string(i)});
        two[0].files.push_back({"f" + std::to_string(i) + ".dat", "new " + std::to_string(i)});
    }
    const InstallState installed = test::install_release(root.path(), one, 1);
    const std::string state_bytes = test::read_text(state_file(root.path()));
    const Snapshot before = test::snapshot(root.path());
    const Plan plan = test::plan_update(root.path(), &installed, two, 2);
    // Seven staged objects that do not hold what the manifest says (the last one is right).
    for (int i = 0; i < 7; ++i) {
        test::write_text(
            test::objects_folder(root.path()) / plan.package_plans[0].to_write[i].sha256,
            "bad " + std::to_string(i));
    }

    EngineRun run(root.path());
    InstallState state = installed;
    const std::string message = apply_error(run.engine, plan, state);

    // Paths are shown with the system's own separator.
    auto shown = [&](int i) {
        return path_to_utf8((root / "game" / ("f" + std::to_string(i) + ".dat")).make_preferred());
    };
    std::string expected =
        "7 file(s) did not update. Another program may be using them (close the game, the devkit "
        "and any tool with files open from the install folder) or an antivirus may have blocked "
        "them. Nothing was changed:";
    for (int i = 0; i < 5; ++i) expected += "\n  " + shown(i);
    expected += "\n  ... and 2 more";
    EXPECT_EQ(message, expected);
    EXPECT_EQ(test::snapshot(root.path()), before);
    EXPECT_EQ(test::read_text(state_file(root.path())), state_bytes);
    EXPECT_EQ(state, installed);
    EXPECT_TRUE(contains(run.events.log, "Update failed, restoring the previous files"));
    EXPECT_FALSE(fs::exists(state_dir(root.path()) / "staging" / "apply"));
}

TEST(ApplyVerify, FilesNotWrittenAreCheckedBySizeAndAMissingOneFails) {
    UpdateFixture f;
    // The devkit is unchanged, so the plan does not write this file.
    fs::remove(f.root / "game/tools/sdk.dat");
    EngineRun run(f.root.path());
    InstallState state = f.before_state;
    const std::string expected = path_to_utf8((f.root / "game/tools/sdk.dat").make_preferred());
    const std::string message = apply_error(run.engine, f.plan, state);
    if (fs::path::preferred_separator == '/') {
        EXPECT_EQ(message.find('\\'), std::string::npos);
    }
    EXPECT_EQ(message.substr(0, 25), "1 file(s) did not update.");
    EXPECT_EQ(message.substr(message.size() - expected.size() - 3), "\n  " + expected);
    f.before.erase("game/tools/sdk.dat");
    f.expect_restored();
}

TEST(ApplyVerify, VerifyWrittenCountsEveryFileOfTheNewManifests) {
    UpdateFixture f;
    InstallState state = f.before_state;
    EngineRun(f.root.path()).engine.apply(f.plan, state);
    EngineRun again(f.root.path());
    EXPECT_EQ(verify_written(again.engine, f.plan), 9u);
    // Written files are hashed: same size, other bytes fails.
    test::write_text(f.root / "game/music/two.ogg", "tune TWO");
    EXPECT_THROW(verify_written(again.engine, f.plan), Error);
}

TEST(ApplyFailure, MissingStagedObjectChangesNothing) {
    UpdateFixture f;
    const FileEntry& entry = f.plan.package_plans[1].to_write[1];  // data/change.pak
    fs::remove(test::objects_folder(f.root.path()) / entry.sha256);
    EngineRun run(f.root.path());
    InstallState state = f.before_state;
    EXPECT_EQ(apply_error(run.engine, f.plan, state),
              "Missing staged file for data/change.pak: not found");
    f.expect_restored();
    EXPECT_EQ(state, f.before_state);
    EXPECT_TRUE(run.of_phase(ProgressPhase::Install).empty());
    EXPECT_FALSE(contains(run.events.log, "Update failed, restoring the previous files"));
}

TEST(ApplyFailure, FolderInTheWayIsReportedBeforeAnythingMoves) {
    UpdateFixture f;
    fs::create_directories(f.root / "game/data/new/fresh.bin/sub");  // the last write's place
    const Snapshot before = test::snapshot(f.root.path());
    EngineRun run(f.root.path());
    InstallState state = f.before_state;
    EXPECT_EQ(apply_error(run.engine, f.plan, state),
              "A folder is in the way of " + display_path(f.root / "game/data/new/fresh.bin"));
    EXPECT_EQ(test::snapshot(f.root.path()), before);
    EXPECT_EQ(test::read_text(state_file(f.root.path())), f.state_bytes);
    EXPECT_FALSE(fs::exists(f.root / "EMWUpdate.exe.old"));
    EXPECT_TRUE(run.of_phase(ProgressPhase::Install).empty());
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "journal.json"));
}

// The check before anything changes finds a link on the way to any file of the plan, also where
// earlier files of the plan already led through the folders above it, and says which.
TEST(ApplyLinks, ALinkOnTheWayToAnyFileOfThePlanIsNamed) {
    struct Case {
        const char* name;
        const char* link;  // below the root; nullptr: none
    };
    const Case cases[] = {
        {"no link", nullptr},
        {"the folder of the plan's last files", "game/c"},
        {"a folder below one that earlier files went through", "game/a/deep"},
        {"the folder the first file is in", "game/a"},
        {"a folder that only a removal leads through", "game/gone"},
    };
    int linked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "root";
        PackagePlan package;
        package.name = "client";
        package.manifest.package = "client";
        package.manifest.root = "game";
        for (const char* path : {"a/1.bin", "a/2.bin", "b/3.bin", "a/deep/4.bin", "c/5.bin",
                                 "c/6.bin"}) {
            test::write_text(root / "game" / path, "old");
            package.to_write.push_back({path, 3, std::string(64, 'a'), 0, false});
        }
        package.installed = package.manifest;
        package.to_remove = {"gone/old.bin"};
        test::write_text(root / "game/gone/old.bin", "old");
        Plan plan;
        plan.package_plans.push_back(package);

        if (c.link == nullptr) {
            EXPECT_NO_THROW(refuse_links_in_the_way(plan, root));
            continue;
        }
        const fs::path link = root / c.link;
        fs::rename(link, dir / "outside");
        if (!test::make_symlink(dir / "outside", link, true)) continue;
        ++linked;
        try {
            refuse_links_in_the_way(plan, root);
            ADD_FAILURE() << "the link was not found";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(display_path(link) + " is a link.", 0), 0u)
                << e.what();
        }
        test::remove_links_made_below(dir.path());
    }
    if (linked == 0) GTEST_SKIP() << "this system makes no links that it shows as links";
}

TEST(ApplyFailure, CancelBeforePreparingChangesNothing) {
    UpdateFixture f;
    EngineRun run(f.root.path());
    run.cancel = true;
    InstallState state = f.before_state;
    EXPECT_EQ(apply_error(run.engine, f.plan, state), "Cancelled.");
    f.expect_restored();
    EXPECT_TRUE(run.of_phase(ProgressPhase::Install).empty());
}

TEST(ApplyFailure, CancelDuringVerificationRollsBack) {
    UpdateFixture f;
    EngineRun run(f.root.path());
    run.on_progress = [&](const Progress& p) {
        if (p.phase == static_cast<std::int32_t>(ProgressPhase::Verify) && p.done == 3)
            run.cancel = true;
    };
    InstallState state = f.before_state;
    EXPECT_EQ(apply_error(run.engine, f.plan, state), "Cancelled.");
    f.expect_restored();
    EXPECT_EQ(run.of_phase(ProgressPhase::Verify).size(), 4u);
    EXPECT_TRUE(contains(run.events.log, "Update failed, restoring the previous files"));
    // The cancel flag is not read during the swap: every file was placed before the cancel.
    EXPECT_EQ(run.of_phase(ProgressPhase::Install).size(), 6u);
}

TEST(ApplyRollback, FileThatCannotBeMovedBackIsNamedAndTheNextRunFinishesTheUndo) {
    UpdateFixture f;
    // The state write fails; then change.pak (replaced) and readme.txt (removed) are "locked".
    FailingFileOps ops(1, FileOpKind::WriteState);
    const fs::path change = f.root / "game/data/change.pak";
    const fs::path readme = f.root / "game/readme.txt";
    ops.lock(change, FileOpKind::MoveOnce);
    ops.lock(readme, FileOpKind::MoveOnce);
    EngineRun run(f.root.path(), &ops);
    InstallState state = f.before_state;
    const std::string message = apply_error(run.engine, f.plan, state);
    EXPECT_EQ(message, ops.first_failure()->error);
    EXPECT_EQ(message, "Cannot write " + path_to_utf8(state_file(f.root.path())) +
                           ".tmp: no space left on the disk");

    const std::string denied = system_error_text(FailingFileOps::move_error());
    const std::vector<std::string> expected_log = {
        "Update failed, restoring the previous files",
        "Rollback: cannot restore " + display_path(readme) + ": " + denied,
        "Rollback: cannot restore " + display_path(change) + ": " + denied,
    };
    EXPECT_EQ(run.events.log, expected_log);

    // Everything else is back; the locked new file stays, its previous one waits in backup, and
    // the journal stays so that the next run can finish the undo.
    Snapshot expected = f.before;
    expected["game/data/change.pak"] = "change v2 is longer";
    expected.erase("game/readme.txt");
    EXPECT_EQ(test::snapshot(f.root.path()), expected);
    const fs::path backup = state_dir(f.root.path()) / "backup";
    EXPECT_EQ(test::read_text(backup / "2"), "change v1");  // write index 2
    EXPECT_EQ(test::read_text(backup / "1d"), "read me");  // removal index 1
    EXPECT_EQ(test::read_text(state_file(f.root.path())), f.state_bytes);
    EXPECT_TRUE(fs::exists(state_dir(f.root.path()) / "journal.json"));

    // The files are free again: the next run's recovery puts them back and clears up.
    std::vector<std::string> log;
    EXPECT_EQ(recover_interrupted_update(f.root.path(), FileOps::real(),
                                         [&](const std::string& line) { log.push_back(line); }),
              Recovery::Undone);
    EXPECT_EQ(log, std::vector<std::string>{"Undoing an interrupted update"});
    f.expect_restored();
    EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "journal.json"));
    EXPECT_FALSE(fs::exists(backup));
}

TEST(ApplyRollback, AJournalLeftByAKilledRunIsResolvedBeforeTheNextApplyClearsBackups) {
    UpdateFixture f;
    // A run whose verification failed once and whose files could not all be moved back...
    FailingFileOps ops;
    ops.lock(f.root / "game/EMW.exe", FileOpKind::MoveOnce);
    test::write_text(
        test::objects_folder(f.root.path()) / f.plan.package_plans[1].to_write[1].sha256,
        "damaged object");
    EngineRun run(f.root.path(), &ops);
    InstallState state = f.before_state;
    EXPECT_NE(apply_error(run.engine, f.plan, state), "");
    ASSERT_TRUE(fs::exists(state_dir(f.root.path()) / "backup" / "1"));  // the old EMW.exe

    // ... is followed by an apply that first puts the old game back, then updates.
    const InstallState on_disk_before = state;
    test::write_text(
        test::objects_folder(f.root.path()) / f.plan.package_plans[1].to_write[1].sha256,
        "change v2 is longer");
    EngineRun next(f.root.path());
    ASSERT_NO_THROW(next.engine.apply(f.plan, state));
    EXPECT_EQ(next.events.log.front(), "Undoing an interrupted update");
    Snapshot updated = test::expected_files(release_two());
    updated["EMWUpdate.exe.old"] = "updater one";
    EXPECT_EQ(test::snapshot(f.root.path()), updated);
    EXPECT_EQ(on_disk_before, f.before_state);
}

// Every file operation of an update fails in turn. Whatever fails, the install ends exactly as
// the previous release (with the failing operation's reason in the error and the state file
// untouched) or, when the failure is one the apply can go around (a file system without hard
// links, a clean-up that cannot delete), exactly as the new one; a failed apply keeps the
// verified objects and leaves no journal, and the next apply finishes the update.
TEST(ApplyRollback, FailingEachFileOperationInTurnLeavesTheOldOrTheNewRelease) {
    std::size_t count = 0;
    {
        UpdateFixture f;
        FailingFileOps counter;
        EngineRun run(f.root.path(), &counter);
        InstallState state = f.before_state;
        run.engine.apply(f.plan, state);
        count = counter.calls().size();
        EXPECT_EQ(counter.count(FileOpKind::WriteState), 1u);
        EXPECT_EQ(counter.count(FileOpKind::WriteFile), 1u);  // the journal
    }
    Snapshot updated = test::expected_files(release_two());
    updated["EMWUpdate.exe.old"] = "updater one";

    std::set<FileOpKind> failed_kinds, survived_kinds;
    for (std::size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        UpdateFixture f;
        FailingFileOps ops(n);
        EngineRun run(f.root.path(), &ops);
        InstallState state = f.before_state;
        const std::string message = apply_error(run.engine, f.plan, state);
        const test::FileOpCall* failed = ops.first_failure();
        ASSERT_NE(failed, nullptr);
        SCOPED_TRACE(std::string(test::to_string(failed->kind)) + " " + path_to_utf8(failed->from));

        if (message.empty()) {
            survived_kinds.insert(failed->kind);
            EXPECT_EQ(test::snapshot(f.root.path()), updated);
            EXPECT_EQ(state.packages.at("client").version, "1.1.0");
            continue;
        }
        failed_kinds.insert(failed->kind);
        EXPECT_NE(message.find(system_error_text(failed->code)), std::string::npos) << message;
        f.expect_restored(message);
        EXPECT_EQ(state, f.before_state);
        EXPECT_FALSE(fs::exists(f.root / "EMWUpdate.exe.old"));
        EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "journal.json"));
        EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "staging" / "apply"));
        for (const PackagePlan& package : f.plan.package_plans) {
            for (const FileEntry& entry : package.to_write) {
                EXPECT_TRUE(fs::exists(test::objects_folder(f.root.path()) / entry.sha256));
            }
        }

        EngineRun retry(f.root.path());
        ASSERT_NO_THROW(retry.engine.apply(f.plan, state));
        EXPECT_EQ(test::snapshot(f.root.path()), updated);
    }
    // Moves, copies, flushes and both durable writes stop the update; a missing hard link only
    // changes how it is done.
    for (FileOpKind kind : {FileOpKind::MoveReplace, FileOpKind::Copy, FileOpKind::SyncFolder,
                            FileOpKind::WriteFile, FileOpKind::WriteState}) {
        EXPECT_TRUE(failed_kinds.count(kind)) << test::to_string(kind);
    }
    EXPECT_TRUE(survived_kinds.count(FileOpKind::HardLink));
    EXPECT_FALSE(failed_kinds.count(FileOpKind::HardLink));
}

// A run killed before each file operation of an update in turn (a forked child ends itself at
// operation n, as a kill would): the next run's recovery leaves exactly the old or exactly the
// new release, matching state.json, with nothing of the swap left over, and the update then
// completes.
TEST(ApplyCrash, KillBeforeEachFileOperationLeavesTheOldOrTheNewReleaseForTheNextRun) {
    std::size_t count = 0;
    {
        UpdateFixture f;
        FailingFileOps counter;
        EngineRun run(f.root.path(), &counter);
        InstallState state = f.before_state;
        run.engine.apply(f.plan, state);
        count = counter.calls().size();
    }
    Snapshot updated = test::expected_files(release_two());
    updated["EMWUpdate.exe.old"] = "updater one";

    int finished = 0;
    for (std::size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("killed before operation " + std::to_string(n));
        UpdateFixture f;
        const std::optional<int> status = test::run_forked([&] {
            FailingFileOps ops(n);
            ops.exit_instead();
            EngineRun run(f.root.path(), &ops);
            InstallState state = f.before_state;
            try {
                run.engine.apply(f.plan, state);
            } catch (...) {
            }
            std::_Exit(3);  // the operation was never reached
        });
        if (!status) GTEST_SKIP() << "this system cannot copy a running process";
        ASSERT_EQ(*status, 0);

        const Recovery recovery =
            recover_interrupted_update(f.root.path(), FileOps::real(), nullptr);
        const Snapshot now = test::snapshot(f.root.path());
        InstallState state;
        ASSERT_TRUE(read_install_state(f.root.path(), state));
        if (now == updated) {
            ++finished;
            EXPECT_EQ(state.packages.at("client").version, "1.1.0");
            EXPECT_NE(recovery, Recovery::Undone);
            EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "staging"));
            EXPECT_FALSE(fs::exists(f.root / "game/data/old"));  // emptied by the removal
        } else {
            f.expect_restored();
            EXPECT_NE(recovery, Recovery::Finished);
            EXPECT_FALSE(fs::exists(f.root / "game/data/new"));  // made by the swap
            EXPECT_FALSE(fs::exists(f.root / "EMWUpdate.exe.old"));
            EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "staging" / "apply"));
            EngineRun rerun(f.root.path());
            ASSERT_NO_THROW(rerun.engine.apply(f.plan, state));
            EXPECT_EQ(test::snapshot(f.root.path()), updated);
        }
        EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "journal.json"));
        EXPECT_FALSE(fs::exists(state_dir(f.root.path()) / "backup"));
    }
    // Kills after the commit found the new release; the others the old one.
    EXPECT_GT(finished, 0);
    EXPECT_LT(finished, static_cast<int>(count));
}

// The whole path a run takes: a depot published by the release tool, served by nginx, checked,
// downloaded and applied; then a second release on top of the first.
TEST(ApplyEndToEnd, InstallAndUpdateFromAWebDepotThroughCheckAndDownload) {
    TempDir depot;
    TempDir root;
    test::DepotBuild updater;
    updater.package = "updater";
    test::DepotBuild client;  // "client" 1.0.0 in "game"
    client.notes_title = "First light";
    client.notes_url = "https://emberwake.example/first";
    test::publish_files(depot.path(), {{"EMWUpdate.exe", "updater one", true}}, updater);
    test::publish_files(depot.path(),
                        {{"EMW.exe", "game one", true},
                         {"data/world.pak", std::string(300000, 'w')},
                         {"data/old/intro.vid", "intro"},
                         {"copy/a.txt", "same"},
                         {"copy/b.txt", "same"}},
                        client);
    test::NginxServer nginx(depot.path());

    auto run_update = [&](const InstallState* state) {
        EngineOptions options = default_engine_options();
        options.root = root.path();
        options.depot = nginx.http_url();
        options.key = test::test_public_key();
        options.own_exe = root / "EMWUpdate.exe";
        Engine engine(options);
        const Plan plan = engine.check(state);
        engine.download(plan);
        InstallState next = state ? *state : InstallState();
        const ApplyResult result = engine.apply(plan, next);
        return std::make_tuple(plan, result, next);
    };

    const auto [plan1, result1, state1] = run_update(nullptr);
    EXPECT_EQ(plan1.unavailable, std::vector<std::string>{"devkit"});
    EXPECT_EQ(result1.written, 6u);
    EXPECT_EQ(result1.verified, 6u);
    EXPECT_EQ(test::read_text(root / "game/data/world.pak"), std::string(300000, 'w'));
    EXPECT_EQ(test::read_text(root / "game/copy/b.txt"), "same");
    EXPECT_EQ(state1.notesTitle, "First light");
    InstallState on_disk;
    ASSERT_TRUE(read_install_state(root.path(), on_disk));
    EXPECT_EQ(on_disk, state1);
    EXPECT_FALSE(fs::exists(state_dir(root.path()) / "staging"));

    client.version = "1.1.0";
    test::publish_files(depot.path(),
                        {{"EMW.exe", "game two", true},
                         {"data/world.pak", std::string(300000, 'w')},
                         {"copy/a.txt", "same"},
                         {"copy/b.txt", "different now"},
                         {"data/new/map.dat", "map"}},
                        client);
    const auto [plan2, result2, state2] = run_update(&state1);
    EXPECT_EQ(result2.written, 3u);  // EMW.exe, copy/b.txt, data/new/map.dat
    EXPECT_EQ(result2.removed, 1u);
    EXPECT_FALSE(result2.self_updated);  // the updater did not change
    EXPECT_EQ(state2.packages.at("client").version, "1.1.0");
    EXPECT_GT(state2.sequences.at("stable"), state1.sequences.at("stable"));
    EXPECT_EQ(test::snapshot(root.path()), (Snapshot{{"EMWUpdate.exe", "updater one"},
                                                     {"game/EMW.exe", "game two"},
                                                     {"game/copy/a.txt", "same"},
                                                     {"game/copy/b.txt", "different now"},
                                                     {"game/data/new/map.dat", "map"},
                                                     {"game/data/world.pak",
                                                      std::string(300000, 'w')}}));
    EXPECT_FALSE(fs::exists(root / "game/data/old"));

    // Nothing is left to do.
    const auto [plan3, result3, state3] = run_update(&state2);
    EXPECT_FALSE(plan3.update_available());
    EXPECT_EQ(result3.written, 0u);
    EXPECT_EQ(state3.updatedAt, state2.updatedAt);
}

}  // namespace
}  // namespace emw
