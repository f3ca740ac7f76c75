/*
 * Pins down how the updater's install record is written to disk, read back, and partly recovered
 * when the file is damaged. Tests plant raw text or let the real writer produce the file, then
 * read it through the public functions and compare whole records or exact error texts. Two
 * outcomes are kept apart: damage that makes a read fail with a repair hint, and odd values that
 * quietly fall back to defaults. Recovery of the sequence numbers is tested separately, since it
 * must still give results where a normal read fails.
 */
#include "depot/install_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

using Json = nlohmann::json;
using test::TempDir;
namespace fs = std::filesystem;

// 64 hex digits, the length of a SHA-256 in hex, so sample manifests that use it can be read back.
const std::string kHash(64, 'd');

using test::error_text;

std::string damaged(const std::string& why) {
    return "The install state file is damaged (" + why + "). Use Verify / Repair.";
}

Manifest sample_manifest(const std::string& package, const std::string& root) {
    Manifest m;
    m.package = package;
    m.platform = "windows-x64";
    m.version = "1.0.0";
    m.build = "b1";
    m.root = root;
    m.createdAt = "2026-01-01T00:00:00Z";
    m.files = {{"a.txt", 3, kHash, 2, false}, {"bin/run.exe", 10, kHash, 9, true}};
    return m;
}

// Values differ from the defaults where a lost member would otherwise go unnoticed: the channel is
// not "stable", and both shortcut flags are the reverse of what an empty object gives. UINT64_MAX
// would be changed by a detour through a double, and the title holds a non-ASCII letter.
InstallState sample_state() {
    InstallState s;
    s.channel = "beta";
    s.platform = "windows-x64";
    s.sequences = {{"beta", 12}, {"stable", UINT64_MAX}};
    s.packages = {{"client", sample_manifest("client", "game")},
                  {"updater", sample_manifest("updater", ".")}};
    // The updater entry is present but empty. A package without a hash reads back as an empty
    // entry, so leaving it out here would break the equality check after a round trip.
    s.manifestSha256 = {{"client", kHash}, {"updater", ""}};
    s.installedAt = "2026-01-31T18:05:09Z";
    s.updatedAt = "2026-02-01T08:00:00Z";
    s.notesTitle = "Notes ü";
    s.notesUrl = "https://emberwake.example/notes";
    s.startMenu = false;
    s.desktop = true;
    return s;
}

// Member order matters: root is initialised from dir, so dir must be declared first. GoogleTest
// builds a new fixture for each test, so no state file carries over.
struct StateFile : ::testing::Test {
    TempDir dir;
    fs::path root = dir.path();

    void put(const std::string& text) { test::write_text(state_file(root), text); }

    // Starts from a filled record rather than a default one, so a reader that assigns some members
    // before it fails is caught by the comparison.
    std::string read_error() {
        InstallState out = sample_state();
        const std::string message = error_text([&] { read_install_state(root, out); });
        EXPECT_EQ(out, sample_state()) << "the caller's record changed on a failed read";
        return message;
    }

    InstallState read() {
        InstallState out;
        EXPECT_TRUE(read_install_state(root, out));
        return out;
    }
};

TEST_F(StateFile, Locations) {
    EXPECT_EQ(state_dir(root), root / ".emwupdate");
    EXPECT_EQ(state_file(root), root / ".emwupdate" / "state.json");
}

TEST_F(StateFile, NoFileReadsFalseAndLeavesTheRecord) {
    InstallState out;
    out.channel = "mine";
    EXPECT_FALSE(install_state_exists(root));
    EXPECT_FALSE(read_install_state(root, out));
    EXPECT_EQ(out.channel, "mine");

    // A directory at the file's path counts as no file: the read returns false instead of
    // reporting damage.
    fs::create_directories(state_file(root));  // a folder where the file should be
    EXPECT_FALSE(install_state_exists(root));
    EXPECT_FALSE(read_install_state(root, out));
}

TEST_F(StateFile, DefaultsOfAnEmptyObject) {
    put("{}");
    EXPECT_TRUE(install_state_exists(root));
    const InstallState s = read();
    EXPECT_EQ(s.schema, 1);
    EXPECT_EQ(s.channel, "stable");
    EXPECT_EQ(s.platform, platform_id());
    EXPECT_TRUE(s.sequences.empty());
    EXPECT_TRUE(s.packages.empty());
    EXPECT_TRUE(s.manifestSha256.empty());
    EXPECT_EQ(s.installedAt, "");
    EXPECT_EQ(s.notesTitle, "");
    EXPECT_TRUE(s.startMenu);
    EXPECT_FALSE(s.desktop);
}

TEST_F(StateFile, DamageTexts) {
    struct Case {
        std::string text;
        std::string why;
    };
    // The JSON around the manifest is sound and the fault is a path inside it, which shows that
    // the manifest reader's own message passes through unchanged inside the damage text.
    const std::string bad_manifest =
        R"({"packages":{"client":{"manifest":{"schema":1,"package":"client","platform":"p","version":"1",)"
        R"("root":".","files":[{"path":"../x","size":1,"sha256":")" + kHash + R"("}]}}}})";
    // Expected reasons name the innermost member, such as "title" rather than "notes". A null
    // channel is a wrong type, not a missing member, so it does not fall back to the default.
    const Case cases[] = {
        {"[]", "install state: not an object"},
        {"\"state\"", "install state: not an object"},
        {R"({"channel":5})", "install state: \"channel\" has the wrong type"},
        {R"({"channel":null})", "install state: \"channel\" has the wrong type"},
        {R"({"platform":[]})", "install state: \"platform\" has the wrong type"},
        {R"({"schema":"1"})", "install state: \"schema\" has the wrong type"},
        {R"({"installedAt":1})", "install state: \"installedAt\" has the wrong type"},
        {R"({"notes":{"title":1}})", "install state: \"title\" has the wrong type"},
        {R"({"shortcuts":{"desktop":"yes"}})", "install state: \"desktop\" has the wrong type"},
        {bad_manifest, "manifest: unsafe path '../x': '.' or '..' segment"},
        {R"({"packages":{"client":{"manifest":"text"}}})", "manifest: not an object"},
        {R"({"packages":{"client":{"manifest":{"schema":2}}}})", "manifest: unsupported schema 2"},
        {R"({"packages":{"client":{"manifestSha256":5,"manifest":)" +
             manifest_to_json(sample_manifest("client", ".")) + "}}}",
         "install state: \"manifestSha256\" has the wrong type"},
    };
    for (const Case& c : cases) {
        put(c.text);
        EXPECT_EQ(read_error(), damaged(c.why)) << c.text;
    }
}

TEST_F(StateFile, SyntaxDamage) {
    // The middle of these messages is the JSON parser's own wording, so just the start and the
    // closing hint are compared.
    const std::string prefix = "The install state file is damaged (install state is not valid JSON: ";
    // Covers an empty file, a cut-off object, binary data, an overlong UTF-8 sequence inside a
    // string, and 8 MiB of blank lines.
    for (const std::string& text : {std::string(), std::string("{\"channel\":"), std::string("\x89PNG\r\n\x1a\n", 8),
                                    std::string("{\"notesTitle\":\"\xc0\xaf\"}"), std::string(8 << 20, '\n')}) {
        put(text);
        const std::string message = read_error();
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find("). Use Verify / Repair."), std::string::npos) << message;
    }
    // The brackets balance, so depth is the sole reason to refuse this text. The limit must end
    // the parse with its own message, however deep the input goes.
    put(std::string(300000, '[') + std::string(300000, ']'));
    EXPECT_EQ(read_error(), damaged("install state is not valid JSON: nesting deeper than 512 levels"));
}

// The rollback memory outlives damage elsewhere in the file.
TEST_F(StateFile, SalvagedSequencesOfADamagedFile) {
    using Sequences = std::map<std::string, std::uint64_t>;
    struct Case {
        const char* name;
        std::string text;
        Sequences expected;
    };
    // Takes the text from the real writer, so the cuts below fall where a truncated real file
    // could end.
    const std::string written = [this] {
        write_install_state(root, sample_state());
        return test::read_text(state_file(root));
    }();
    // The cases below cut at this offset, so the test stops here if the member is not found.
    // Searching for "stable" from this point makes the cut land on the key inside the member,
    // after "beta": 12 is complete.
    const std::size_t members = written.find("\"sequences\"");
    ASSERT_NE(members, std::string::npos);
    // Valid JSON drops bad values one by one: with "a" at 2^64, one above UINT64_MAX, "b" is still
    // kept. In damaged text the first unusable value ends that member, so the same pair yields
    // nothing, and 3e1 hides the later "c". Where the member occurs several times, the results are
    // merged by highest number: stable 3, 8 and 5 give 8, and "b" from the second one stays.
    const Case cases[] = {
        {"valid JSON, damaged elsewhere", R"({"channel":5,"sequences":{"stable":7,"beta":-1,"x":1.5}})",
         {{"stable", 7}}},
        {"whole file as written", written, {{"beta", 12}, {"stable", UINT64_MAX}}},
        {"a bad byte before the member", "{\"channel\":\x01" + written.substr(1), {{"beta", 12}, {"stable", UINT64_MAX}}},
        {"cut inside the member", written.substr(0, written.find("\"stable\"", members)),
         {{"beta", 12}}},
        {"cut before the member", written.substr(0, members), {}},
        {"garbage after a member", "{x \"sequences\" :\n{ \"stable\" : 9 , \"beta\": 3e1, \"c\": 4}",
         {{"stable", 9}}},
        {"highest of several", R"({] "sequences":{"stable":3} "sequences":{"stable":8,"b":1} "sequences":{"stable":5})",
         {{"b", 1}, {"stable", 8}}},
        {"beyond 64 bits, valid JSON", R"({"sequences":{"a":18446744073709551616,"b":2}})", {{"b", 2}}},
        {"beyond 64 bits in damage", R"({] "sequences":{"a":18446744073709551616,"b":2}})", {}},
        {"a name, not a member", R"({ "path":"sequences", "x":{"stable":4}})", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        put(c.text);
        EXPECT_EQ(salvage_sequences(root), c.expected) << c.name;
    }
    // A missing file gives an empty map, the same as an empty file.
    fs::remove(state_file(root));
    EXPECT_EQ(salvage_sequences(root), Sequences{});
}

TEST_F(StateFile, ToleratedValues) {
    // A channel of the right type but with an unusable value becomes "stable", whereas a number
    // there is damage. Among the sequences just "b" survives: 1e2 is dropped although it equals
    // 100, because it is not written as an integer. Packages without a manifest member are
    // skipped, while a manifest that is present but not an object fails the read.
    put(R"({"channel":"Beta!","sequences":{"a":-1,"b":5,"c":1.5,"d":"7","e":true,"f":1e2,"g":null},)"
        R"("notes":"x","shortcuts":[],"packages":{"client":5,"devkit":{"version":"1"},"updater":[]}})");
    const InstallState s = read();
    EXPECT_EQ(s.channel, "stable");
    EXPECT_EQ(s.sequences, (std::map<std::string, std::uint64_t>{{"b", 5}}));
    EXPECT_EQ(s.notesTitle, "");
    EXPECT_TRUE(s.startMenu);
    EXPECT_FALSE(s.desktop);
    EXPECT_TRUE(s.packages.empty());
    EXPECT_TRUE(s.manifestSha256.empty());
}

TEST_F(StateFile, PackageWithoutHashStoresAnEmptyHash) {
    put(R"({"packages":{"client":{"manifest":)" + manifest_to_json(sample_manifest("client", "game")) +
        "}}}");
    const InstallState s = read();
    EXPECT_EQ(s.packages.at("client"), sample_manifest("client", "game"));
    // Must hold before at() below, which throws on a missing key.
    ASSERT_EQ(s.manifestSha256.count("client"), 1u);
    EXPECT_EQ(s.manifestSha256.at("client"), "");
}

TEST_F(StateFile, WriteThenReadGivesAnEqualRecord) {
    const InstallState written = sample_state();
    write_install_state(root, written);
    EXPECT_EQ(read(), written);
    // The += appends to the file name without a separator, giving state.json.tmp. It must be gone
    // once the write has succeeded.
    EXPECT_FALSE(fs::exists(fs::path(state_file(root)) += ".tmp"));

    // The default record has no packages or sequences, so equality also proves that nothing from
    // the earlier file is merged in.
    InstallState other;
    write_install_state(root, other);  // replaces the previous file
    InstallState back = read();
    EXPECT_EQ(back, other);
}

TEST_F(StateFile, WrittenLayout) {
    write_install_state(root, sample_state());
    const std::string text = test::read_text(state_file(root));
    EXPECT_EQ(text.rfind("{\n\t\"channel\": \"beta\",\n\t\"installedAt\"", 0), 0u) << text;
    EXPECT_NE(text.find("\n\t\"notes\": {\n\t\t\"title\": \"Notes ü\",\n\t\t\"url\""), std::string::npos)
        << "non-ASCII text is written as UTF-8, one tab per level";
    EXPECT_NE(text.find("\n\t\"shortcuts\": {\n\t\t\"desktop\": true,\n\t\t\"startMenu\": false\n\t},"),
              std::string::npos);

    const Json doc = Json::parse(text);
    std::vector<std::string> names;
    // nlohmann::json keeps object keys sorted, so this list checks which members exist, not their
    // order in the file. The text checks above cover part of the order.
    for (const auto& [name, value] : doc.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"channel", "installedAt", "notes", "packages", "platform",
                                               "schema", "sequences", "shortcuts", "updatedAt"}));
    const Json& client = doc["packages"]["client"];
    EXPECT_EQ(client["version"], "1.0.0");
    EXPECT_EQ(client["build"], "b1");
    EXPECT_EQ(client["root"], "game");
    EXPECT_EQ(client["manifestSha256"], kHash);
    EXPECT_EQ(client["manifest"].dump(), manifest_to_json(sample_manifest("client", "game")));
    EXPECT_EQ(doc["packages"]["updater"]["manifestSha256"], "");
    // Read as an unsigned 64-bit integer, because a double could not hold this value exactly.
    EXPECT_EQ(doc["sequences"]["stable"].get<std::uint64_t>(), UINT64_MAX);
}

TEST_F(StateFile, HashIsWrittenOnlyWhenRecorded) {
    InstallState s = sample_state();
    // No map entry means the member is left out, while an entry with an empty hash is written as
    // "". The difference is lost on reading, where both become an empty entry.
    s.manifestSha256.erase("client");
    write_install_state(root, s);
    const Json doc = Json::parse(test::read_text(state_file(root)));
    EXPECT_FALSE(doc["packages"]["client"].contains("manifestSha256"));
    EXPECT_EQ(read().manifestSha256.count("client"), 1u);  // read back as the empty hash
}

TEST_F(StateFile, InformationalPackageMembersAreNotReadBack) {
    write_install_state(root, sample_state());
    Json doc = Json::parse(test::read_text(state_file(root)));
    // The package's version and root repeat what its manifest holds. Even a root of the wrong type
    // causes no error, since the record is rebuilt from the manifest.
    doc["packages"]["client"]["version"] = "9.9.9";
    doc["packages"]["client"]["root"] = 5;
    put(doc.dump());
    EXPECT_EQ(read().packages.at("client").version, "1.0.0");
}

TEST_F(StateFile, FailedReadsAndWritesChangeNothingOnDisk) {
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // string at once.
    const std::string garbage = std::string("\x00\xff{[", 4);
    put(garbage);
    read_error();
    EXPECT_EQ(test::read_text(state_file(root)), garbage);
    // One entry in the folder means the failed read left no backup or temporary file beside the
    // original.
    EXPECT_EQ(std::distance(fs::directory_iterator(state_dir(root)), fs::directory_iterator()), 1);

    // Text that is not UTF-8 cannot be written; the previous file stays.
    write_install_state(root, sample_state());
    const std::string before = test::read_text(state_file(root));
    InstallState bad = sample_state();
    // The byte 0xff never occurs in valid UTF-8.
    bad.notesTitle = "bad \xff byte";
    EXPECT_EQ(error_text([&] { write_install_state(root, bad); }),
              "The install state cannot be written: it holds text that is not valid UTF-8.");
    EXPECT_EQ(test::read_text(state_file(root)), before);
}

TEST_F(StateFile, WriteCreatesTheStateFolderAndReportsFailures) {
    // Neither "new" nor "install" exists yet, so the writer has to create the whole chain of
    // folders.
    const fs::path nested = root / "new" / "install";
    write_install_state(nested, InstallState{});
    EXPECT_TRUE(install_state_exists(nested));

    test::write_text(root / "blocker", "a file where the install folder should be");
    // A regular file stands where the install folder belongs, so the state folder cannot be
    // created under it. The message names the .tmp path because that is the file the writer tries
    // to produce first.
    const fs::path blocked = root / "blocker";
    EXPECT_EQ(error_text([&] { write_install_state(blocked, InstallState{}); }),
              "Cannot write " + path_to_utf8(state_file(blocked)) +
                  ".tmp: a file is in the way of a folder");
}

}  // namespace
}  // namespace emw
