// The install location screen's reading of the disk, on real folders: the folder rules with their
// messages (and that checking creates nothing), where a folder picked in the dialog leads, and
// the free space.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "platform/folder_access.h"
#include "support/temp_dir.h"
#include "ui/location_facts.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Every entry under a folder, to show that checking created nothing.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

class FolderRules : public ::testing::Test {
protected:
    FolderRules() {
        fs::create_directories(dir_ / "empty");
        write_text(dir_ / "busy" / "notes.txt", "mine");
        write_text(dir_ / "a-file", "x");
        write_install_state(dir_ / "installed", InstallState{});
        write_text(dir_ / "only-game" / "game" / "EMW.exe", "x");
        // The folder the installer runs from, with nothing but the program.
        write_text(dir_ / "downloads" / "EMWUpdate.exe", "x");
        write_install_state(dir_ / "program-install", InstallState{});
        write_text(dir_ / "program-install" / "EMWUpdate.exe", "x");
        fs::create_symlink("/usr/share", dir_ / "link-to-system");
    }

    TempDir dir_;
};

TEST_F(FolderRules, RefuseWhatCannotTakeAnInstallAndCreateNothing) {
    const fs::path program = dir_ / "downloads";
    struct Case {
        fs::path folder;
        fs::path program_folder;
        std::string message;
    };
    const std::string not_empty = "That folder is not empty. Pick an empty folder or a new one.";
    const Case cases[] = {
        {"", program, "Choose a full folder path."},
        {"Games/Emberwake", program, "Choose a full folder path."},
        {dir_ / "a-file", program, "That path is a file, not a folder."},
        {dir_ / "busy", program, not_empty},
        {dir_ / "empty", program, ""},
        {dir_ / "new" / "deeper" / "Emberwake", program, ""},
        {dir_ / "installed", program, ""},
        {dir_ / "only-game", program, ""},
        {dir_ / "a-file" / "Emberwake", program, kPartIsFileMessage},
        {"/", program, kSystemFolderMessage},
        {"/usr", program, kSystemFolderMessage},
        {"/usr/share/games/Emberwake", program, kSystemFolderMessage},
        {"/etc/emberwake", program, kSystemFolderMessage},
        {"/usr/../usr/lib/x", program, kSystemFolderMessage},
        {dir_ / "link-to-system" / "Emberwake", program, kSystemFolderMessage},
        {program, program, kProgramFolderMessage},
        {program / "Emberwake", program, kProgramFolderMessage},
        {program / "." / "x" / ".." / "Emberwake", program, kProgramFolderMessage},
        // An install that the program already sits in is repaired, not refused.
        {dir_ / "program-install", dir_ / "program-install", ""},
        // Without a known program folder that rule is left out.
        {program, "", ""},
    };
    const std::vector<fs::path> before = listing(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(install_folder_message(c.folder, c.program_folder), c.message);
    }
    EXPECT_EQ(listing(dir_.path()), before);
}

// The rights check as a user who may not write into a folder that root owns (tests usually run
// as root, for whom everything is writable, so the check runs in a child as "nobody").
TEST_F(FolderRules, RefuseAFolderTheUserCannotWriteTo) {
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const std::vector<fs::path> folders = {locked, locked / "Emberwake", dir_ / "empty"};
    std::vector<std::string> messages;
    if (geteuid() != 0) {
        for (const fs::path& folder : folders)
            messages.push_back(install_folder_message(folder, ""));
    } else {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            for (const fs::path& folder : folders) {
                const std::string message = install_folder_message(folder, "") + "\n";
                if (write(pipe_ends[1], message.data(), message.size()) < 0) _exit(4);
            }
            _exit(0);
        }
        close(pipe_ends[1]);
        std::string answer;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::size_t start = 0;
        for (std::size_t end; (end = answer.find('\n', start)) != std::string::npos;
             start = end + 1) {
            messages.push_back(answer.substr(start, end - start));
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], kNotWritableMessage);
    EXPECT_EQ(messages[1], kNotWritableMessage);  // a new folder under it cannot be made either
    // "empty" belongs to root with mode 0755: also refused for that user...
    EXPECT_EQ(messages[2], geteuid() == 0 ? kNotWritableMessage : "");
    // ...and the same folders are fine for their owner.
    if (geteuid() == 0) {
        EXPECT_EQ(install_folder_message(locked, ""), "");
    }
}

TEST(FolderAccess, SystemFoldersAndRights) {
    EXPECT_TRUE(is_system_folder("/"));
    EXPECT_TRUE(is_system_folder("/usr"));
    EXPECT_TRUE(is_system_folder("/var/lib/x"));
    EXPECT_FALSE(is_system_folder("/home/me/Games"));
    EXPECT_FALSE(is_system_folder("/opt/games"));   // left to the rights check
    EXPECT_FALSE(is_system_folder("/usrlocal/x"));  // a name that only starts like one
    EXPECT_FALSE(is_system_folder("/tmp/x"));
    TempDir dir;
    EXPECT_TRUE(folder_writable(dir.path()));
    EXPECT_FALSE(folder_writable(dir / "missing"));
    write_text(dir / "file", "x");
    EXPECT_FALSE(folder_writable(dir / "file"));
}

TEST_F(FolderRules, ReadLocationFactsGivesInstallAndFreeSpace) {
    const LocationFacts fresh = read_location_facts(path_to_utf8(dir_ / "new" / "Emberwake"), "");
    EXPECT_EQ(fresh.message, "");
    EXPECT_FALSE(fresh.installed_here);
    ASSERT_TRUE(fresh.free_bytes.has_value());
    std::error_code ec;
    const auto space = fs::space(dir_.path(), ec);
    ASSERT_FALSE(ec);
    // Measured a moment apart on the same volume.
    EXPECT_NEAR(static_cast<double>(*fresh.free_bytes), static_cast<double>(space.available),
                64.0 * 1024 * 1024);

    const LocationFacts repair = read_location_facts(path_to_utf8(dir_ / "installed"), "");
    EXPECT_EQ(repair.message, "");
    EXPECT_TRUE(repair.installed_here);

    const LocationFacts refused = read_location_facts(path_to_utf8(dir_ / "busy"), "");
    EXPECT_FALSE(refused.message.empty());
    EXPECT_FALSE(refused.free_bytes.has_value());
}

TEST_F(FolderRules, AFolderPickedInTheDialogLeadsToItselfOrToEmberwakeInside) {
    struct Case {
        fs::path chosen;
        fs::path expected;
    };
    const Case cases[] = {
        {dir_ / "empty", dir_ / "empty"},         {dir_ / "busy", dir_ / "busy" / "Emberwake"},
        {dir_ / "installed", dir_ / "installed"}, {dir_ / "a-file", dir_ / "a-file"},
        {dir_ / "missing", dir_ / "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        EXPECT_EQ(decide_chosen_folder(c.chosen, chosen_folder_kind(c.chosen)), c.expected);
    }
}

}  // namespace
}  // namespace emw::app
