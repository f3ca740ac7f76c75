// The journal of a swap and the functions that undo or finish a swap from it and from the disk.
#include "engine/swap.h"

#include <gtest/gtest.h>

#include <optional>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/sha256.h"
#include "engine/swap_journal.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives the file's text, or nullopt when nothing is there, so that an absent file and an empty one
// compare as different.
std::optional<std::string> content(const fs::path& path) {
    // Looks at the path itself without following a link, so a link with a missing target does not
    // pass for an absent file.
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    return test::read_text(path);
}

// One replaced file as an interrupted swap can leave it, and what undoing must make of it.
struct ReplaceCase {
    const char* name;
    // False leaves the entry's backup path empty, which is how a journal says that the destination
    // is a new file.
    bool had_previous;
    const char* destination;  // content, or null when absent
    const char* backup;       // content, "=" for a second name of the destination, null: absent
    bool prepared;            // the prepared copy is still there (holding "new")
    // Null when nothing may be left at the destination.
    const char* expected_destination;
};

// The journal entry does not record how far the swap came, so roll_back_swap has to work it out
// from which of the three files exist. In "new file in place" the destination holds "new" and the
// backup "old": the new file goes back to the prepared path and the backup returns to the
// destination. In "not reached" there is no backup, so the destination must be left alone.
TEST(SwapRollBack, EachStateAReplacedFileCanBeInComesBackToThePreviousFile) {
    const ReplaceCase cases[] = {
        {"not reached", true, "old", nullptr, true, "old"},
        {"previous kept by a second name", true, "old", "=", true, "old"},
        {"previous moved aside", true, nullptr, "old", true, "old"},
        {"new file in place", true, "new", "old", false, "old"},
        {"new file where there was none", false, "new", nullptr, false, nullptr},
        {"new file not reached", false, nullptr, nullptr, true, nullptr},
        // Without its backup the previous file was never touched, whatever happened to the copy.
        {"previous without backup, copy gone", true, "old", nullptr, false, "old"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        SwapJournal journal;
        SwapJournal::Replace entry;
        entry.destination = root / "game" / "file.dat";
        entry.prepared = root / ".emwupdate/staging/apply/0";
        if (c.had_previous) entry.backup = root / ".emwupdate/backup/0";
        journal.replaced.push_back(entry);
        fs::create_directories(root / "game");
        fs::create_directories(root / ".emwupdate/backup");
        // Has to come before the backup is made, because the "=" case links to this file.
        if (c.destination) test::write_text(entry.destination, c.destination);
        if (c.backup && std::string(c.backup) == "=") {
            // Both names now belong to one file. A POSIX rename from one to the other does nothing
            // and leaves both, so undoing has to get rid of the backup name in some other way.
            fs::create_hard_link(entry.destination, entry.backup);
        } else if (c.backup) {
            test::write_text(entry.backup, c.backup);
        }
        // Rows without a prepared copy have no staging/apply folder. For "new file in place"
        // undoing must make that folder before it can put the new file back.
        if (c.prepared) test::write_text(entry.prepared, "new");

        // Undoing twice (a second run after a crash in the middle of the first) ends the same.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // After the first round a previous file is back in its place and its backup is gone,
            // which is the "not reached" state. The second round must find nothing to do there and
            // still report success.
            EXPECT_TRUE(roll_back_swap(journal, FileOps::real(), nullptr));
            EXPECT_EQ(content(entry.destination),
                      c.expected_destination ? std::optional<std::string>(c.expected_destination)
                                             : std::nullopt);
            if (c.had_previous) {
                EXPECT_FALSE(fs::exists(entry.backup));
            }
            // A new file goes back to its prepared copy, so a rerun still has it.
            if (c.prepared || std::string(c.name).find("new file in") == 0) {
                // A row without a prepared copy at the start gets here through the beginning of
                // its name, so "new file in place" has to keep that beginning.
                EXPECT_EQ(content(entry.prepared), "new");
            }
        }
    }
}

TEST(SwapRollBack, RemovedFilesComeBackAndNewFoldersGoWhenEmpty) {
    TempDir root;
    SwapJournal journal;
    // The three paths are the original place, the backup and the base folder of the removed file.
    journal.removed.push_back(
        {root / "game/a/moved.txt", root / ".emwupdate/backup/0d", root / "game"});
    journal.removed.push_back(
        {root / "game/kept.txt", root / ".emwupdate/backup/1d", root / "game"});
    // Parents are listed before their children, so they have to be removed from the end: game/new
    // is not empty until game/new/deeper has gone.
    journal.created_folders = {root / "game/new", root / "game/new/deeper", root / "game/used"};
    test::write_text(root / ".emwupdate/backup/0d", "moved away");
    // No backup 1d exists, which means this file was not moved yet. Undoing must leave it alone
    // and not count the absent backup as a failure.
    test::write_text(root / "game/kept.txt", "never moved");
    // The folder of moved.txt has to exist, as a rename does not create it.
    fs::create_directories(root / "game/a");
    fs::create_directories(root / "game/new/deeper");
    // A file that the journal does not know keeps its folder, even though the swap created that
    // folder.
    test::write_text(root / "game/used/users-file.txt", "mine");

    EXPECT_TRUE(roll_back_swap(journal, FileOps::real(), nullptr));
    EXPECT_EQ(test::read_text(root / "game/a/moved.txt"), "moved away");
    EXPECT_EQ(test::read_text(root / "game/kept.txt"), "never moved");
    EXPECT_FALSE(fs::exists(root / "game/new"));
    EXPECT_TRUE(fs::exists(root / "game/used/users-file.txt"));
}

TEST(SwapRollBack, WhatCannotComeBackIsNamedAndReportedAsNotEverything) {
    TempDir root;
    SwapJournal journal;
    // The removed file's folder is gone, so its backup cannot be moved back.
    journal.removed.push_back(
        {root / "gone/removed.txt", root / ".emwupdate/backup/0d", root.path()});
    test::write_text(root / ".emwupdate/backup/0d", "removed");
    std::vector<std::string> log;
    // False tells the caller that something is still missing, so that the journal and the backups
    // are not thrown away.
    EXPECT_FALSE(roll_back_swap(journal, FileOps::real(),
                                [&](const std::string& line) { log.push_back(line); }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Rollback: cannot restore " + display_path(root / "gone/removed.txt") +
                          ": not found");
    // The backup is the last copy of the file and must survive the failed attempt.
    EXPECT_TRUE(fs::exists(root / ".emwupdate/backup/0d"));
    EXPECT_FALSE(roll_back_swap(journal, FileOps::real(), nullptr));  // silent without a log
}

// A journal with the shapes the file format must carry: a program whose backup lies beside it as
// ".old", a new file without a backup and with a name outside ASCII, and removed files both below
// game and at the top. The strings of 64 hex digits have the form of a SHA-256, which is what the
// state fields hold.
SwapJournal sample_journal(const fs::path& root) {
    SwapJournal journal;
    journal.old_state = std::string(64, 'a');
    journal.new_state = std::string(64, 'b');
    journal.replaced.push_back({root / "EMWUpdate.exe", root / ".emwupdate/staging/apply/0",
                                root / "EMWUpdate.exe.old", std::string(64, 'c'), "EMWUpdate.exe",
                                false});
    journal.replaced.push_back({root / "game/data/new é.pak", root / ".emwupdate/staging/apply/1",
                                {}, std::string(64, 'd'), "data/new é.pak", false});
    // The "d" keeps backups of removed files apart from those of replaced files: entry 0 of one
    // list uses backup/0d, entry 0 of the other backup/0.
    journal.removed.push_back(
        {root / "game/old.txt", root / ".emwupdate/backup/0d", root / "game"});
    journal.removed.push_back({root / "top.txt", root / ".emwupdate/backup/1d", root});
    journal.created_folders = {root / "game/data"};
    return journal;
}

TEST(SwapJournalFile, ReadsBackWhatItWroteForTheSameRoot) {
    const fs::path root = "/games/Ember wake";
    const SwapJournal journal = sample_journal(root);
    const std::string text = journal_to_json(journal, root);
    EXPECT_EQ(text.find("/games"), std::string::npos);  // paths are relative to the root
    const SwapJournal back = parse_journal(text, root);
    EXPECT_EQ(back.old_state, journal.old_state);
    EXPECT_EQ(back.new_state, journal.new_state);
    ASSERT_EQ(back.replaced.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.replaced[i].destination, journal.replaced[i].destination);
        EXPECT_EQ(back.replaced[i].prepared, journal.replaced[i].prepared);
        // The second entry has an empty backup, which must come back empty and not as the root
        // folder, or undoing would look for a previous file.
        EXPECT_EQ(back.replaced[i].backup, journal.replaced[i].backup);
        EXPECT_EQ(back.replaced[i].object, journal.replaced[i].object);
        EXPECT_EQ(back.replaced[i].item, journal.replaced[i].item);
    }
    ASSERT_EQ(back.removed.size(), 2u);
    EXPECT_EQ(back.removed[0].original, root / "game/old.txt");
    EXPECT_EQ(back.removed[1].base, root);
    EXPECT_EQ(back.created_folders, journal.created_folders);
    // Moved with the install, the journal names the files of the new place.
    EXPECT_EQ(parse_journal(text, "/elsewhere").replaced[0].destination,
              fs::path("/elsewhere/EMWUpdate.exe"));
}

// A rollback moves and deletes what the journal names, so parse_journal must refuse a path outside
// the places a swap uses before anything is touched.
TEST(SwapJournalFile, RefusesPathsASwapCannotHaveWritten) {
    const fs::path root = "/r";
    // A valid journal, in which each case changes a single spot, so a refusal can come from that
    // change alone.
    const std::string base = journal_to_json(sample_journal(root), root);
    struct Case {
        const char* from;
        const char* to;
    };
    // The destinations leave the root or enter the state folder, the prepared copy lies outside
    // staging, and the backups do not fit their entries: EMWUpdate.exe needs its own name with
    // ".old", and a removed file needs 0d, not 0. The last rows try an absolute path, a parent
    // folder, another version and a hash with a letter that is no hex digit.
    const Case cases[] = {
        {"\"destination\":\"EMWUpdate.exe\"", "\"destination\":\"../outside\""},
        {"\"destination\":\"EMWUpdate.exe\"", "\"destination\":\".emwupdate/state.json\""},
        {"\"prepared\":\".emwupdate/staging/apply/0\"", "\"prepared\":\"game/x\""},
        {"\"backup\":\"EMWUpdate.exe.old\"", "\"backup\":\"game/keep.me\""},
        {"\"backup\":\".emwupdate/backup/0d\"", "\"backup\":\".emwupdate/backup/0\""},
        {"\"original\":\"top.txt\"", "\"original\":\"/etc/passwd\""},
        {"\"createdFolders\":[\"game/data\"]", "\"createdFolders\":[\"..\"]"},
        {"\"version\":1", "\"version\":2"},
        {"\"newState\":\"bbbb", "\"newState\":\"xbbb"},
    };
    for (const Case& c : cases) {
        std::string text = base;
        const std::size_t at = text.find(c.from);
        // Catches a change in the field names or the spacing of the JSON. Without it, replace
        // would throw out_of_range and hide which case no longer fits.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::string(c.from).size(), c.to);
        EXPECT_EQ(test::error_text([&] { parse_journal(text, root); })
                      .rfind("The update journal is damaged (", 0),
                  0u)
            << c.to;
    }
    // The closing brace is missing, so the text fails as JSON before any field is looked at, and
    // the message says so.
    EXPECT_EQ(test::error_text([&] { parse_journal("{\"version\":1", root); })
                  .rfind("The update journal is damaged (not valid JSON: ", 0),
              0u);
}

// An install whose swap (one replaced file, one removed file) was interrupted after all its moves.
struct Interrupted {
    // Leaves the disk as after the last move: the new game is in place, both backups are full and
    // the prepared copy is gone. No state file is written, because that file decides between
    // finishing and undoing, and each test sets it for itself.
    Interrupted() {
        test::write_text(root / "game/EMW.exe", "new game");
        test::write_text(root / ".emwupdate/backup/0", "old game");
        test::write_text(root / ".emwupdate/backup/0d", "removed");
        // The journal does not mention this file, so recovery has no business with it.
        test::write_text(root / "EMWUpdate.exe.old", "retired");
        test::write_text(root / ".emwupdate/staging/objects" / std::string(64, 'e'), "staged");
        // The folders that a removal empties stay until the swap is committed, because an undo
        // needs them to put gone.txt back.
        fs::create_directories(root / "game/emptied/by/removal");
        journal.replaced.push_back({root / "game/EMW.exe", root / ".emwupdate/staging/apply/0",
                                    root / ".emwupdate/backup/0", std::string(64, 'e'), "EMW.exe",
                                    false});
        journal.removed.push_back({root / "game/emptied/by/removal/gone.txt",
                                   root / ".emwupdate/backup/0d", root / "game"});
        old_state = "{\"old\": true}\n";
        new_state = "{\"new\": true}\n";
        // The journal holds hashes of the state text, not the text. Recovery compares them with
        // the state file on disk to learn on which side of the commit the run stopped.
        journal.old_state = sha256_hex(old_state);
        journal.new_state = sha256_hex(new_state);
        // Comes last, since the journal must already hold its entries and both hashes.
        test::write_text(journal_file(root.path()), journal_to_json(journal, root.path()));
    }
    TempDir root;
    SwapJournal journal;
    // The texts behind the two hashes; a test writes one of them as the state file to choose the
    // side of the commit.
    std::string old_state, new_state;
};

TEST(Recovery, AfterTheCommitTheSwapIsFinishedForward) {
    Interrupted s;
    // Writing the new state is the commit: from here on the file's hash equals the journal's
    // new_state, and the new files must stay.
    test::write_text(state_file(s.root.path()), s.new_state);
    std::vector<std::string> log;
    EXPECT_EQ(recover_interrupted_update(s.root.path(), FileOps::real(),
                                         [&](const std::string& line) { log.push_back(line); }),
              Recovery::Finished);
    EXPECT_EQ(log, std::vector<std::string>{"Finishing an interrupted update"});
    EXPECT_EQ(test::read_text(s.root / "game/EMW.exe"), "new game");
    EXPECT_FALSE(fs::exists(s.root / ".emwupdate/backup"));
    EXPECT_FALSE(fs::exists(s.root / ".emwupdate/staging"));
    // The emptied folders go from the innermost upwards, and the clearing stops at the entry's
    // base, so game itself remains.
    EXPECT_FALSE(fs::exists(s.root / "game/emptied"));
    EXPECT_TRUE(fs::is_directory(s.root / "game"));
    EXPECT_EQ(test::read_text(s.root / "EMWUpdate.exe.old"), "retired");  // for the next start
    EXPECT_FALSE(fs::exists(journal_file(s.root.path())));
    // With the journal gone, a second run has nothing left to do.
    EXPECT_EQ(recover_interrupted_update(s.root.path(), FileOps::real(), nullptr),
              Recovery::Nothing);
}

TEST(Recovery, BeforeTheCommitTheSwapIsUndone) {
    for (const bool fresh_install : {false, true}) {
        SCOPED_TRACE(fresh_install ? "fresh install" : "update");
        Interrupted s;
        if (fresh_install) {
            // An empty hash says that no state existed before the swap. The constructor has
            // already written the journal with a hash, so it must be written again, and the absent
            // state file then counts as not committed.
            s.journal.old_state.clear();
            test::write_text(journal_file(s.root.path()),
                             journal_to_json(s.journal, s.root.path()));
        } else {
            test::write_text(state_file(s.root.path()), s.old_state);
        }
        EXPECT_EQ(recover_interrupted_update(s.root.path(), FileOps::real(), nullptr),
                  Recovery::Undone);
        EXPECT_EQ(test::read_text(s.root / "game/EMW.exe"), "old game");
        EXPECT_EQ(test::read_text(s.root / "game/emptied/by/removal/gone.txt"), "removed");
        // Undoing puts the new file back under staging/apply, so recovery has to clear that folder
        // afterwards, but without touching objects beside it.
        EXPECT_FALSE(fs::exists(s.root / ".emwupdate/staging/apply"));
        // The verified object stays for the rerun.
        EXPECT_EQ(test::read_text(s.root / ".emwupdate/staging/objects" / std::string(64, 'e')),
                  "staged");
        EXPECT_FALSE(fs::exists(journal_file(s.root.path())));
    }
}

TEST(Recovery, SameStateBeforeAndAfterCountsAsNotCommitted) {
    Interrupted s;
    // With equal hashes the state file matches new_state both before and after the commit, so a
    // match proves nothing. Undoing is the choice that works in both cases, as the backups are
    // still there.
    s.journal.new_state = s.journal.old_state;
    test::write_text(journal_file(s.root.path()), journal_to_json(s.journal, s.root.path()));
    test::write_text(state_file(s.root.path()), s.old_state);
    EXPECT_FALSE(swap_committed(s.journal, s.root.path()));
    EXPECT_EQ(recover_interrupted_update(s.root.path(), FileOps::real(), nullptr),
              Recovery::Undone);
}

TEST(Recovery, DamagedJournalIsSetAsideWithAnExplanation) {
    TempDir root;
    // Valid JSON, but newState is a number where a hash is expected.
    test::write_text(journal_file(root.path()), "{\"version\": 1, \"newState\": 5}");
    std::vector<std::string> log;
    // No exception here: a journal that cannot be read must not block later runs for good, so the
    // result is the same as with no journal.
    EXPECT_EQ(recover_interrupted_update(root.path(), FileOps::real(),
                                         [&](const std::string& line) { log.push_back(line); }),
              Recovery::Nothing);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("The update journal is damaged (", 0), 0u);
    EXPECT_NE(log[0].find("Verify / Repair"), std::string::npos);
    EXPECT_FALSE(fs::exists(journal_file(root.path())));
    // Kept under another name, so that the next run does not stumble over it and its content is
    // not lost.
    EXPECT_TRUE(fs::exists(state_dir(root.path()) / "journal.json.damaged"));
}

TEST(Recovery, FilesStillInUseKeepTheJournalAndFailWithAnExplanation) {
    Interrupted s;
    test::write_text(state_file(s.root.path()), s.old_state);
    // The removed file's folder became a file: its backup cannot go back.
    fs::remove_all(s.root / "game/emptied");
    // The folders had to go first, as a file cannot be written over a folder.
    test::write_text(s.root / "game/emptied", "in the way");
    // Here recovery throws, unlike with a damaged journal, because the journal is readable and a
    // later run can still complete the undo.
    const std::string message = test::error_text(
        [&] { recover_interrupted_update(s.root.path(), FileOps::real(), nullptr); });
    EXPECT_EQ(message.rfind("An interrupted update could not be undone", 0), 0u) << message;
    // Journal and backup must both survive: without the journal, nothing would tell a later run
    // where 0d belongs.
    EXPECT_TRUE(fs::exists(journal_file(s.root.path())));
    EXPECT_TRUE(fs::exists(s.root / ".emwupdate/backup/0d"));
    EXPECT_EQ(test::read_text(s.root / "game/EMW.exe"), "old game");  // the rest came back
}

// A run killed before it wrote the journal has moved no file of the install, so the leftovers can
// be deleted without undoing anything.
TEST(Recovery, PreparedCopiesOfAKilledPrepareAreDeleted) {
    TempDir root;
    test::write_text(root / ".emwupdate/staging/apply/0", "copy");
    fs::create_directories(root / ".emwupdate/backup");
    // True without a journal: the leftover folders are enough.
    EXPECT_TRUE(interrupted_update_left_behind(root.path()));
    // Nothing means that no swap was finished or undone; the folders are cleared all the same.
    EXPECT_EQ(recover_interrupted_update(root.path(), FileOps::real(), nullptr), Recovery::Nothing);
    EXPECT_FALSE(fs::exists(root / ".emwupdate/staging/apply"));
    EXPECT_FALSE(fs::exists(root / ".emwupdate/backup"));
    EXPECT_FALSE(interrupted_update_left_behind(root.path()));
}

}  // namespace
}  // namespace emw
