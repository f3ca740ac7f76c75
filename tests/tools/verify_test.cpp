// Verifying depots: each kind of damage is found and named, for folder and web depots.
#include "verify.h"

#include <gtest/gtest.h>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "tool_test_util.h"

namespace emw::depot_tool {
namespace {

namespace fs = std::filesystem;

// Fixture with a sound depot of two releases, which each test then damages in one or more places.
// The client has three files and the updater one, all with different content, so an undamaged
// report shows sequence 2, 2 manifests and 4 objects.
class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = test::publish_files(depot(),
                                      {{"EMW.exe", test::sample_bytes(400000, 1), true},
                                       {"data/one.pak", test::sample_bytes(90000, 2)},
                                       {"data/two.pak", test::sample_bytes(1000, 3)}},
                                      {"client", "1.0"});
        updater_ = test::publish_files(depot(), {{"EMWUpdate.exe", "updater"}},
                                       {"updater", "0.3.1"});
        // Parsed before a test does any damage, so object_of can still name the client's objects
        // after the manifest on disk has been changed.
        const std::string bytes = test::read_text(depot() / client_.manifest_path);
        manifest_ = parse_manifest(bytes);
    }

    fs::path depot() const { return dir_ / "depot"; }

    // An empty argument means the folder depot; the web tests pass a server's base URL and get the
    // same checks over HTTP.
    VerifyReport verify(const std::string& where = {}) const {
        VerifyOptions o;
        o.depot = where.empty() ? path_to_utf8(depot()) : where;
        o.channel = "stable";
        o.key = test::test_public_key();
        return verify_depot(o);
    }

    // The object of one manifest file, by its path.
    std::string object_of(const std::string& path) const {
        // An unknown path is recorded as a failure and gives an empty string, so a mistyped name
        // does not go unnoticed.
        for (const FileEntry& file : manifest_.files) {
            if (file.path == path) return object_path(file.sha256);
        }
        ADD_FAILURE() << path;
        return {};
    }

    // Every problem names `name` first, and one of them says `text`.
    static void expect_problems_of(const VerifyReport& report, const std::string& name,
                                   const std::string& text) {
        ASSERT_FALSE(report.sound());
        bool said = false;
        for (const std::string& problem : report.problems) {
            // Searching backwards from position 0 can only match at the very start, so this tests
            // for the prefix "<name>: ".
            EXPECT_EQ(problem.rfind(name + ": ", 0), 0u) << problem;
            said = said || problem.find(text) != std::string::npos;
        }
        EXPECT_TRUE(said) << text << " in " << ::testing::PrintToString(report.problems);
    }

    static void expect_one_problem(const VerifyReport& report, const std::string& name,
                                   const std::string& text) {
        // The exact count matters: one fault must not draw further reports about things that are
        // intact or could not be checked.
        ASSERT_EQ(report.problems.size(), 1u) << ::testing::PrintToString(report.problems);
        expect_problems_of(report, name, text);
    }

    test::TempDir dir_;
    test::PublishedBuild client_;
    test::PublishedBuild updater_;
    Manifest manifest_;
};

TEST_F(VerifyTest, PublishedDepotIsSound) {
    const VerifyReport report = verify();
    EXPECT_TRUE(report.sound()) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(report.sequence, 2u);
    EXPECT_EQ(report.manifests, 2u);
    EXPECT_EQ(report.objects, 4u);
}

TEST_F(VerifyTest, FindsAFlippedByteInAnObject) {
    const std::string name = object_of("data/one.pak");
    // A flipped bit may break the stream or only change the content, and it may cause more than
    // one problem. The test therefore asks only that they all name this object and that one
    // mentions the file using it.
    test::flip_byte(depot() / name, 200);
    expect_problems_of(verify(), name, "data/one.pak");
}

TEST_F(VerifyTest, FindsAMissingObject) {
    const std::string name = object_of("data/two.pak");
    fs::remove(depot() / name);
    expect_one_problem(verify(), name, "missing");
}

TEST_F(VerifyTest, FindsAnObjectOfTheWrongContent) {
    // A sound zlib stream, but of other content, under the name.
    const std::string name = object_of("data/two.pak");
    // The copy holds 400000 bytes of content where 1000 are expected, so sizes may be reported as
    // well. The digest problem has to be among them.
    fs::copy_file(depot() / object_of("EMW.exe"), depot() / name,
                  fs::copy_options::overwrite_existing);
    expect_problems_of(verify(), name, "content has SHA-256");
}

TEST_F(VerifyTest, FindsAManifestEditedAfterPublishing) {
    std::string bytes = test::read_text(depot() / client_.manifest_path);
    // Both strings are 13 characters long, so the manifest keeps the size given in the index and
    // only its content can give it away.
    bytes.replace(bytes.find("\"root\":\"game\""), 13, "\"root\":\"gamf\"");
    test::write_text(depot() / client_.manifest_path, bytes);
    expect_one_problem(verify(), client_.manifest_path, "does not match the signed index");
}

TEST_F(VerifyTest, FindsAnIndexEditedAfterSigning) {
    std::string index = test::read_text(depot() / "channels/stable.json");
    // The space after true makes up for the shorter word: both strings are 17 characters, and the
    // index is still valid JSON.
    index.replace(index.find("\"critical\": false"), 17, "\"critical\": true ");
    test::write_text(depot() / "channels/stable.json", index);
    expect_one_problem(verify(), "channels/stable.json", "signature is invalid");
}

TEST_F(VerifyTest, FindsAnIndexSignedByAnotherKey) {
    VerifyOptions o;
    o.depot = path_to_utf8(depot());
    o.channel = "stable";
    // The depot itself is untouched. Only the reader's key differs, and the result has to be the
    // same as for an edited index.
    o.key = test::public_key_of(test::Ed25519Seed{1, 2, 3});
    expect_one_problem(verify_depot(o), "channels/stable.json", "signature is invalid");
}

// An index whose signature fails is anybody's: what it lists is not fetched or checked.
TEST_F(VerifyTest, StopsAtAFailedSignature) {
    // An object and a manifest are damaged along with the index. Neither may show up in the
    // report, and both counts stay 0, because nothing is read beyond the failed signature.
    test::flip_byte(depot() / object_of("data/one.pak"), 10);
    fs::remove(depot() / updater_.manifest_path);
    std::string index = test::read_text(depot() / "channels/stable.json");
    index.replace(index.find("\"critical\": false"), 17, "\"critical\": true ");
    test::write_text(depot() / "channels/stable.json", index);
    const VerifyReport report = verify();
    expect_one_problem(report, "channels/stable.json", "signature is invalid");
    EXPECT_EQ(report.manifests, 0u);
    EXPECT_EQ(report.objects, 0u);
}

// A web depot's server sends far more than an object's compressed size: the download stops at
// that size and the object is reported, whatever the rest would have been.
TEST_F(VerifyTest, ObjectDownloadsStopAtTheirCompressedSize) {
    test::FaultServer server;
    for (const auto& entry : fs::recursive_directory_iterator(depot())) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = entry.path().lexically_relative(depot()).generic_string();
        // Each depot file is served under its relative path, so the web depot has the same layout
        // as the folder.
        server.on("/" + relative, test::FaultServer::answer(200, test::read_text(entry.path())));
    }
    const std::string hostile = object_of("data/two.pak");
    std::uint64_t csize = 0;
    for (const FileEntry& file : manifest_.files) {
        if (file.path == "data/two.pak") csize = file.csize;
    }
    // Makes sure that the file was found and that its object has a compressed size to act as the
    // limit.
    ASSERT_GT(csize, 0u);
    // Replaces the answer registered in the loop with 8 MiB for an object whose plain content is
    // only 1000 bytes.
    server.on("/" + hostile, test::FaultServer::answer(200, std::string(8 * 1024 * 1024, 'x')));
    server.start();
    const VerifyReport report = verify(server.base_url());
    expect_one_problem(report, hostile, http::kTooLarge);
    // The refused object is counted too: objects is the number checked, not the number found
    // sound.
    EXPECT_EQ(report.objects, 4u);
}

TEST_F(VerifyTest, ReportsAMissingChannelAndMissingManifest) {
    VerifyOptions o;
    o.depot = path_to_utf8(depot());
    o.channel = "beta";
    o.key = test::test_public_key();
    // This channel was never published, so the missing index is the only problem and the stable
    // channel is not looked at.
    expect_one_problem(verify_depot(o), "channels/beta.json", "Not found in depot");

    fs::remove(depot() / updater_.manifest_path);
    // The updater's object cannot be known without its manifest, so just the manifest is reported.
    expect_one_problem(verify(), updater_.manifest_path, "Not found in depot");
}

TEST_F(VerifyTest, ReportsEveryProblemNotJustTheFirst) {
    fs::remove(depot() / object_of("data/two.pak"));
    test::flip_byte(depot() / object_of("EMW.exe"), 100);
    std::string bytes = test::read_text(depot() / updater_.manifest_path);
    // A trailing space leaves the JSON's meaning alone but changes its bytes, which is enough to
    // break the match with the signed index.
    test::write_text(depot() / updater_.manifest_path, bytes + " ");
    const VerifyReport report = verify();
    const std::string all = ::testing::PrintToString(report.problems);
    // Three faults of different kinds, spread over both packages, have to appear in one report, so
    // checking must go on after each of them.
    for (const std::string& name : {object_of("data/two.pak") + ": missing",
                                    object_of("EMW.exe") + ": ", updater_.manifest_path + ": "}) {
        EXPECT_NE(all.find(name), std::string::npos) << name << " in " << all;
    }
}

TEST_F(VerifyTest, ChecksAWebDepotThroughARealServer) {
    const test::NginxServer server(depot());
    const VerifyReport sound = verify(server.http_url());
    EXPECT_TRUE(sound.sound()) << ::testing::PrintToString(sound.problems);
    EXPECT_EQ(sound.objects, 4u);

    const std::string missing = object_of("data/two.pak");
    // The server is already running and serves this folder, so the damage shows in the next check
    // without a restart.
    fs::remove(depot() / missing);
    test::flip_byte(depot() / object_of("data/one.pak"), 50);
    const VerifyReport damaged = verify(server.http_url());
    const std::string all = ::testing::PrintToString(damaged.problems);
    // A missing object is reported by its HTTP status here, where a folder depot says "missing".
    EXPECT_NE(all.find(missing + ": HTTP 404"), std::string::npos) << all;
    EXPECT_NE(all.find(object_of("data/one.pak") + ": "), std::string::npos) << all;
}

}  // namespace
}  // namespace emw::depot_tool
