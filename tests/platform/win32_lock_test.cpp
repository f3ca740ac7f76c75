// The instance lock on Windows (a named mutex per install) and the exclusive lock file, across
// real processes: a second copy, a waiting copy, a copy that died holding the lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "depot/file_util.h"
#include "platform/file_lock.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Win32Lock : public ::testing::Test {
protected:
    Win32Lock() { root_ = temp_ / "Emberwake"; }

    struct Holder {
        fs::path status;
        bool held = false;
        DWORD pid = 0;
    };

    // Starts emw_lock_holder for root and waits for its report.
    std::optional<Holder> start_holder(const std::string& name, int timeout_ms,
                                       const fs::path& root) {
        Holder holder;
        holder.status = temp_ / (name + ".status");
        std::string error;
        if (!start_process(EMW_LOCK_HOLDER_PATH,
                           {path_to_utf8(root), path_to_utf8(holder.status),
                            std::to_string(timeout_ms)},
                           {}, &error)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        // The report is renamed into place whole, but the name can show a moment before the
        // file opens for reading (wine): it counts once it reads as a whole line.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string report;
        while (report.empty() || report.back() != '\n') {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the lock holder did not report";
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
            report = test::read_text(holder.status);
        }
        holder.held = report.rfind("held ", 0) == 0;
        holder.pid = static_cast<DWORD>(std::stoul(report.substr(report.find(' ') + 1)));
        return holder;
    }

    // Asks a holder to let go and waits until its process has ended.
    static void finish(const Holder& holder) {
        fs::path request = holder.status;
        request += ".release";
        test::write_text(request, "");
        wait_for_exit(holder.pid);
    }

    static void wait_for_exit(DWORD pid) {
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) return;  // already gone
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << "the holder did not end";
        CloseHandle(process);
    }

    test::TempDir temp_;
    fs::path root_;
};

TEST_F(Win32Lock, AnotherProcessFailsAtOnceThenGetsTheLockWhenItIsReleased) {
    InstanceLock mine = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(mine.held());
    const auto start = std::chrono::steady_clock::now();
    const auto refused = start_holder("refused", 0, root_);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // Another thread of this process is refused too: the mutex belongs to the thread.
    bool other_thread_held = true;
    std::thread([&] { other_thread_held = acquire_instance_lock(root_, 0).held(); }).join();
    EXPECT_FALSE(other_thread_held);

    mine.reset();
    const auto taken = start_holder("taken", 0, root_);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->held);
    EXPECT_FALSE(acquire_instance_lock(root_, 0).held()) << "now the other process holds it";
    finish(*taken);
    EXPECT_TRUE(acquire_instance_lock(root_, 0).held());
}

TEST_F(Win32Lock, WaitingProcessGetsTheLockWhenTheHolderLetsGo) {
    InstanceLock owner = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(owner.held());
    // The holder reports only once its wait is over; it is watched from another thread.
    auto waiting = std::async(std::launch::async, [&] { return start_holder("waiter", 20000, root_); });
    std::this_thread::sleep_for(1500ms);
    const auto released = std::chrono::steady_clock::now();
    owner.reset();
    const auto holder = waiting.get();
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->held);
    EXPECT_LT(std::chrono::steady_clock::now() - released, 15s) << "taken when let go, not at the end";
    finish(*holder);
}

TEST_F(Win32Lock, HolderThatDiedDoesNotBlockTheNextStart) {
    const auto holder = start_holder("crashing", 0, root_);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->held);
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, holder->pid);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
    // The mutex is abandoned, which counts as taken.
    EXPECT_TRUE(acquire_instance_lock(root_, 5000).held());
}

TEST_F(Win32Lock, WaysOfWritingOneFolderShareOneLock) {
    InstanceLock mine = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(mine.held());
    std::wstring other = root_.wstring();
    CharUpperBuffW(other.data(), static_cast<DWORD>(other.size()));
    for (wchar_t& c : other) {
        if (c == L'\\') c = L'/';
    }
    other += L"/";
    const auto refused = start_holder("other-spelling", 0, fs::path(other));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->held);

    const auto elsewhere = start_holder("elsewhere", 0, temp_ / "Emberwake2");
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(elsewhere->held) << "another install has its own lock";
    finish(*elsewhere);
}

TEST_F(Win32Lock, LockFileIsExclusiveAndNotInheritedByStartedPrograms) {
    const fs::path file = temp_ / "lock";
    const std::intptr_t first = lock_file_exclusive(file);
    ASSERT_NE(first, -1);
    EXPECT_EQ(lock_file_exclusive(file), -1) << "a second open is refused while it is held";

    // A game started while the lock is held must not keep it after this process lets go.
    const fs::path game = temp_ / "game" / "EMW.exe";
    test::install_test_game_as(game);
    ASSERT_TRUE(start_process(game, {}, {}));
    ASSERT_TRUE(test::wait_for_test_game(game));
    unlock_file(first);
    const std::intptr_t second = lock_file_exclusive(file);
    EXPECT_NE(second, -1);
    unlock_file(second);
    test::tell_test_game_to_exit(game);
    EXPECT_TRUE(test::wait_until_not_running(game));
}

}  // namespace
}  // namespace emw
