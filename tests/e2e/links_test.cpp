// Links planted inside an install: whatever an update, a repair or an uninstall does, nothing
// outside the install folder changes, and a link where a folder of the release or the program's
// state folder should be stops the run with an error that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "support/depot_builder.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/signing.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

enum class Operation { Install, Update, Repair, Uninstall, Purge };

const char* name_of(Operation operation) {
    switch (operation) {
        case Operation::Install: return "install";
        case Operation::Update: return "update";
        case Operation::Repair: return "repair";
        case Operation::Uninstall: return "uninstall";
        case Operation::Purge: return "uninstall --purge";
    }
    return "?";
}

// A profile, a folder depot, an install root and a folder beside the root that links point at.
class PlantedLinks : public ::testing::Test {
protected:
    PlantedLinks()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()) {
        fs::create_directories(profile_ / "run");
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        pubkey_ = base64_encode(test::test_public_key().data(), 32);
    }

    // 1.0.0 has data/base.pak and data/old.pak; 1.0.1 changes base.pak, adds data/new.pak and
    // removes data/old.pak.
    void publish(const std::string& version) {
        const std::string program = test::read_text(test::program_path());
        test::publish_files(depot_, {{"EMWUpdate.exe", program, true}}, {"updater", "0.3.1"});
        std::vector<test::BuildFile> files = {{"data/base.pak", "base " + version},
                                              {"readme.txt", "Emberwake " + version + "\n"}};
        files.push_back(version == "1.0.0" ? test::BuildFile{"data/old.pak", "old"}
                                           : test::BuildFile{"data/new.pak", "new"});
        test::publish_files(depot_, files, {"client", version});
    }

    ProgramResult run(std::vector<std::string> args) const {
        args.insert(args.end(), {"--root", root_.string(), "--depot", depot_.string(),
                                 "--pubkey", pubkey_, "--no-shortcuts"});
        return test::run_program(test::program_path(), args);
    }

    // The folder the links lead to, with a file at every name an operation might touch.
    void fill_outside() {
        for (const char* name : {"data/base.pak", "data/old.pak", "data/new.pak", "mods/m.txt",
                                 "crashes/c.txt", "settings.ini", "game.log", "readme.txt",
                                 "victim.txt", "apply/0", "objects/x", "state.json"}) {
            test::write_text(outside_ / name, std::string("outside ") + name);
        }
    }

    test::TempDir profile_;
    test::TempDir dir_;
    test::ScopedEnv home_, data_, runtime_, shortcuts_;
    fs::path root_ = dir_ / "Emberwake";
    fs::path depot_ = dir_ / "depot";
    fs::path outside_ = dir_ / "outside";
    std::string pubkey_;
};

TEST_F(PlantedLinks, NothingOutsideTheRootChangesAndALinkInTheWayIsNamed) {
    struct Case {
        const char* link;         // below the root
        const char* target;       // below the outside folder
        bool move_there;          // what was at the link's place moves to its target first
        std::vector<Operation> refused;  // the run stops naming the link
        std::vector<Operation> allowed;  // the run succeeds
    };
    using enum Operation;
    const Case cases[] = {
        // A folder of the release and a user-data folder elsewhere.
        {"game/data", "data", false, {Install, Update, Repair}, {Uninstall, Purge}},
        {"game/mods", "mods", false, {}, {Install, Update, Repair, Uninstall, Purge}},
        // The game's folder: the outside folder looks like one, with data, mods and settings.
        {"game", "", false, {Install, Update, Repair}, {Uninstall, Purge}},
        // The state folder moved out and linked back, and links at its entries.
        {".emwupdate", "state", true, {Update, Repair, Uninstall, Purge}, {}},
        {".emwupdate/state.json.tmp", "victim.txt", false, {Update, Repair, Uninstall, Purge}, {}},
        {".emwupdate/lock", "lock-target", false, {Update, Repair, Uninstall, Purge}, {}},
        {".emwupdate/staging", "", false, {Update, Repair, Uninstall, Purge}, {}},
    };
    publish("1.0.0");
    const fs::path depot_1 = dir_ / "depot-1.0.0";
    fs::copy(depot_, depot_1, fs::copy_options::recursive);
    publish("1.0.1");
    const fs::path depot_2 = dir_ / "depot-1.0.1";
    fs::copy(depot_, depot_2, fs::copy_options::recursive);

    int linked = 0;
    for (const Case& c : cases) {
        std::vector<std::pair<Operation, bool>> runs;
        for (Operation op : c.refused) runs.push_back({op, false});
        for (Operation op : c.allowed) runs.push_back({op, true});
        for (const auto& [operation, succeeds] : runs) {
            SCOPED_TRACE(std::string(c.link) + " x " + name_of(operation));
            test::remove_links_made_below(dir_.path());
            fs::remove_all(root_);
            fs::remove_all(outside_);
            fs::remove_all(depot_);
            fill_outside();
            const fs::path link = root_ / c.link;
            // Every operation but the install starts from an installed 1.0.0.
            fs::copy(operation == Install ? depot_2 : depot_1, depot_,
                     fs::copy_options::recursive);
            if (operation != Install) {
                const ProgramResult installed = run({"--headless"});
                ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
                // The user's own files, where a purge deletes them.
                test::write_text(root_ / "game" / "mods" / "mine.txt", "mine");
                test::write_text(root_ / "game" / "settings.ini", "[video]\n");
                fs::remove_all(depot_);
                fs::copy(depot_2, depot_, fs::copy_options::recursive);
            }
            fs::create_directories(link.parent_path());
            if (c.move_there) {
                fs::rename(link, outside_ / c.target);
            } else {
                fs::remove_all(link);
            }
            // A kind of link this system cannot show (wine hides one that leads nowhere) is
            // left out.
            if (!test::make_symlink(outside_ / c.target, link,
                                    fs::is_directory(outside_ / c.target))) {
                continue;
            }
            ++linked;
            const test::Snapshot before = test::snapshot_tree(outside_);

            std::vector<std::string> args;
            switch (operation) {
                case Install:
                case Update: args = {"--headless"}; break;
                case Repair: args = {"--headless", "--repair"}; break;
                case Uninstall: args = {"--uninstall", "--yes"}; break;
                case Purge: args = {"--uninstall", "--yes", "--purge"}; break;
            }
            const ProgramResult result = run(args);
            EXPECT_EQ(test::snapshot_tree(outside_), before) << result.out << result.err;
            EXPECT_FALSE(fs::exists(outside_ / "lock-target"));
            if (succeeds) {
                EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
            } else {
                EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
                EXPECT_TRUE(contains(result.err, display_path(link) + " is a link"))
                    << result.err;
            }
            // An uninstall removes a link as a link when it removes what stands at its name.
            if (operation == Purge && succeeds && test::made_links_removable()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link stays";
            }
        }
    }
    if (linked == 0) GTEST_SKIP() << "this system makes no links that it shows as links";
}

}  // namespace
}  // namespace emw
