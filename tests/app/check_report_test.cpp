// The --check report of the built program against real depots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/engine.h"
#include "support/depot_builder.h"
#include "support/local_net.h"
#include "support/run_program.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::BuildFile;
using test::PublishedBuild;

using test::snapshot_tree;

// The line break at the end of the key file is removed because the text is passed as a single
// --pubkey argument.
std::string test_key_text() {
    std::string key = test::read_text(fs::path(EMW_SOURCE_DIR) / "tests/keys/test_ed25519.pub");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}

// Each test gets its own fixture with a new depot and install folder. A test publishes builds, may
// install some of them by hand, runs the program with run_check and compares the whole report with
// one built from header or failure.
class CheckReportTest : public ::testing::Test {
protected:
    fs::path depot() const { return depot_dir.path(); }

    // Taken by value, so filling in the package and version does not change the caller's build.
    // Each publish raises the sequence that the reports show.
    PublishedBuild publish(const std::string& package, const std::string& version,
                           const std::vector<BuildFile>& files, test::DepotBuild build = {}) {
        build.package = package;
        build.version = version;
        return test::publish_files(depot(), files, build);
    }

    // Read back from the depot, so expected values come from what was really published.
    Manifest manifest_of(const PublishedBuild& published) const {
        return parse_manifest(test::read_text(depot() / published.manifest_path));
    }

    // The downloadBytes expected when all files of a build have to be fetched, computed from the
    // manifest and not written into the tests as a number.
    std::uint64_t csize_sum(const PublishedBuild& published) const {
        std::uint64_t sum = 0;
        for (const FileEntry& file : manifest_of(published).files) sum += file.csize;
        return sum;
    }

    // Installs a published build by hand: its files and its record in the state.
    void install(const PublishedBuild& published, const std::vector<BuildFile>& files) {
        // The files must be the ones the build was published with, or the folder would not match
        // the recorded manifest.
        const Manifest manifest = manifest_of(published);
        for (const BuildFile& file : files) {
            test::write_text(package_folder(root, manifest) / file.path, file.content);
        }
        state.platform = std::string(platform_id());
        // The state is a fixture member, so repeated calls add packages: three installs leave a
        // state with three records.
        state.packages[manifest.package] = manifest;
        state.manifestSha256[manifest.package] = published.entry.sha256;
        // The last call decides the recorded sequence, so builds are installed in the order they
        // were published.
        state.sequences["stable"] = published.sequence;
        write_install_state(root, state);
    }

    // Runs the program, or with a web depot (where --pubkey is refused) the test-only program
    // that trusts the test key built in.
    test::ProgramResult run_check(std::vector<std::string> extra = {}) {
        // Extra arguments replace the default depot and key, they are not added to them; only
        // --check and --root are always passed.
        std::vector<std::string> args = {"--check", "--root", path_to_utf8(root)};
        if (extra.empty()) extra = {"--depot", path_to_utf8(depot()), "--pubkey", test_key_text()};
        // Must come after the defaults are filled in: before that, an empty list has no --pubkey
        // and would be taken for a web depot.
        const bool web = std::find(extra.begin(), extra.end(), "--pubkey") == extra.end();
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_program(web ? test::program_with_test_key_path() : test::program_path(),
                                 args);
    }

    // The report as a value. Its text layout (members sorted by name, two-space indentation,
    // UTF-8 as it is, a line feed at the end) is checked here once for every report, so that the
    // tests compare members, not whitespace.
    nlohmann::json report_of(const test::ProgramResult& result) const {
        // Parsing with exceptions off gives a discarded value for bad output, so the next check
        // can show the text the program really wrote.
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << result.out;
        // Writing the parsed value out again gives the expected text: the library sorts the
        // members by name, and the last argument leaves non-ASCII letters unescaped.
        EXPECT_EQ(result.out, report.dump(2, ' ', false) + "\n") << "layout of the report";
        // Searching backwards from position 0 finds only a match at the very start. channel comes
        // first because it sorts before the other names, critical included.
        EXPECT_EQ(result.out.rfind("{\n  \"channel\": ", 0), 0u) << result.out;
        return report;
    }

    // The members every report has.
    nlohmann::json header(bool installed, const std::string& channel = "stable") const {
        // kProgramVersion is compiled into the test as well, so the expected version follows the
        // build and needs no edit for a release.
        return {{"channel", channel},
                {"installed", installed},
                {"platform", std::string(platform_id())},
                {"root", path_to_utf8(root)},
                {"updater", std::string(kProgramVersion)}};
    }

    // Reports are compared whole, so a failure that also carried a member such as packages would
    // not match.
    nlohmann::json failure(const std::string& error, bool installed,
                           const std::string& channel = "stable") const {
        nlohmann::json report = header(installed, channel);
        report["error"] = error;
        return report;
    }

    test::TempDir depot_dir;
    // Declared before root, which is built from it; members are initialised in the order of their
    // declaration. It is apart from the depot, so publishing does not show up in snapshots of the
    // install.
    test::TempDir install_dir;
    // A root with non-ASCII letters: the report shows them as they are.
    fs::path root = install_dir.path() / path_from_utf8("Spiele/Émberwake ☃");
    InstallState state;
};

TEST_F(CheckReportTest, FreshFolderReportsEveryPackageAsNewAndExitsTen) {
    // The first publish, so the client's below is the second and the report is expected to give
    // sequence 2.
    const PublishedBuild updater = publish("updater", "0.3.1", {{"EMWUpdate.exe", "program"}});
    // Only the client is marked critical and given notes. The report should mark that package and
    // the update as a whole, but not the updater.
    test::DepotBuild critical;
    critical.build = "b7";
    critical.critical = true;
    critical.notes_title = "Patch notes – Ember";
    critical.notes_url = "https://emberwake.example/notes/1";
    const PublishedBuild client = publish(
        "client", "1.0.0", {{"EMW.exe", "game"}, {"data/a.pak", "level one"}}, critical);

    const test::ProgramResult result = run_check();

    // The exit codes these tests expect are 10 when an update is available, 0 when there is none
    // and 1 for a failure.
    EXPECT_EQ(result.exit_code, 10) << result.err;
    EXPECT_EQ(result.err, "");
    const nlohmann::json report = report_of(result);
    // The disk space of an install: at least a block for each of the three new files (the
    // exact figure is the disk space rule's own test).
    ASSERT_TRUE(report.contains("requiredBytes") && report["requiredBytes"].is_number_unsigned())
        << result.out;
    const std::uint64_t required = report["requiredBytes"].get<std::uint64_t>();
    // The bounds are 12288 and 262144 bytes. The reported figure is then put into the expected
    // report, so the comparison below covers the other members exactly.
    EXPECT_GE(required, 3u * 4096u);
    EXPECT_LT(required, 64u * 4096u);
    nlohmann::json expected = header(false);
    // The client brings 2 files and the updater 1, all new, so installed is null and removed is 0.
    // The devkit was never published and is therefore listed as unavailable.
    expected.update({{"critical", true},
                     {"downloadBytes", csize_sum(updater) + csize_sum(client)},
                     {"error", nullptr},
                     {"notes",
                      {{"title", "Patch notes – Ember"}, {"url", "https://emberwake.example/notes/1"}}},
                     {"packages",
                      {{"client",
                        {{"available", "1.0.0"},
                         {"build", "b7"},
                         {"changed", true},
                         {"critical", true},
                         {"files", 2},
                         {"installed", nullptr},
                         {"removed", 0}}},
                       {"updater",
                        {{"available", "0.3.1"},
                         {"build", ""},
                         {"changed", true},
                         {"critical", false},
                         {"files", 1},
                         {"installed", nullptr},
                         {"removed", 0}}}}},
                     {"requiredBytes", required},
                     {"sequence", 2},
                     {"unavailable", {"devkit"}},
                     {"updateAvailable", true}});
    EXPECT_EQ(report, expected);
    // The root's non-ASCII letters are written as they are.
    EXPECT_NE(result.out.find("Spiele/Émberwake ☃"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(root)) << "a check must not create the install";
}

// All three packages are published and installed at the same versions, so each is listed with
// nothing to write or remove, and the sequence is 3 after three publishes.
TEST_F(CheckReportTest, UpToDateInstallExitsZeroAndChangesNothing) {
    const std::vector<BuildFile> program = {{"EMWUpdate.exe", "program"}};
    const std::vector<BuildFile> game = {{"EMW.exe", "game"}};
    const std::vector<BuildFile> devkit = {{"EMWDEVKIT.exe", "devkit"}};
    install(publish("updater", "0.3.1", program), program);
    install(publish("client", "1.2.0", game), game);
    install(publish("devkit", "1.2.0", devkit), devkit);
    // Taken after the installs and before the run, so any difference at the end comes from the
    // check itself.
    const auto before = snapshot_tree(install_dir.path());

    const test::ProgramResult result = run_check();

    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto package = [](const std::string& version) {
        return nlohmann::json{{"available", version}, {"build", ""},      {"changed", false},
                              {"critical", false},    {"files", 0},       {"installed", version},
                              {"removed", 0}};
    };
    nlohmann::json expected = header(true);
    // There is no notes member here. As whole reports are compared, this also checks that it is
    // left out when the builds have no notes.
    expected.update({{"critical", false},
                     {"downloadBytes", 0},
                     {"error", nullptr},
                     {"packages",
                      {{"client", package("1.2.0")},
                       {"devkit", package("1.2.0")},
                       {"updater", package("0.3.1")}}},
                     {"requiredBytes", 0},
                     {"sequence", 3},
                     {"unavailable", nlohmann::json::array()},
                     {"updateAvailable", false}});
    EXPECT_EQ(report_of(result), expected);
    EXPECT_EQ(snapshot_tree(install_dir.path()), before);
}

// Version 1.1.0 changes EMW.exe and no longer has old.pak, which gives one file to write and one
// to remove.
TEST_F(CheckReportTest, UpdateOfAnInstallCountsFilesToWriteAndRemove) {
    const std::vector<BuildFile> v1 = {{"EMW.exe", "game 1"}, {"old.pak", "old"}};
    install(publish("client", "1.0.0", v1), v1);
    // Published but not installed, so the state still records 1.0.0.
    const PublishedBuild v2 = publish("client", "1.1.0", {{"EMW.exe", "game 2"}});

    const test::ProgramResult result = run_check();

    EXPECT_EQ(result.exit_code, 10) << result.err;
    const nlohmann::json report = report_of(result);
    // The new build's only file has changed, so the whole build is what has to be downloaded.
    EXPECT_EQ(report["downloadBytes"], csize_sum(v2));
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(report["packages"],
              (nlohmann::json{{"client",
                               {{"available", "1.1.0"},
                                {"build", ""},
                                {"changed", true},
                                {"critical", false},
                                {"files", 1},
                                {"installed", "1.0.0"},
                                {"removed", 1}}}}));
    // In the order of the plan, not of the names.
    EXPECT_EQ(report["unavailable"], (nlohmann::json{"updater", "devkit"}));
}

TEST_F(CheckReportTest, FailuresReportOnlyTheHeaderMembersAndTheErrorAndExitOne) {
    // Goes to the stable channel, so the beta case below finds a depot that exists but has no
    // release for its channel.
    publish("client", "1.0.0", {{"EMW.exe", "game"}});
    // A local port that nothing listens on makes the connection fail without leaving the machine.
    const std::string unreachable =
        "http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/";

    // Each case gives its own full arguments, so run_check adds no defaults. The first has no
    // --pubkey and therefore runs the program with the built-in test key.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
        std::string channel;
    } cases[] = {
        {"unreachable web depot", {"--depot", unreachable},
         "Cannot reach the update server: could not connect to the server", "stable"},
        {"channel without releases",
         {"--channel", "beta", "--depot", path_to_utf8(depot()), "--pubkey", test_key_text()},
         "The 'beta' channel has no releases yet.", "beta"},
        {"index signed by another key",
         {"--depot", path_to_utf8(depot()), "--pubkey",
          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
         "The release index signature is invalid. The download may have been tampered with; "
         "nothing was changed.",
         "stable"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure message, as the checks in the loop are the same
        // lines for each case.
        SCOPED_TRACE(c.name);
        const test::ProgramResult result = run_check(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(report_of(result), failure(c.error, false, c.channel));
        // Checked within the loop because the cases share one root: a folder left by one case
        // would change what the next one starts from.
        EXPECT_FALSE(fs::exists(root));
    }
}

TEST_F(CheckReportTest, DamagedInstallStateIsReportedWithoutAskingTheDepot) {
    // Valid JSON, but an array, which read_install_state rejects as a damaged state.
    test::write_text(state_file(root), "[]");
    std::string damage;
    // The expected message is taken from read_install_state itself, so the test does not fix the
    // details that follow the opening words.
    try {
        InstallState ignored;
        read_install_state(root, ignored);
    } catch (const Error& e) {
        damage = e.what();
    }
    // If nothing had been thrown, damage would still be empty and this would stop the test before
    // it compared against an empty message.
    ASSERT_NE(damage.find("The install state file is damaged ("), std::string::npos);
    const auto before = snapshot_tree(install_dir.path());

    // No depot exists at all: the state's failure comes first.
    const test::ProgramResult result =
        run_check({"--depot", path_to_utf8(install_dir / "no-depot"), "--pubkey", test_key_text()});

    EXPECT_EQ(result.exit_code, 1);
    // installed is true here: a state file that is present but unreadable still counts as an
    // install.
    EXPECT_EQ(report_of(result), failure(damage, true));
    // The damaged file must be left as it was, neither repaired nor removed by the check.
    EXPECT_EQ(snapshot_tree(install_dir.path()), before);
}

}  // namespace
}  // namespace emw
