// End-to-end: the built program installs, checks, updates, repairs, updates itself, plays and
// uninstalls from the console, against depots published by the release tool.
#include "headless_fixture.h"

namespace emw::e2e {
namespace {

// Takes one install root through install, check, new release, check, update and a last check. Each
// step needs what the one before left on disk, so a failed install or update ends the test at
// once.
TEST_F(Headless, InstallCheckPublishCheckAndUpdateFromAFolderDepot) {
    publish_release("1.0.0", "a");
    const ProgramResult install = run({"--headless"});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_TRUE(contains(install.out, "Installing Emberwake into " + path_to_utf8(root_) +
                                          " (channel stable)\n"));
    // The dash stands where an installed version would be. The five files are the two programs,
    // two paks and the readme that publish_release puts into the client package.
    EXPECT_TRUE(contains(install.out, "  client   - -> 1.0.0  (5 files to write, 0 to remove)\n"));
    // The program copied itself into the install first, so the updater's file is already right.
    EXPECT_TRUE(contains(install.out, "  updater  - -> 0.3.1  (0 files to write, 0 to remove)\n"));
    // Verified counts both packages: 5 client files plus the updater's one. Written counts only
    // the client's 5, because the updater's file was already in place.
    EXPECT_TRUE(contains(install.out, "Done: 5 files written, 0 removed, 6 verified. Installed: "
                                      "client 1.0.0 updater 0.3.1\n"))
        << install.out;
    EXPECT_TRUE(contains(install.out, "Shortcuts and uninstall entry created.\n"));
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    EXPECT_TRUE(fs::exists(menu_shortcut("Emberwake")));
    EXPECT_TRUE(fs::exists(menu_shortcut("Emberwake Devkit")));
    // The uninstall entry shows the client's version, not the updater's 0.3.1; after the update
    // below it has to move on to 1.0.1.
    EXPECT_EQ(uninstall_entry()["DisplayVersion"], "1.0.0");
    EXPECT_FALSE(fs::exists(state_dir(root_) / "staging"));

    // Exit code 0 of --check means up to date and 10 means an update is waiting; check() itself
    // tests the code and hands back the parsed report.
    const nlohmann::json current = check(0);
    EXPECT_EQ(current["updateAvailable"], false);
    EXPECT_EQ(current["installed"], true);
    EXPECT_EQ(current["packages"]["client"]["installed"], "1.0.0");

    // The new seed changes only base.pak, and the new version changes the readme. extra.pak is
    // made from the fixed seed 'x' and both programs keep their bytes, so 2 of the 5 client files
    // differ. Without an updater tail the updater is published again as 0.3.1 with the same
    // content.
    publish_release("1.0.1", "b");
    const nlohmann::json pending = check(10);
    EXPECT_EQ(pending["updateAvailable"], true);
    EXPECT_EQ(pending["packages"]["client"]["available"], "1.0.1");
    EXPECT_EQ(pending["packages"]["client"]["files"], 2);  // base.pak and readme.txt
    EXPECT_EQ(pending["packages"]["updater"]["changed"], false);

    const ProgramResult update = run({"--headless"});
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_TRUE(contains(update.out, "Updating " + path_to_utf8(root_) + " (channel stable)\n"));
    EXPECT_TRUE(contains(update.out, "  client   1.0.0 -> 1.0.1  (2 files to write, 0 to remove)\n"));
    EXPECT_TRUE(contains(update.out, "  updater  0.3.1 -> 0.3.1  (0 files to write, 0 to remove)  up to date\n"));
    EXPECT_TRUE(contains(update.out, "[download] "));
    // Only the 2 changed files are written, yet all 6 files of both packages are still verified.
    EXPECT_TRUE(contains(update.out, "Done: 2 files written, 0 removed, 6 verified."));
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.1\n");
    EXPECT_EQ(uninstall_entry()["DisplayVersion"], "1.0.1");
    // Only the exit code matters here: after the update, the same depot has nothing more to offer.
    check(0);
}

TEST_F(Headless, InstallFromAnHttpsDepotServedByNginx) {
    publish_release("2.0.0", "c");
    test::NginxServer nginx(depot_);
    // --pubkey is refused for web depots; the test-only program trusts the test key built in.
    const fs::path program = test::program_with_test_key_path();
    // These arguments go straight to run_program, since run() would add the folder depot and
    // --pubkey. The same list serves the check with trust and the one without, so trust in the
    // authority is the only difference between them.
    const std::vector<std::string> check_args{"--check", "--root", path_to_utf8(root_), "--depot",
                                              nginx.https_url()};
    {
        // Trust lasts as long as this object, so the closing brace of the block ends it; the
        // refused run has to stay outside.
        test::TrustTestCa trust;
        const std::vector<std::string> args{"--headless", "--no-shortcuts", "--root",
                                            path_to_utf8(root_), "--depot", nginx.https_url()};
        const ProgramResult install = test::run_program(program, args);
        ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
        EXPECT_TRUE(contains(install.out, "Installed: client 2.0.0 updater 0.3.1\n"));
        // The fixture cleared the entry before the test, so a discarded value here shows that this
        // install wrote none.
        EXPECT_TRUE(uninstall_entry().is_discarded()) << "--no-shortcuts: no uninstall entry";

        const ProgramResult report = test::run_program(program, check_args);
        EXPECT_EQ(report.exit_code, 0) << report.out << report.err;
    }

    // Without trust in the test authority the same depot is refused.
    const ProgramResult refused = test::run_program(program, check_args);
    EXPECT_EQ(refused.exit_code, 1);
    // With --check the failure is expected on standard output, unlike the "error: " lines that the
    // other tests look for on standard error.
    EXPECT_TRUE(contains(refused.out, "Cannot reach the update server: ")) << refused.out;
    EXPECT_TRUE(contains(refused.out, "the secure (TLS) connection failed")) << refused.out;
}

// The product program never trusts the test key, whatever the build options: a depot signed with
// it is refused, either because the build has no release key at all or because the signature does
// not verify under the release key.
TEST_F(Headless, ProductProgramRefusesAWebDepotSignedWithTheTestKey) {
    publish_release("2.0.0", "c");
    test::NginxServer nginx(depot_);
    // With the test authority trusted, the TLS connection is not what stops the install, so the
    // refusal has to come from the release key or the signature.
    test::TrustTestCa trust;
    const ProgramResult install = test::run_program(
        test::program_path(),
        {"--headless", "--no-shortcuts", "--root", path_to_utf8(root_), "--depot", nginx.https_url()});
    // The two streams are joined because the test accepts either of two refusals and does not fix
    // which stream carries it.
    const std::string said = install.out + install.err;
    EXPECT_TRUE(install.exit_code == 1 || install.exit_code == 2) << said;
    EXPECT_TRUE(contains(said, "has no release key") ||
                contains(said, "The release index signature is invalid"))
        << said;
    // The refusal has to come before any client file is placed.
    EXPECT_FALSE(fs::exists(root_ / "game"));
}

// The run starts from the installed EMWUpdate.exe, so the program has to replace the very file it
// runs from, then hand over to the new copy, which updates the client.
TEST_F(Headless, UpdaterAndClientChangedWhileRunningFromTheInstallUpdatesItselfFirst) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    const fs::path installed_program = updater_executable(root_);

    // A non-empty tail does two things in publish_release: it appends bytes to the program, which
    // still runs with them, and it raises the updater's version from 0.3.1 to 0.3.2.
    publish_release("1.1.0", "d", std::string("\n-- updater 0.3.2 --\n"));
    const ProgramResult update = run({"--headless"}, installed_program);
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    const std::string& out = update.out;
    // Both positions are kept because order matters: the searches below start at restart, so a
    // line printed by the old copy before the handover cannot satisfy them.
    const auto first = out.find("Updating EMWUpdate first\n");
    const auto restart = out.find("Restarting the new EMWUpdate\n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(restart, std::string::npos) << out;
    // The new copy prints its own "Updating ..." line and installs the client.
    EXPECT_NE(out.find("Updating " + path_to_utf8(root_) + " (channel stable)\n", restart),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Installed: client 1.1.0 updater 0.3.2\n", restart), std::string::npos);
    EXPECT_TRUE(contains(test::read_text(installed_program), "-- updater 0.3.2 --"));
    EXPECT_EQ(state().packages.at("client").version, "1.1.0");

    // += adds to the file name itself, where / would add a path component: the result is the
    // installed program's name followed by .old.
    fs::path old = installed_program;
    old += ".old";
    // The report is ignored; the run is made for its side effect, as no .old file may be left
    // beside the program after it.
    run({"--check"}, installed_program);
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(Headless, ExitCodeOfTheNewCopyIsTheRunsExitCode) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    publish_release("1.1.0", "d", std::string("\n-- updater 0.3.2 --\n"));
    // The new copy finds the game running and gives up with 3; the old copy ends with that.
    test::install_test_game(root_);  // the install's own game, replaced by the test game binary
    std::string error;
    // The third argument picks the program: false starts the game, true the devkit.
    ASSERT_TRUE(start_game(root_, {}, false, &error)) << error;
    ASSERT_TRUE(test::wait_for_test_game(game_executable(root_)));
    // This updater package holds only EMWUpdate.exe, so the running game does not block the first
    // step; the block comes after the restart, when the client's files are due.
    const ProgramResult update = run({"--headless"}, updater_executable(root_));
    // The game must run until the update has returned, or there would be nothing to block it. It
    // is told to exit before the results are checked, so it ends whatever they are.
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_TRUE(contains(update.out, "Restarting the new EMWUpdate\n")) << update.out;
    EXPECT_EQ(update.exit_code, 3) << update.out << update.err;
    EXPECT_TRUE(contains(update.err, "error: Emberwake is running. Close the game and the devkit to continue.\n"));
    EXPECT_TRUE(contains(update.err, "  running: " + path_to_utf8(game_executable(root_)) + " (pid "));
    // Waits for the process to be really gone, so that it does not outlive the test and its
    // temporary folders.
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

// An updater release that also places a file under game/ must wait for the game too; when it
// still runs, the updater-first step reports it exactly as the full update does.
TEST_F(Headless, UpdaterFirstBlockedByTheGameListsTheRunningProcesses) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    // Without a tail this publishes client 1.1.0 but leaves the updater at 0.3.1; the separate
    // publish below brings updater 0.3.2 with its extra file.
    publish_release("1.1.0", "d");
    const std::string program = test::read_text(test::program_path()) + "\n-- updater 0.3.2 --\n";
    test::publish_files(depot_,
                        {{"EMWUpdate.exe", program, true}, {"game/updater-notes.txt", "notes\n"}},
                        {"updater", "0.3.2"});
    test::install_test_game(root_);
    std::string error;
    ASSERT_TRUE(start_game(root_, {}, false, &error)) << error;
    ASSERT_TRUE(test::wait_for_test_game(game_executable(root_)));
    const ProgramResult update = run({"--headless"}, updater_executable(root_));
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_TRUE(contains(update.out, "Updating EMWUpdate first\n")) << update.out;
    EXPECT_EQ(update.exit_code, 3) << update.out << update.err;
    // One string spans both lines, so the process list has to follow the error directly.
    EXPECT_TRUE(contains(update.err, "error: Emberwake is running. Close the game and the devkit "
                                     "to continue.\n  running: " +
                                         path_to_utf8(game_executable(root_)) + " (pid "))
        << update.err;
    // Here the first step itself is blocked, so there is no new copy to start; in the test before,
    // the restart came first and the new copy was blocked.
    EXPECT_FALSE(contains(update.out, "Restarting the new EMWUpdate")) << update.out;
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

TEST_F(Headless, RepairFetchesOnlyWhatIsMissingOrWrong) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    fs::remove(root_ / "game" / "paks" / "extra.pak");
    std::string corrupt = test::read_text(root_ / "game" / "paks" / "base.pak");
    // XOR with a non-zero value is sure to change the byte, while the file keeps its 200000 bytes:
    // a repair that compared sizes alone would miss it.
    corrupt[1000] ^= 0x5a;
    test::write_text(root_ / "game" / "paks" / "base.pak", corrupt);

    const ProgramResult repair = run({"--headless", "--repair"});
    ASSERT_EQ(repair.exit_code, 0) << repair.out << repair.err;
    // The version is the same on both sides, so the 2 files come from looking at the disk, not
    // from comparing releases: one is missing, one has wrong content.
    EXPECT_TRUE(contains(repair.out, "  client   1.0.0 -> 1.0.0  (2 files to write, 0 to remove)\n"))
        << repair.out;
    EXPECT_TRUE(contains(repair.out, " in 2 objects\n"));
    EXPECT_TRUE(contains(repair.out, "Done: 2 files written, 0 removed, 6 verified."));
    // pak() gives the same bytes for the same seed and size, so the published content can be made
    // again here for comparison.
    EXPECT_EQ(test::read_text(root_ / "game" / "paks" / "base.pak"), pak('a', 200000));
    EXPECT_EQ(test::read_text(root_ / "game" / "paks" / "extra.pak"), pak('x', 70000));
}

TEST_F(Headless, DamagedStateStopsAnUpdateAndRepairReinstallsOverIt) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    // This is valid JSON, but the channel is a number and the packages are gone: the file parses
    // and still cannot be used as an install state.
    test::write_text(state_file(root_), "{\"channel\": 7}");

    const ProgramResult update = run({"--headless"});
    EXPECT_EQ(update.exit_code, 1);
    // rfind with position 0 matches only at the start of the text. The reason inside the
    // parentheses is left open, and the next check picks up after it.
    EXPECT_EQ(update.err.rfind("error: The install state file is damaged (", 0), 0u) << update.err;
    EXPECT_TRUE(contains(update.err, "). Use Verify / Repair.\n"));

    const ProgramResult repair = run({"--headless", "--repair"});
    ASSERT_EQ(repair.exit_code, 0) << repair.out << repair.err;
    // With no usable state the repair reports a new install rather than an update, yet it accepts
    // the folder although it is not empty.
    EXPECT_TRUE(contains(repair.out, "Installing Emberwake into "));
    // Damaging the state left the installed files alone, so all 6 verify and none is written; what
    // the repair renews is the state, as the next check shows.
    EXPECT_TRUE(contains(repair.out, "Done: 0 files written, 0 removed, 6 verified."));
    EXPECT_EQ(state().packages.at("client").version, "1.0.0");
}

// The accepted sequences survive damage to the rest of the state file, and a repair served an
// older signed index refuses it; when none survive, the repair says that it cannot check.
TEST_F(Headless, RepairOfADamagedStateKeepsTheAcceptedSequences) {
    publish_release("1.0.0", "a");
    const fs::path old_depot = dir_ / "old-depot";
    // The copy is taken before the second release, so it stays a correctly signed depot whose
    // index is merely older. Only the remembered sequence can tell it from the current one.
    fs::copy(depot_, old_depot, fs::copy_options::recursive);
    publish_release("1.0.1", "b");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    const std::string intact = test::read_text(state_file(root_));
    const std::uint64_t accepted = state().sequences.at("stable");
    // The old depot's index has sequence 2, as the expected error below says. The accepted one
    // must be higher, or the refusals below would test nothing.
    ASSERT_GT(accepted, 2u);
    // Built by hand because run() would add the current depot instead of the old one.
    const auto repair_from_old_depot = [&] {
        std::vector<std::string> args = {"--headless", "--repair", "--root", root_.string(),
                                         "--depot", old_depot.string(), "--pubkey", pubkey_};
        return test::run_program(test::program_path(), args);
    };

    nlohmann::json unsafe = nlohmann::json::parse(intact);
    // A path that climbs out of the install root breaks the manifest rules, while the file stays
    // valid JSON with its sequences in place.
    unsafe["packages"]["client"]["manifest"]["files"][0]["path"] = "../outside.txt";
    const std::string damages[] = {
        // valid JSON that breaks a manifest rule
        unsafe.dump(),
        // not JSON at all before the sequences (members are written in name order)
        "{\x01\x02" + intact.substr(1),
    };
    for (const std::string& damaged : damages) {
        test::write_text(state_file(root_), damaged);
        const ProgramResult refused = repair_from_old_depot();
        EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
        EXPECT_TRUE(contains(refused.out, "Keeping the accepted release sequences of the damaged "
                                          "install state: stable " + std::to_string(accepted) + "\n"))
            << refused.out;
        EXPECT_EQ(refused.err, "error: The release index is older than one already accepted "
                               "(sequence 2 < " + std::to_string(accepted) +
                               "). Refusing a possible rollback attack.\n");
        // A refused repair leaves the installed files at 1.0.1 instead of taking them back to
        // 1.0.0.
        EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.1\n");
    }

    // The current release repairs the damaged state and keeps the memory.
    const ProgramResult repaired = run({"--headless", "--repair"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    EXPECT_EQ(state().sequences.at("stable"), accepted);

    // The text breaks off inside the first member name, so no sequence can be recovered, and the
    // old depot that was refused above is now accepted with a notice.
    test::write_text(state_file(root_), "{\"sequ");
    const ProgramResult unchecked = repair_from_old_depot();
    EXPECT_EQ(unchecked.exit_code, 0) << unchecked.out << unchecked.err;
    EXPECT_TRUE(contains(unchecked.out, "No accepted release sequence could be read from the damaged "
                                        "install state; the release index is accepted without the "
                                        "rollback check.\n"))
        << unchecked.out;
}

TEST_F(Headless, PlayStartsTheGameWithExactlyItsArguments) {
    publish_release("1.0.0", "a");
    // Each argument is a case that careless quoting would lose or split: a space, an empty string,
    // a quote, a backslash at the end. --check is also an option of the updater and must reach the
    // game unread.
    const std::vector<std::string> game_args{"-windowed", "two words", "", "quote\"d", "back\\",
                                             "--check"};
    std::vector<std::string> args{"--headless", "--no-shortcuts", "--play"};
    // with_depot appends its options at the end, so it has to run before "--" is added; after it,
    // --root and the rest would be handed to the game.
    args = with_depot(args);
    args.push_back("--");
    args.insert(args.end(), game_args.begin(), game_args.end());
    const ProgramResult result = test::run_program(test::program_path(), args);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    // The game writes its record in its own time, so the test waits for it instead of reading it
    // as soon as the updater returns.
    const auto record = test::wait_for_test_game(game_executable(root_));
    ASSERT_TRUE(record);
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_EQ(record->args, game_args);
    // Compares the folders themselves, not their spelling, since the game may report its working
    // folder in another form than root_.
    EXPECT_TRUE(same_file(path_from_utf8(record->cwd), root_ / "game"));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

TEST_F(Headless, UninstallKeepsUserDataUnlessPurgedAndRefusesWhileTheGameRuns) {
    publish_release("1.0.0", "a");
    // Installed with shortcuts, unlike most tests here, so that the uninstall has shortcuts and an
    // entry to remove.
    ASSERT_EQ(run({"--headless"}).exit_code, 0);
    // Neither file belongs to a package, so the uninstall has to treat both as the user's own.
    test::write_text(root_ / "game" / "mods" / "m.txt", "mine");
    test::write_text(root_ / "game" / "settings.ini", "[video]\n");

    std::string error;
    ASSERT_TRUE(start_game(root_, {}, true, &error)) << error;  // the devkit
    ASSERT_TRUE(test::wait_for_test_game(devkit_executable(root_)));
    const ProgramResult blocked = run({"--uninstall", "--yes"});
    test::tell_test_game_to_exit(devkit_executable(root_));
    EXPECT_EQ(blocked.exit_code, 3);
    EXPECT_EQ(blocked.err, "error: close the game and the devkit first\n");
    // A refused uninstall must not have begun: the installed files are all still expected.
    EXPECT_TRUE(fs::exists(root_ / "game" / "paks" / "base.pak"));
    // An ASSERT, because with the devkit still running the next uninstall would be refused as
    // well.
    ASSERT_TRUE(test::wait_until_not_running(devkit_executable(root_)));
    test::reset_test_game(devkit_executable(root_));  // its record is no file of the install

    const ProgramResult keep = run({"--uninstall", "--yes"});
    ASSERT_EQ(keep.exit_code, 0) << keep.out << keep.err;
    EXPECT_TRUE(contains(keep.out, "Emberwake was uninstalled from " + path_to_utf8(root_) + "\n"));
    EXPECT_TRUE(contains(keep.out, "  kept: " + path_to_utf8(root_ / "game" / "mods") + "\n"));
    EXPECT_TRUE(contains(keep.out, "  kept: " + path_to_utf8(root_ / "game" / "settings.ini") + "\n"));
    EXPECT_FALSE(fs::exists(root_ / "game" / "paks"));
    EXPECT_FALSE(fs::exists(root_ / "EMWUpdate.exe"));
    EXPECT_FALSE(fs::exists(state_dir(root_)));
    EXPECT_TRUE(fs::exists(root_ / "game" / "mods" / "m.txt"));
    EXPECT_TRUE(uninstall_entry().is_discarded());
    EXPECT_FALSE(fs::exists(profile_ / "shortcuts" / "Programs" / "Emberwake"));

    // The user's files still keep the folder alive, but without the state folder it no longer
    // counts as an install.
    const ProgramResult again = run({"--uninstall", "--yes"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "error: Emberwake is not installed in " + path_to_utf8(root_) + "\n");

    // The folder still holds mods and settings.ini, and installing over these leftovers is
    // allowed, while the stray holiday.jpg in a later test is refused.
    ASSERT_EQ(run({"--headless"}).exit_code, 0);
    const ProgramResult purge = run({"--uninstall", "--yes", "--purge"});
    ASSERT_EQ(purge.exit_code, 0) << purge.out << purge.err;
    EXPECT_FALSE(contains(purge.out, "kept:"));
    // With --purge the user's files go too, and with them the root folder itself.
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Headless, UninstallRunFromTheInstallRemovesItsOwnFile) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    // The program that runs is itself one of the files to remove, so the root may disappear only
    // some time after the run has returned.
    const ProgramResult result = run({"--uninstall", "--yes", "--purge"}, updater_executable(root_));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Windows deletes the running program's file through the command interpreter once it ended.
    EXPECT_TRUE(wait_until_gone(root_));
}

TEST_F(Headless, NewInstallIntoAFolderWithOtherFilesIsRefused) {
    publish_release("1.0.0", "a");
    test::write_text(root_ / "holiday.jpg", "photo");
    const ProgramResult result = run({"--headless"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "error: That folder is not empty. Pick an empty folder or a new one. (" +
                              path_to_utf8(root_) + ")\n");
    // The program copies itself into the root early in an install, so its absence shows that the
    // folder was checked before that.
    EXPECT_FALSE(fs::exists(root_ / "EMWUpdate.exe"));
}

TEST_F(Headless, ChannelWithoutReleasesFails) {
    publish_release("1.0.0", "a");
    // The release was published to the stable channel, so the depot is valid and only the beta
    // channel is empty.
    const ProgramResult result = run({"--headless", "--channel", "beta"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(contains(result.err, "error: The 'beta' channel has no releases yet.\n")) << result.err;
}

}  // namespace
}  // namespace emw::e2e
