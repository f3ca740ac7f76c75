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
    // The plain words for the last error: the file is shared, or (wine) access is denied.
    const std::string reason = text.substr(prefix.size());
    const auto plain = [](DWORD code) {
        return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
    };
    EXPECT_TRUE(reason == plain(ERROR_SHARING_VIOLATION) || reason == plain(ERROR_ACCESS_DENIED))
        << reason;
    EXPECT_GE(took, 2000ms) << "ten attempts with growing waits";
    EXPECT_EQ(test::read_text(dir / "from"), "newer") << "the source stays where it was";
}

// What an update does to a file another program reads: it moves the file aside (to the backup)
// and puts the new one into the freed name. A reader that shares delete access allows the first
// step; a plain reader stops it.
TEST(Win32Files, OpenReadersShareDeleteAccessAndPlainOnesDoNot) {
    test::TempDir dir;
    test::write_text(dir / "base.pak", "old");
    test::write_text(dir / "base.pak.new", "new");
    {
        SharedReadFile reader(dir / "base.pak");
        ASSERT_TRUE(reader.is_open());
        EXPECT_FALSE(move_file_replacing(dir / "base.pak", dir / "base.pak.backup"));
        EXPECT_FALSE(move_file_replacing(dir / "base.pak.new", dir / "base.pak"));
        char buffer[8] = {};
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 3) << "the reader keeps the old content";
        EXPECT_EQ(std::string(buffer, 3), "old");
    }
    EXPECT_EQ(test::read_text(dir / "base.pak"), "new");
    EXPECT_EQ(test::read_text(dir / "base.pak.backup"), "old");

    const HANDLE plain = CreateFileW((dir / "base.pak").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    const std::error_code refused = move_file_replacing(dir / "base.pak", dir / "base.pak.other");
    CloseHandle(plain);
    EXPECT_EQ(refused.value(), ERROR_SHARING_VIOLATION) << refused.message();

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
