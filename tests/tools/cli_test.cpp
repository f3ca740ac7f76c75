// The emw-depot command line, run as a child process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "support/depot_builder.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "tool_test_util.h"

namespace emw::test {
namespace {

namespace fs = std::filesystem;

ProgramResult depot_tool(const std::vector<std::string>& args) {
    return run_program(depot_tool_path(), args);
}

// Gives each test its own temporary folder, with the depot and the files to publish side by side.
// Neither subfolder exists until a test or the program creates it.
class CliTest : public ::testing::Test {
protected:
    std::string depot() const { return (dir_ / "depot").string(); }
    std::string folder() const { return (dir_ / "build").string(); }

    // A complete publish command line for the stable channel. The depot value stands at index 2,
    // which PublishThenVerifyWithAFreshKey overwrites, so the order of the first three elements
    // matters.
    std::vector<std::string> publish_args(const std::string& package, const std::string& version,
                                          const std::string& key) const {
        return {"publish", "--depot",   depot(),   "--key",     key,      "--channel",
                "stable",  "--package", package,   "--version", version,  "--from",
                folder()};
    }

    TempDir dir_;
};

TEST_F(CliTest, HelpForEachCommand) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"keygen", "--help"}, {"publish", "--help"}, {"verify", "--help"}};
    for (const auto& args : cases) {
        const ProgramResult result = depot_tool(args);
        EXPECT_EQ(result.exit_code, 0) << args[0];
        // rfind with position 0 can match only at the start, so this checks that the output begins
        // with the usage text.
        EXPECT_EQ(result.out.rfind("Usage: emw-depot", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // Shows that a command's help describes its own options and is not just the general usage
    // line.
    EXPECT_NE(depot_tool({"publish", "--help"}).out.find("--notes-url"), std::string::npos);
}

// Exit code 2 is kept for a wrong command line, while failures during the work give 1. Messages go
// to standard error and standard output stays empty, so scripts can tell the cases apart.
TEST_F(CliTest, UsageErrorsExitTwo) {
    const std::string key = test_private_key_path().string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Some cases have more than one fault and so fix the order of the checks. A repeated --depot
    // or a value for --critical is reported although other required options are absent, and the
    // channel name "Bad" is reported before the public key "x". The key file is a real one, so a
    // failure to read it cannot hide the expected message. Folders such as "d" and "f" need not
    // exist, as the command line is refused first.
    const Case cases[] = {
        {{}, "Usage: emw-depot"},
        {{"sign"}, "unknown command 'sign'"},
        {{"keygen"}, "--out is required"},
        {{"keygen", "--out"}, "--out needs a value"},
        {{"keygen", "--out", "x", "--force"}, "unknown option '--force'"},
        {{"verify", "--depot", "d", "--channel", "stable"}, "--pubkey is required"},
        {{"verify", "--depot", "d", "--channel", "stable", "--pubkey", "short"},
         "bad Ed25519 public key"},
        {{"verify", "--depot", "d", "--channel", "Bad", "--pubkey", "x"}, "bad channel name"},
        {{"publish", "--depot", "d", "--key", key}, "--channel is required"},
        {{"publish", "--depot", "d", "--key", key, "--channel", "stable", "--package", "game",
          "--version", "1", "--from", "f"},
         "bad package name 'game'"},
        {{"publish", "--depot", "d", "--key", key, "--channel", "stable", "--package", "client",
          "--version", "1", "--from", "f", "--jobs", "two"},
         "--jobs must be a number"},
        {{"publish", "--critical=yes"}, "--critical takes no value"},
        {{"publish", "--depot", "https://emberwake.example/depot/", "--key", key, "--channel",
          "stable", "--package", "client", "--version", "1", "--from", "f"},
         "publish writes into a depot folder"},
        {{"publish", "--depot", "a", "--depot", "b"}, "--depot is given twice"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = depot_tool(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.says;
    }
}

TEST_F(CliTest, KeygenWritesAPrivateKeyOnlyTheOwnerReadsAndNeverPrintsIt) {
    const std::string out = (dir_ / "keys").string();
    const ProgramResult result = depot_tool({"keygen", "--out", out});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string secret = read_text(dir_ / "keys/depot_ed25519.key");
    const std::string public_text = read_text(dir_ / "keys/depot_ed25519.pub");
    // 32 bytes encode to 44 base64 characters, the last of them an = sign.
    ASSERT_EQ(secret.size(), 45u);  // 44 base64 characters and a line feed
    ASSERT_EQ(public_text.size(), 45u);
    // The first 43 characters leave out the = padding, so a key printed without padding would be
    // found too.
    EXPECT_EQ(result.out.find(secret.substr(0, 43)), std::string::npos) << "private key printed";
    EXPECT_EQ(result.err.find(secret.substr(0, 43)), std::string::npos);
    // The public key, in contrast, must be shown; 44 characters leave out the line feed of the
    // file.
    EXPECT_NE(result.out.find(public_text.substr(0, 44)), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "keys/depot_ed25519.key").c_str(), &info), 0);
    // st_mode also carries the file type, so it is masked to the permission bits: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto seed_bytes = base64_decode(secret);
    ASSERT_TRUE(seed_bytes && seed_bytes->size() == 32);
    // Deriving the public key from the stored seed shows that the two files form a pair, not
    // merely that both have the right length.
    Ed25519Seed seed{};
    std::copy(seed_bytes->begin(), seed_bytes->end(), seed.begin());
    EXPECT_EQ(parse_public_key(public_text), public_key_of(seed));

    // A second keygen into the same folder must refuse and leave the secret unchanged, since an
    // overwritten private key could not be recovered.
    const ProgramResult again = depot_tool({"keygen", "--out", out});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(read_text(dir_ / "keys/depot_ed25519.key"), secret);
}

// keygen, publish and verify together, with a fresh key, the way a release engineer works.
TEST_F(CliTest, PublishThenVerifyWithAFreshKey) {
    ASSERT_EQ(depot_tool({"keygen", "--out", (dir_ / "keys").string()}).exit_code, 0);
    const std::string key = (dir_ / "keys/depot_ed25519.key").string();
    const std::string public_text = read_text(dir_ / "keys/depot_ed25519.pub");
    write_tree(dir_ / "build", {{"EMW.exe", sample_bytes(50000, 1)}, {"data/a.txt", "a"}});

    std::vector<std::string> args = publish_args("client", "1.2.0", key);
    // Replaces the plain path that publish_args put after --depot.
    args[2] = "file://" + depot();  // a file:// URL names the same folder
    // A flat list of arguments: --critical stands alone, while the others are followed by their
    // values.
    for (const char* extra : {"--build", "nightly.5", "--critical", "--notes-title", "Notes",
                              "--notes-url", "https://emberwake.example/n"}) {
        args.push_back(extra);
    }
    const ProgramResult published = depot_tool(args);
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_EQ(published.err, "");
    // The manifest's file name joins version and build with a hyphen, so 1.2.0 and nightly.5 give
    // 1.2.0-nightly.5.json.
    EXPECT_NE(published.out.find("manifests/client/" + std::string(platform_id()) +
                                 "/1.2.0-nightly.5.json"),
              std::string::npos)
        << published.out;

    // Here the key is passed as the text itself, including the line feed from the file.
    const ProgramResult checked = depot_tool(
        {"verify", "--depot", depot(), "--channel", "stable", "--pubkey", public_text});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("the depot is sound"), std::string::npos) << checked.out;

    // The key may also be given as the file that holds it, and the depot as a file:// URL.
    const ProgramResult by_file =
        depot_tool({"verify", "--depot", "file://" + depot(), "--channel", "stable", "--pubkey",
                    (dir_ / "keys/depot_ed25519.pub").string()});
    EXPECT_EQ(by_file.exit_code, 0) << by_file.out << by_file.err;

    // Reads the depot through the test helper instead of the program, to show that the extra
    // publish options really reached the signed index.
    const ReadBack read = read_back(dir_ / "depot", "stable", parse_public_key(public_text));
    const IndexEntry* entry = read.index.find("client", platform_id());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->critical);
    EXPECT_EQ(entry->build, "nightly.5");
    EXPECT_EQ(read.index.notesUrl, "https://emberwake.example/n");
}

TEST_F(CliTest, VerifyPrintsEachProblemAndExitsOne) {
    write_tree(dir_ / "build", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const PublishedBuild built = publish_folder(dir_ / "depot", dir_ / "build", {});
    const Manifest manifest = parse_manifest(read_text(dir_ / "depot" / built.manifest_path));
    // Objects are named by the hash of their content. "alpha" and "beta" differ, so two objects
    // are removed and two problems are expected below; equal contents would share one object.
    for (const FileEntry& file : manifest.files) fs::remove(dir_ / "depot" / object_path(file.sha256));

    const std::string public_text = read_text(fs::path(EMW_SOURCE_DIR) / "tests/keys/test_ed25519.pub");
    const ProgramResult result =
        depot_tool({"verify", "--depot", depot(), "--channel", "stable", "--pubkey", public_text});
    EXPECT_EQ(result.exit_code, 1);
    // Both missing objects must be listed, so verify has to carry on after the first problem.
    for (const FileEntry& file : manifest.files) {
        EXPECT_NE(result.out.find(object_path(file.sha256) + ": missing"), std::string::npos)
            << result.out;
    }
    // The total also shows that nothing else in the depot, such as its index or manifest, was
    // reported.
    EXPECT_NE(result.out.find("2 problems"), std::string::npos) << result.out;
}

TEST_F(CliTest, PublishFailuresExitOne) {
    // Linux accepts all three names, but Windows reserves aux even with an extension and forbids
    // the question mark. The valid ok.txt shows that one good file does not let the build through.
    write_tree(dir_ / "build", {{"ok.txt", "1"}, {"aux.txt", "2"}, {"b?", "3"}});
    const ProgramResult refused =
        depot_tool(publish_args("client", "1", test_private_key_path().string()));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("aux.txt: reserved device name"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("b?: reserved character"), std::string::npos) << refused.err;
    // Both names are reported in one run and the depot folder was never created, so names are
    // checked before anything is written.
    EXPECT_FALSE(fs::exists(dir_ / "depot"));

    // With the bad names gone, the absent key is the only reason left for the next publish to
    // fail.
    fs::remove(dir_ / "build/aux.txt");
    fs::remove(dir_ / "build/b?");
    const ProgramResult no_key =
        depot_tool(publish_args("client", "1", (dir_ / "missing.key").string()));
    EXPECT_EQ(no_key.exit_code, 1);
    EXPECT_NE(no_key.err.find("Cannot open"), std::string::npos) << no_key.err;
}

TEST_F(CliTest, WarnsWhenThePrivateKeyIsReadableByOthers) {
    write_tree(dir_ / "build", {{"a", "1"}});
    const fs::path key = dir_ / "open.key";
    // Works on a copy, so the shared test key keeps its permissions.
    fs::copy_file(test_private_key_path(), key);
    // Replaces the whole mode, giving 0604. One read bit for others is enough for the warning, and
    // the publish still succeeds.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const ProgramResult result = depot_tool(publish_args("client", "1", key.string()));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("warning: " + key.string() + " can be read by other users"),
              std::string::npos)
        << result.err;
}

// The real program killed (SIGKILL) at each stage of a publish: the release before it still
// reads back whole; killed between the index and signature renames, the next publish finishes.
TEST_F(CliTest, KilledPublishLeavesThePreviousReleaseReadable) {
    const std::string key = test_private_key_path().string();
    write_tree(dir_ / "build", {{"a", "1"}, {"b", sample_bytes(200000, 1)}});
    ASSERT_EQ(depot_tool(publish_args("client", "1", key)).exit_code, 0);
    // The exact bytes are kept, so even a rewrite of the index with the same meaning would be
    // noticed below.
    const std::string index = read_text(dir_ / "depot/channels/stable.json");

    // At these two stages the index has not yet been replaced, so the old file must still be there
    // unchanged.
    for (const int stage : {0, 1}) {
        // New content gives the publish a new object to write; the second argument is 2 and then
        // 3, while the first release used 1.
        write_text(dir_ / "build/b", sample_bytes(200000, 2 + stage));
        // The child inherits this variable. It is removed right after the run, as otherwise later
        // publishes in this process would be killed too.
        setenv("EMW_DEPOT_TEST_KILL_AT", std::to_string(stage).c_str(), 1);
        const ProgramResult killed =
            depot_tool(publish_args("client", "2." + std::to_string(stage), key));
        unsetenv("EMW_DEPOT_TEST_KILL_AT");
        // run_program reports -1 for a child ended by a signal, which sets a kill apart from the
        // program's own exit codes 1 and 2.
        EXPECT_EQ(killed.exit_code, -1) << "ended by a signal";
        EXPECT_EQ(read_text(dir_ / "depot/channels/stable.json"), index);
        const ReadBack read = read_back(dir_ / "depot", "stable", test_public_key());
        EXPECT_EQ(read.index.find("client", platform_id())->version, "1");
    }

    // At stage 2 the new index is in place but its signature is not, so the two do not match until
    // another publish completes the work.
    setenv("EMW_DEPOT_TEST_KILL_AT", "2", 1);
    EXPECT_EQ(depot_tool(publish_args("client", "3", key)).exit_code, -1);
    unsetenv("EMW_DEPOT_TEST_KILL_AT");
    // Publishes a different package, so version 3 of the client can only come from the interrupted
    // run.
    ASSERT_EQ(depot_tool(publish_args("devkit", "1", key)).exit_code, 0);
    const ReadBack read = read_back(dir_ / "depot", "stable", test_public_key());
    EXPECT_EQ(read.index.find("client", platform_id())->version, "3");
    // The first publish took 1, the interrupted client 3 took 2 and devkit took 3. The runs killed
    // at stages 0 and 1 used no number, because their index never replaced the old one.
    EXPECT_EQ(read.index.sequence, 3u);
}

}  // namespace
}  // namespace emw::test
