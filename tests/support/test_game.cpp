#include "support/test_game.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace emw::test {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads "<word> <number>\n" at pos; false when the text has something else there.
bool read_number_line(std::string_view text, std::size_t& pos, std::string_view word,
                      std::uint64_t& value) {
    // An empty word matches anywhere, which is how read_field reads a bare length through this
    // function.
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    if (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;
    // from_chars takes no leading space or sign, and the stop check refuses trailing characters:
    // "12x" fails, as does a line without digits.
    const auto [stop, error] = std::from_chars(text.data() + pos, text.data() + end, value);
    if (error != std::errc() || stop != text.data() + end) return false;
    pos = end + 1;
    return true;
}

// Reads "<length>\n<bytes>\n" at pos.
bool read_field(std::string_view text, std::size_t& pos, std::string& out) {
    std::uint64_t length = 0;
    if (!read_number_line(text, pos, "", length)) return false;
    if (pos + length + 1 > text.size() || text[pos + length] != '\n') return false;
    out.assign(text.substr(pos, length));
    // Steps over the bytes and their closing newline. For "3\na b\n" the bytes start at 2, the
    // newline is at 5 and pos ends at 6. Counting bytes lets a field contain newlines itself.
    pos += length + 1;
    return true;
}

}  // namespace

fs::path test_game_program() { return fs::path(EMW_TEST_GAME_PATH); }

void install_test_game_as(const fs::path& exe) {
    std::error_code ec;
    fs::create_directories(exe.parent_path(), ec);
    fs::copy_file(test_game_program(), exe, fs::copy_options::overwrite_existing, ec);
    // Also catches a folder that could not be created, since the copy then fails. The assertion
    // leaves only this function; the caller carries on.
    ASSERT_FALSE(ec) << "cannot copy the test game to " << exe << ": " << ec.message();
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace, ec);
    reset_test_game(exe);
}

void install_test_game(const fs::path& root) {
    install_test_game_as(game_executable(root));
    install_test_game_as(devkit_executable(root));
}

fs::path test_game_record_file(const fs::path& exe) {
    fs::path record = fs::absolute(exe);
    record += ".record";
    return record;
}

std::optional<TestGameRecord> parse_test_game_record(std::string_view text) {
    constexpr std::string_view kHeader = "emw-test-game 1\n";
    if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    std::size_t pos = kHeader.size();
    TestGameRecord record;
    std::uint64_t pid = 0;
    std::uint64_t count = 0;
    if (!read_number_line(text, pos, "pid", pid)) return std::nullopt;
    record.pid = static_cast<std::uint32_t>(pid);
    // The folder's length follows on the same line, as in "cwd 5\n/home\n", so only the word and
    // its space are skipped before read_field.
    if (text.substr(pos, 4) != "cwd ") return std::nullopt;
    pos += 4;
    if (!read_field(text, pos, record.cwd)) return std::nullopt;
    if (!read_number_line(text, pos, "args", count)) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string arg;
        if (!read_field(text, pos, arg)) return std::nullopt;
        record.args.push_back(std::move(arg));
    }
    // Text after the last argument makes the whole record invalid.
    if (pos != text.size()) return std::nullopt;
    return record;
}

std::optional<TestGameRecord> read_test_game_record(const fs::path& exe) {
    const fs::path file = test_game_record_file(exe);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return parse_test_game_record(read_all(file));
}

std::optional<TestGameRecord> wait_for_test_game(const fs::path& exe,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looks before checking the time, so even a zero limit gets one try.
        if (auto record = read_test_game_record(exe)) return record;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void tell_test_game_to_exit(const fs::path& exe, int exit_code) {
    fs::path request = test_game_record_file(exe);
    request += ".exit";
    fs::path temporary = request;
    temporary += ".tmp";
    {
        // Written under another name and closed before the rename: the program polls for the
        // request and would take a still empty file as exit code 0.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << exit_code << '\n';
    }
    std::error_code ec;
    fs::rename(temporary, request, ec);
    EXPECT_FALSE(ec) << "cannot ask the test game to exit: " << ec.message();
}

void reset_test_game(const fs::path& exe) {
    const fs::path record = test_game_record_file(exe);
    // A leftover request would make the next copy exit as soon as it looks.
    fs::path request = record;
    request += ".exit";
    std::error_code ec;
    fs::remove(record, ec);
    fs::remove(request, ec);
}

bool wait_until_not_running(const fs::path& exe, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (find_running({exe}).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace emw::test
