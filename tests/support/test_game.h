// The test game (tests/support/test_game): a real program that stands in for the game and the
// devkit. Install it into a temporary install, start it by any means, wait for the record of how
// it was started, then tell it to exit.
//
// Typical use:
//   install_test_game(root);
//   start_game(root, {"a b", ""}, false);
//   auto record = wait_for_test_game(game_executable(root));
//   ASSERT_TRUE(record);  // record->args, record->cwd, record->pid
//   tell_test_game_to_exit(game_executable(root));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emw::test {

// How one copy of the test game was started.
struct TestGameRecord {
    std::uint32_t pid = 0;
    std::string cwd;                // working folder, as the program saw it
    std::vector<std::string> args;  // every argument after the program name, byte for byte
};

// The built test game program.
std::filesystem::path test_game_program();

// Copies the test game to exe (creating folders; executable), replacing what was there, and
// removes a record or exit request left by an earlier copy at that path.
void install_test_game_as(const std::filesystem::path& exe);

// Installs it as <root>/game/EMW.exe and <root>/game/EMWDEVKIT.exe.
void install_test_game(const std::filesystem::path& root);

// Where a copy at exe writes its record (unless EMW_TEST_GAME_RECORD names another file).
std::filesystem::path test_game_record_file(const std::filesystem::path& exe);

// Parses a record; nothing when the text is not a complete record.
std::optional<TestGameRecord> parse_test_game_record(std::string_view text);

// The record of the copy at exe, if it has written one.
std::optional<TestGameRecord> read_test_game_record(const std::filesystem::path& exe);

// Waits until the copy at exe has written its record; nothing when limit passes first.
std::optional<TestGameRecord> wait_for_test_game(
    const std::filesystem::path& exe,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Asks the copy at exe to exit with exit_code (it looks every 10 ms).
void tell_test_game_to_exit(const std::filesystem::path& exe, int exit_code = 0);

// Removes the record and the exit request of exe, so that it can be started again.
void reset_test_game(const std::filesystem::path& exe);

// Waits until no process runs exe (find_running); false when limit passes first.
bool wait_until_not_running(const std::filesystem::path& exe,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace emw::test
