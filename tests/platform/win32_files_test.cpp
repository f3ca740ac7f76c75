// File replacement on Windows, where an open file can stand in the way: the retries of
// move_replace, the system's own text in its message, and readers that share delete access.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "depot/file_util.h"
#include "depot/sha256.h"
#include "platform/files.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another program's handle on a file, opened without any sharing, closed after hold.
class Holder {
public:
    Holder(const fs::path& file, std::chrono::milliseconds hold) {
        handle_ = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        thread_ = std::thread([this, hold] {
            std::this_thread::sleep_for(hold);
            CloseHandle(handle_);
        });
    }
    ~Holder() { thread_.join(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

TEST(Win32Files, MoveReplaceWaitsOutAShortLockButNotALongOne) {
    test::TempDir dir;
    test::write_text(dir / "to", "old");
    test::write_text(dir / "from", "new");
    {
        // The waits add up to more than two seconds; one second of locking is absorbed.
        Holder holder(dir / "to", 1s);
        ASSERT_TRUE(holder.held());
        move_replace(dir / "from", dir / "to");
    }
    EXPECT_EQ(test::read_text(dir / "to"), "new");

    test::write_text(dir / "from", "newer");
    Holder holder(dir / "to", 6s);
    ASSERT_TRUE(holder.held());
    const auto start = std::chrono::steady_clock::now();
    const std::string text = test::error_text([&] { move_replace(dir / "from", dir / "to"); });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string prefix =
        "Cannot move " + path_to_utf8(dir / "from") + " to " + path_to_utf8(dir / "to") + ": ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The system's own sentence for the last error, as FormatMessage gives it.
    const std::string reason = text.substr(prefix.size());
    EXPECT_TRUE(reason == std::system_category().message(ERROR_SHARING_VIOLATION) ||
                reason == std::system_category().message(ERROR_ACCESS_DENIED))
        << reason;
    EXPECT_GE(took, 2000ms) << "ten attempts with growing waits";
    EXPECT_EQ(test::read_text(dir / "from"), "newer") << "the source stays where it was";
}

TEST(Win32Files, OpenReadersShareDeleteAccessAndPlainOnesDoNot) {
    test::TempDir dir;
    test::write_text(dir / "state.json", "old");
    test::write_text(dir / "state.json.tmp", "new");
    {
        SharedReadFile reader(dir / "state.json");
        ASSERT_TRUE(reader.is_open());
        EXPECT_FALSE(move_file_replacing(dir / "state.json.tmp", dir / "state.json"));
        char buffer[8] = {};
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 3) << "the reader keeps the old content";
        EXPECT_EQ(std::string(buffer, 3), "old");
    }
    EXPECT_EQ(test::read_text(dir / "state.json"), "new");

    // A reader that does not share delete access is what the program must never be.
    test::write_text(dir / "state.json.tmp", "newer");
    const HANDLE plain = CreateFileW((dir / "state.json").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(move_file_replacing(dir / "state.json.tmp", dir / "state.json"));
    CloseHandle(plain);

    EXPECT_FALSE(SharedReadFile(dir.path()).is_open()) << "a folder is not a file to read";
}

TEST(Win32Files, HashingAFileDoesNotBlockItsReplacement) {
    test::TempDir dir;
    const std::string big(8 * 1024 * 1024, 'x');
    test::write_text(dir / "game.pak", big);
    test::write_text(dir / "game.pak.new", "patched");
    std::thread hasher([&] {
        for (int i = 0; i < 5; ++i) {
            try {
                sha256_file_hex(dir / "game.pak");
            } catch (const Error&) {
                // Replaced while hashing: the next round reads the new file.
            }
        }
    });
    std::this_thread::sleep_for(5ms);
    move_replace(dir / "game.pak.new", dir / "game.pak");
    hasher.join();
    EXPECT_EQ(test::read_text(dir / "game.pak"), "patched");
}

}  // namespace
}  // namespace emw
