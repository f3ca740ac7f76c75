// The instance lock on Linux: flock on a file in a private runtime folder, across real processes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/posix/posix_support.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Uses lstat, so a link reports its own bits and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits. A failed lstat gives 0, so a test that
// only checks for absent bits must also check that the path exists.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every lock test keeps its lock files in its own runtime folder.
class InstanceLockTest : public ::testing::Test {
protected:
    // The variable already points at the runtime folder before the body creates it. That order is
    // fine because no lock is taken until the test body runs.
    InstanceLockTest() : runtime_env_("XDG_RUNTIME_DIR", (temp_ / "runtime").string()) {
        fs::create_directories(temp_ / "runtime");
        // With replace the mode is exactly 0700 whatever the umask is. A runtime folder that
        // others can write to would be passed over, and the lock files would land outside temp_.
        fs::permissions(temp_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // Only the path is set. Most tests never create this folder, so taking a lock must not
        // depend on the install being there.
        root_ = temp_ / "Emberwake";
    }

    // Starts emw_lock_holder for root and waits for its report: true when it took the lock.
    struct Holder {
        // The holder creates this file as its report, and the request to let go is this same name
        // with ".release" added.
        fs::path status;
        bool held = false;
        pid_t pid = 0;
    };
    // An empty result means the holder could not be started or gave no report, and the test
    // failure is already recorded. A holder that was refused the lock still comes back, with held
    // false. Use a new name for each holder in a test: the report of an earlier one would end the
    // wait at once.
    std::optional<Holder> start_holder(const std::string& name, int timeout_ms) {
        Holder holder;
        holder.status = temp_ / (name + ".status");
        std::string error;
        if (!start_process(EMW_LOCK_HOLDER_PATH,
                           {root_.string(), holder.status.string(), std::to_string(timeout_ms)}, {},
                           &error)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        // The steady clock keeps the limit at 30 seconds even if the system time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(holder.status)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the lock holder did not report";
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string report = test::read_text(holder.status);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // "starts with" test.
        holder.held = report.rfind("held ", 0) == 0;
        // The number after the first space is the pid whatever the first word is, so a refused
        // holder has one too. For "held 4711" the space is at 4, and the text from 5 on gives
        // 4711.
        holder.pid = static_cast<pid_t>(std::stol(report.substr(report.find(' ') + 1)));
        return holder;
    }

    // Only asks: it creates an empty file and returns at once, so the holder may keep the lock a
    // little longer. The suffix is appended to the file name and not joined as a new path part:
    // "first.status" becomes "first.status.release".
    static void release(const Holder& holder) {
        fs::path request = holder.status;
        request += ".release";
        test::write_text(request, "");
    }

    // Releases the holder and waits until it has ended (it was started here, so it is reaped).
    static void finish(const Holder& holder) {
        release(holder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Signal 0 delivers nothing and only checks that the pid exists. An ended child that has
        // not been reaped still counts as existing, so the loop also waits for the reaping.
        while (kill(holder.pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asked once more because the loop may have ended through the deadline.
        EXPECT_NE(kill(holder.pid, 0), 0) << "the lock holder did not end";
    }

    // Must stay the first member: runtime_env_ is initialised from its path. Being destroyed last,
    // it also outlives the changed environment.
    test::TempDir temp_;
    ScopedEnv runtime_env_;
    fs::path root_;
};

TEST_F(InstanceLockTest, SecondAcquireFailsUntilTheFirstIsReleased) {
    InstanceLock first = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(first.held());
    // flock belongs to the open file and not to the process, so a second open of the same lock
    // file is refused even within one process. A lock taken inside an expectation is a temporary
    // and is gone when the statement ends.
    EXPECT_FALSE(acquire_instance_lock(root_, 0).held());
    // Joining an empty name only adds a trailing slash, which must lead to the same key. The
    // negative wait must end in a refusal just as 0 does.
    EXPECT_FALSE(acquire_instance_lock(root_ / "", -5).held()) << "the same folder written otherwise";
    EXPECT_TRUE(acquire_instance_lock(temp_ / "Other", 0).held()) << "another install has its own lock";

    first.reset();
    EXPECT_FALSE(first.held());
    first.reset();  // resetting an empty lock does nothing
    InstanceLock again = acquire_instance_lock(root_, 0);
    EXPECT_TRUE(again.held());
}

TEST_F(InstanceLockTest, MoveAssignmentReleasesTheOldLockAndTakesTheNewOne) {
    InstanceLock a = acquire_instance_lock(root_, 0);
    InstanceLock b = acquire_instance_lock(temp_ / "Other", 0);
    ASSERT_TRUE(a.held());
    ASSERT_TRUE(b.held());
    a = std::move(b);
    EXPECT_TRUE(a.held());
    EXPECT_FALSE(b.held());
    // Succeeds only if the assignment closed the lock a held before. The temporary then lets root_
    // go again.
    EXPECT_TRUE(acquire_instance_lock(root_, 0).held()) << "a's old lock was let go";
    EXPECT_FALSE(acquire_instance_lock(temp_ / "Other", 0).held()) << "a now holds b's lock";

    InstanceLock moved(std::move(a));
    EXPECT_TRUE(moved.held());
    // Reading a after the move is intended: a lock that was moved from must report that it holds
    // nothing.
    EXPECT_FALSE(a.held());
    {
        // The lock passes to scoped and ends with this block. Since a, b and moved are all empty
        // by then, the check that follows depends on the destructor alone.
        InstanceLock scoped = std::move(moved);
    }
    EXPECT_TRUE(acquire_instance_lock(temp_ / "Other", 0).held()) << "destruction releases";
}

TEST_F(InstanceLockTest, LockFileIsNamedAfterTheKeyInTheRuntimeFolder) {
    InstanceLock lock = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(lock.held());
    // The key of the root is part of the name, which is how two installs share one runtime folder
    // without blocking each other.
    const fs::path file = temp_ / "runtime" / ("EMWUpdate-" + instance_key(root_) + ".lock");
    EXPECT_TRUE(fs::is_regular_file(file));
    // No bit for group or others may be set. The check above has already shown that the file
    // exists.
    EXPECT_EQ(mode_of(file) & 077, 0u);
}

TEST_F(InstanceLockTest, AnotherProcessFailsAtOnceThenGetsTheLockWhenTheHolderExits) {
    const auto first = start_holder("first", 0);
    ASSERT_TRUE(first && first->held);
    const auto second = start_holder("second", 0);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->held) << "a wait of 0 fails at once";
    EXPECT_FALSE(acquire_instance_lock(root_, 0).held());

    // The holder is told to exit while this process waits; the order of the two does not matter.
    std::thread releaser([&] { release(*first); });
    // If the release came first, the lock is free at once; otherwise this call waits for it, up to
    // 30 seconds.
    InstanceLock lock = acquire_instance_lock(root_, 30000);
    // A thread must be joined before its object is destroyed, or the program is terminated. This
    // one also uses first by reference.
    releaser.join();
    EXPECT_TRUE(lock.held());
}

TEST_F(InstanceLockTest, WaitingProcessGetsTheLockOfAHolderThatStopsWaiting) {
    InstanceLock lock = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(lock.held());
    // The release has to come from a second thread, because start_holder blocks this one until the
    // waiting process has reported. Until the join, only that thread touches lock.
    std::thread waiter_release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the other start waiting
        lock.reset();
    });
    const auto waiter = start_holder("waiter", 30000);
    // Joined before the assertion, which may leave the test while the thread is still joinable.
    waiter_release.join();
    ASSERT_TRUE(waiter);
    EXPECT_TRUE(waiter->held);
    finish(*waiter);
}

TEST_F(InstanceLockTest, HolderThatWasKilledDoesNotBlock) {
    const auto holder = start_holder("killed", 0);
    ASSERT_TRUE(holder && holder->held);
    EXPECT_FALSE(acquire_instance_lock(root_, 0).held());
    // SIGKILL gives the holder no chance to clean up. The lock goes away because the kernel closes
    // the descriptors of an ended process, so a leftover lock file blocks nobody.
    ASSERT_EQ(kill(holder->pid, SIGKILL), 0);
    // Waits instead of trying once, since kill can return before the process is gone and its lock
    // dropped.
    EXPECT_TRUE(acquire_instance_lock(root_, 30000).held());
}

TEST_F(InstanceLockTest, StartedProgramsDoNotInheritTheLockFile) {
    // A child that inherited the descriptor would share the flock, and the lock would stay taken
    // for as long as the game runs, even after this process let go.
    InstanceLock lock = acquire_instance_lock(root_, 0);
    ASSERT_TRUE(lock.held());
    test::install_test_game(root_);
    ASSERT_TRUE(start_game(root_, {}, false));
    const auto record = test::wait_for_test_game(game_executable(root_));
    ASSERT_TRUE(record);

    const fs::path lock_file = temp_ / "runtime" / ("EMWUpdate-" + instance_key(root_) + ".lock");
    // This /proc folder has one link for each open descriptor, named by its number and pointing at
    // the open file.
    const fs::path fds = "/proc/" + std::to_string(record->pid) + "/fd";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fds)) {
        // A descriptor may close between the listing and this read. The error code form then gives
        // an empty target instead of throwing.
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        EXPECT_NE(target, lock_file);
        EXPECT_LE(std::stoi(entry.path().filename().string()), 2) << "only the standard streams: " << target;
        ++seen;
    }
    // With an empty listing the loop above would pass without having checked anything.
    EXPECT_GT(seen, 0) << "the game's descriptors could not be listed";

    // The game still runs, yet once this process lets go another can take the lock.
    lock.reset();
    const auto other = start_holder("after", 0);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->held);
    finish(*other);
    test::tell_test_game_to_exit(game_executable(root_));
    // Waits for the end so that no program is still running from the temporary folder when it is
    // removed.
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

TEST_F(InstanceLockTest, UntrustedRuntimeFolderFallsBackToAPrivateTemporaryFolder) {
    // Mode 0777 lets every user write here, which is enough for the folder to be refused although
    // it belongs to this user.
    fs::permissions(temp_ / "runtime", fs::perms::all, fs::perm_options::replace);
    fs::path where;
    // Returns an open descriptor that the caller must close and stores the chosen folder in where.
    const int fd = posix::open_instance_lock_folder(&where);
    ASSERT_GE(fd, 0);
    close(fd);
    // The effective user id keeps the users apart in the shared folder: for uid 1000 the name is
    // /tmp/emwupdate-1000.
    EXPECT_EQ(where, fs::path("/tmp") / ("emwupdate-" + std::to_string(geteuid())));
    EXPECT_EQ(mode_of(where), 0700u);
    EXPECT_EQ(mode_of(temp_ / "runtime"), 0777u) << "the runtime folder is not changed";

    // A relative value would mean another folder for each working folder, so two copies could miss
    // each other's lock. It has to be passed over like an unsuitable folder.
    ScopedEnv relative("XDG_RUNTIME_DIR", std::string("relative/run"));
    const int fd2 = posix::open_instance_lock_folder(&where);
    ASSERT_GE(fd2, 0);
    close(fd2);
    EXPECT_EQ(where, fs::path("/tmp") / ("emwupdate-" + std::to_string(geteuid())));
}

// Without a runtime folder the lock folder's name in the shared temporary folder is known in
// advance: whatever another user (or a link) put there first, the lock moves to the user's own
// cache folder, and the report says what was found and where the lock went.
TEST_F(InstanceLockTest, ForeignTemporaryLockFolderIsNamedAndPassedOver) {
    if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const fs::path tmp = temp_ / "tmp";
    // Past the check above the effective uid is 0, so the name is "emwupdate-0".
    const fs::path shared = tmp / ("emwupdate-" + std::to_string(geteuid()));
    const fs::path cache = temp_ / "cache";
    const fs::path own = cache / "emwupdate" / "locks";
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());
    fs::create_directories(tmp);
    fs::create_directories(temp_ / "elsewhere");

    struct Case {
        const char* name;
        std::function<void()> plant;
        // The middle of the expected notice, placed right after the path of the shared folder.
        std::string found;
    };
    // An ASSERT inside one of these functions only leaves that function, not the test. The
    // expectations in the loop still run.
    const Case cases[] = {
        {"another user's folder",
         [&] {
             fs::create_directory(shared);
             ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
         },
         "belongs to another user (uid 65534)"},
        {"a link", [&] { fs::create_directory_symlink(temp_ / "elsewhere", shared); },
         "is a symbolic link"},
        {"a file", [&] { test::write_text(shared, ""); }, "is not a folder"},
    };
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        // On a link this removes the link and not the folder behind it. Clearing the cache as well
        // makes each round create the fallback anew, so its mode is checked on a fresh folder.
        fs::remove_all(shared);
        fs::remove_all(cache);
        c.plant();
        InstanceLockReport report;
        InstanceLock lock = acquire_instance_lock(root_, 0, &report);
        EXPECT_TRUE(lock.held()) << c.name;
        EXPECT_EQ(report.notice, "The lock folder " + shared.string() + " " + c.found + "; using " +
                                     own.string() + " instead.")
            << c.name;
        // Passing over the shared folder is only a notice; failure stays empty as long as some
        // folder could be used.
        EXPECT_EQ(report.failure, "") << c.name;
        EXPECT_TRUE(fs::exists(own / ("EMWUpdate-" + instance_key(root_) + ".lock"))) << c.name;
        EXPECT_EQ(mode_of(own), 0700u) << c.name;
        // Matters for the link case: nothing may be written through the link into its target.
        EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere")) << c.name;

        // The lock in the fallback folder still keeps a second copy out.
        const auto other = start_holder("second-" + std::to_string(round), 0);
        ASSERT_TRUE(other);
        EXPECT_FALSE(other->held) << c.name;
        finish(*other);
    }

    // When the fallback cannot be used either, the lock is not "held by another copy": the
    // report says why.
    fs::remove_all(cache);
    // A plain file now stands where the fallback folder should be. The shared path still has the
    // file planted by the last case, so both places fail with "is not a folder"; reordering the
    // cases changes the expected text.
    test::write_text(cache / "emwupdate" / "locks", "");
    InstanceLockReport report;
    EXPECT_FALSE(acquire_instance_lock(root_, 0, &report).held());
    EXPECT_EQ(report.failure, "The lock folder " + shared.string() + " is not a folder; " +
                                  own.string() + " is not a folder.");
}

TEST(PrivateFolder, CreatesTightensAndRefuses) {
    test::TempDir temp;
    // Missing: created 0700.
    const fs::path fresh = temp / "fresh";
    // With true the call may create the folder or tighten its mode; with false it must take the
    // folder as it is or refuse it.
    int fd = posix::open_private_folder(fresh, true);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(mode_of(fresh), 0700u);

    // Ours but open to everyone: made private, or refused when it must not be changed.
    const fs::path open_folder = temp / "open";
    fs::create_directories(open_folder);
    fs::permissions(open_folder, fs::perms::all, fs::perm_options::replace);
    // The refused call must leave the mode at 0777, so that the next one has something to tighten.
    EXPECT_EQ(posix::open_private_folder(open_folder, false), -1);
    fd = posix::open_private_folder(open_folder, true);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(mode_of(open_folder), 0700u);

    // Readable by others but not writable: acceptable as it is.
    const fs::path readable = temp / "readable";
    fs::create_directories(readable);
    // This is mode 0750. Passing false below shows that it is accepted without being changed.
    fs::permissions(readable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    fd = posix::open_private_folder(readable, false);
    EXPECT_GE(fd, 0);
    close(fd);

    // A link (even to a private folder) and a plain file are refused.
    fs::create_directory_symlink(fresh, temp / "link");
    // The target is a 0700 folder of this user, so being a link is the only ground for refusal.
    EXPECT_EQ(posix::open_private_folder(temp / "link", true), -1);
    test::write_text(temp / "file", "x");
    EXPECT_EQ(posix::open_private_folder(temp / "file", true), -1);
    EXPECT_EQ(posix::open_private_folder(temp / "missing", false), -1);
}

TEST(PrivateFolder, FolderOfAnotherUserIsRefused) {
    test::TempDir temp;
    const fs::path foreign = temp / "foreign";
    fs::create_directories(foreign);
    // The mode is already private, which leaves the owner as the only reason to refuse.
    fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
    if (chown(foreign.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to make a foreign folder";
    EXPECT_EQ(posix::open_private_folder(foreign, true), -1);
    EXPECT_EQ(posix::open_private_folder(foreign, false), -1);
    // Root could have changed the mode, so this shows that the call with true left the foreign
    // folder alone.
    EXPECT_EQ(mode_of(foreign), 0700u);
}

TEST(InstanceKeyPosix, FilesystemRootHashesOneBackslash) {
    // The root must keep its single separator, although a trailing one is dropped from longer
    // paths as in the next case.
    EXPECT_EQ(instance_key("/"), "a9253dc8529dd214");                            // sha256("\\")
    // The case of letters and the trailing slash do not count: this path and the lower-case one
    // below must give the same key.
    EXPECT_EQ(instance_key("/home/User/Games/Emberwake/"), "6c83c383c5d53091");  // "\\home\\user\\..."
    // Dot parts are resolved before hashing: "games/../games/./emberwake" becomes
    // "games/emberwake".
    EXPECT_EQ(instance_key("/home/user/games/../games/./emberwake"), "6c83c383c5d53091");
}

}  // namespace
}  // namespace emw
