// The disk space an update needs, and the refusal before anything is downloaded.
#include "engine/disk_space.h"

#include <gtest/gtest.h>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/download.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;
// What the state file and the journal of a small plan may take, at most.
constexpr std::uint64_t kRecords = 64 * 1024;

FileEntry file(const std::string& path, std::uint64_t size, char object) {
    return {path, size, std::string(64, object), size / 2, false};
}

Plan plan_writing(const std::vector<FileEntry>& files) {
    Plan plan;
    PackagePlan package;
    package.name = "client";
    package.manifest.root = "game";
    package.manifest.files = files;
    package.to_write = files;
    plan.package_plans.push_back(package);
    return plan;
}

TEST(DiskSpaceNeeded, CountsObjectsDownloadsInFlightAndCopiesButNotBackups) {
    struct Case {
        const char* name;
        std::vector<FileEntry> files;
        std::unordered_set<std::string> staged;
        int workers;
        std::uint64_t expected;  // without the state file and the journal
    };
    const std::string a(64, 'a');
    const Case cases[] = {
        // 6 MiB of objects, and the two largest compressed downloads next to them.
        {"fresh files, two workers",
         {file("one", 1 * kMiB, 'a'), file("two", 2 * kMiB, 'b'), file("three", 3 * kMiB, 'c')},
         {},
         2,
         6 * kMiB + (3 * kMiB + 2 * kMiB) / 2},
        {"fresh files, one worker",
         {file("one", 1 * kMiB, 'a'), file("two", 2 * kMiB, 'b'), file("three", 3 * kMiB, 'c')},
         {},
         1,
         6 * kMiB + 3 * kMiB / 2},
        // One object for two files: downloaded once, one copy, the last file takes the object.
        {"two files share an object",
         {file("x", 4 * kMiB, 'a'), file("y", 4 * kMiB, 'a')},
         {},
         4,
         4 * kMiB + 2 * kMiB + 4 * kMiB},
        {"objects already staged cost only their copies",
         {file("x", 4 * kMiB, 'a'), file("y", 4 * kMiB, 'a'), file("z", 8 * kMiB, 'a')},
         {a},
         4,
         2 * 4 * kMiB},
        // Sizes round up to whole blocks of the file system.
        {"small files take whole blocks",
         {file("tiny", 1, 'a'), file("small", 4097, 'b')},
         {},
         4,
         4096 + 8192 + 4096 + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t needed = disk_space_needed(plan_writing(c.files), c.staged, c.workers);
        EXPECT_GE(needed, c.expected);
        EXPECT_LE(needed, c.expected + kRecords);
    }
}

TEST(DiskSpaceNeeded, NothingWhenNoPackageChanges) {
    Plan plan = plan_writing({});
    plan.package_plans[0].installed = plan.package_plans[0].manifest;
    EXPECT_EQ(disk_space_needed(plan, {}, 4), 0u);
    // Only removals: the new state and the journal.
    plan.package_plans[0].to_remove = {"old.pak"};
    const std::uint64_t removal_only = disk_space_needed(plan, {}, 4);
    EXPECT_GT(removal_only, 0u);
    EXPECT_LE(removal_only, kRecords);
}

TEST(DiskSpace, RefusalNamesTheFolderAndBothFigures) {
    test::TempDir dir;
    const fs::path root = dir / "not yet made";
    const std::optional<std::uint64_t> free = free_disk_bytes(root);
    ASSERT_TRUE(free);  // the nearest existing folder answers for a folder not made yet
    EXPECT_NO_THROW(require_disk_space(root, 4096));
    EXPECT_NO_THROW(require_disk_space(root, 0));
    const std::uint64_t huge = std::uint64_t(1) << 50;
    const std::string message = test::error_text([&] { require_disk_space(root, huge); });
    // The free figure may move a little while the test runs; compare around it.
    const std::string start = "Not enough disk space on " + path_to_utf8(root) +
                              ": the update needs 1024.0 TB, ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - 10), " are free.") << message;
}

TEST(DiskSpace, DownloadRefusesBeforeFetchingAnything) {
    test::TempDir root;
    EngineOptions options = default_engine_options();
    options.root = root.path();
    options.depot = path_to_utf8(root / "no-depot");
    Engine engine(options);
    // 32 TB to inflate next to its 16 TB download.
    Plan plan = plan_writing({file("huge.pak", std::uint64_t(1) << 45, 'a')});
    const std::string message = test::error_text([&] { engine.download(plan); });
    EXPECT_EQ(message.rfind("Not enough disk space on " + path_to_utf8(root.path()) +
                                ": the update needs 48.0 TB, ",
                            0),
              0u)
        << message;
    EXPECT_FALSE(fs::exists(state_dir(root.path()) / "staging"));
}

}  // namespace
}  // namespace emw
