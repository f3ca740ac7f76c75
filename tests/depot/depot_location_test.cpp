// Depot locations and the two fetches, on folder depots and on web depots served on 127.0.0.1.
#include "depot/depot_location.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <ostream>

#include "depot/error.h"
#include "depot/file_util.h"
#include "support/error_text.h"
#include "support/fault_server.h"
#include "support/local_net.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {

// Readable test failures; found by argument-dependent lookup, so in the type's namespace.
void PrintTo(const FetchResult& result, std::ostream* out) {
    // The array is indexed by the status's integer value, so the names must stand in the order of
    // the enumerators. A status added to the enum needs its name here in the same position, or the
    // lookup prints the wrong word or runs past the end.
    static const char* const kNames[] = {"Ok", "Failed", "Cancelled", "RangeRefused", "TooLarge"};
    *out << kNames[static_cast<int>(result.status)] << " \"" << result.error << "\"";
}

namespace {

// Expected value for a fetch that ended without a special status. Comparing a whole FetchResult
// lets one EXPECT_EQ cover both status and text, and PrintTo above shows both when they differ.
FetchResult failed(const std::string& error) { return {FetchStatus::Failed, error}; }

using test::FaultServer;
using test::pattern_bytes;
using test::read_text;
using test::write_text;

// Sets the two time limits and leaves the resume offset, cancel flag, progress callback and byte
// limit at their defaults. It returns by value, so a test can change its own copy without
// affecting another test.
http::Options quick_options() {
    http::Options options;
    options.connect_timeout_ms = 5000;
    options.transfer_timeout_ms = 5000;
    return options;
}

// The Error text of fetch_text, or "" when it returned.
std::string fetch_error(const DepotLocation& depot, const std::string& relative_path,
                        bool* not_found, const http::Options& options = quick_options(),
                        std::uint64_t max_bytes = kMaxDocumentBytes) {
    // Only Error is caught. Any other exception type leaves the helper and fails the calling test,
    // so a fetch that throws the wrong kind of exception cannot pass as a matching message.
    try {
        fetch_text(depot, relative_path, options, not_found, max_bytes);
    } catch (const Error& error) {
        return error.what();
    }
    // A fetch that unexpectedly succeeds yields "", which differs from every message the tests
    // expect, so it still shows up as a failure.
    return {};
}

// ---- Parsing
// -------------------------------------------------------------------------------------

TEST(DepotLocation, WebValuesGetOneTrailingSlash) {
    // A missing slash is added and an existing one is not doubled. The last row shows that the
    // slash goes at the very end of the text, even after a query, and that %20 stays encoded in a
    // web value.
    const char* values[][2] = {
        {"https://host/depot", "https://host/depot/"},
        {"https://host/depot/", "https://host/depot/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"https://host/a%20b?x", "https://host/a%20b?x/"},
    };
    for (const auto& [value, base] : values) {
        const DepotLocation depot = parse_depot_location(value);
        EXPECT_FALSE(depot.local) << value;
        EXPECT_EQ(depot.base, base) << value;
        // Only folder depots fill in the folder path; for a web depot the base text is the whole
        // location.
        EXPECT_TRUE(depot.folder.empty()) << value;
    }
}

TEST(DepotLocation, FolderValuesAndFileUrls) {
    const std::string values[][2] = {
        {"HTTP://host/", "HTTP://host/"},  // the scheme test is case-sensitive
        {"depot", "depot"},
        {"./some/depot/", "./some/depot/"},
        {"/srv/depot", "/srv/depot"},
        {"file:///srv/release%20depot", "/srv/release depot"},
        {"file:///C:/Release%20Depot", "C:/Release Depot"},
        {"file://D:/x", "D:/x"},
        {"file://\\\\server\\share", "\\\\server\\share"},
        {"file:///x/%41%62", "/x/Ab"},
        {"file:///x%25y", "/x%y"},
        {"file:///x%2", "/x%2"},  // a '%' within the last two characters stays
        {"file:///x%", "/x%"},
        {"file://%4zq", std::string("\x04q")},  // reading stops at the first non-hex digit
        {"file://% 1", std::string("\x01")},    // leading blanks are accepted
        {"file://%+f", std::string("\x0f")},    // and a sign
        {"file://%-1", std::string("\xff")},    // the low 8 bits of -1
        {"file://", ""},
        {"file://localhost/srv/depot", "/srv/depot"},
        {"file://LocalHost/C:/depot", "C:/depot"},
    };
    for (const auto& [value, folder] : values) {
        const DepotLocation depot = parse_depot_location(value);
        EXPECT_TRUE(depot.local) << value;
        // Bytes that are not UTF-8 stay as they are where paths are bytes (Linux) and become
        // U+FFFD where paths are UTF-16 (Windows).
        EXPECT_EQ(depot.base, path_to_utf8(path_from_utf8(folder))) << value;
        // The expected text passes through path_from_utf8 as well, so the test holds on systems
        // that store paths differently. Base is the UTF-8 text of the same path that folder holds.
        EXPECT_EQ(depot.folder, path_from_utf8(folder)) << value;
    }
}

TEST(DepotLocation, EscapeWithoutHexDigitFailsNamingTheValueAndTheEscape) {
    // An escape fails when its two characters hold no hex digit, even if they hold blanks or a
    // sign. In "%%41" the first '%' takes "%4" as its pair, so the message names "%%4" and not the
    // valid "%41" inside it. An earlier good escape, as in "ok%41/%g0", does not change which one
    // is reported.
    const std::pair<const char*, const char*> cases[] = {
        {"file://%zz", "%zz"},       {"file:///a/%zzb", "%zz"}, {"file://%  x", "%  "},
        {"file://%-z", "%-z"},       {"file://%%41", "%%4"},    {"file:///ok%41/%g0", "%g0"},
    };
    for (const auto& [value, escape] : cases) {
        const char* const text = value;  // clang 14 lambdas cannot capture structured bindings
        EXPECT_EQ(test::error_text([text] { parse_depot_location(text); }),
                  std::string("Invalid depot location '") + value + "': '" + escape +
                      "' is not a percent escape (a '%' must be followed by two hexadecimal "
                      "digits)")
            << value;
    }
    // Outside file:// values nothing is decoded.
    EXPECT_EQ(parse_depot_location("/a/%zz").base, "/a/%zz");
}

// A file URL with a host names a folder on another computer: refused, never read as a relative
// folder that happens to start with the host's name.
TEST(DepotLocation, FileUrlWithAnotherHostIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"file://127.0.0.1/tmp/x", "127.0.0.1"},
        {"file://server/share/depot", "server"},
        {"file://localhost.example/x", "localhost.example"},
        {"file://%6cocalhost/x", "%6cocalhost"},  // the host is judged as written
    };
    for (const auto& [value, host] : cases) {
        const char* const text = value;  // clang 14 lambdas cannot capture structured bindings
        EXPECT_EQ(test::error_text([&] { parse_depot_location(text); }),
                  std::string("Invalid depot location '") + value +
                      "': the file URL names the host '" + host +
                      "'; a file depot must be on this computer (file:///path, "
                      "file://localhost/path, or the folder's path)")
            << value;
    }
}

TEST(DepotLocation, UrlsAndObjectPaths) {
    // Web URLs are plain joining of base and relative path, which works because parsing has
    // already put the slash at the end of the base.
    const DepotLocation web = parse_depot_location("https://host/depot");
    EXPECT_EQ(depot_url(web, "channels/stable.json"), "https://host/depot/channels/stable.json");
    // The space comes through unchanged, so a caller that needs an escaped URL has to pass the
    // relative path already escaped.
    EXPECT_EQ(depot_url(web, "a b"), "https://host/depot/a b") << "no escaping";

    // A folder depot names its files with the system's separators.
    const DepotLocation folder = parse_depot_location("/srv/depot");
    EXPECT_EQ(depot_url(folder, "channels/stable.json"),
              path_to_utf8(std::filesystem::path("/srv/depot") / "channels" / "stable.json"));
    // A trailing slash on the folder must not lead to a doubled separator in the joined path.
    const DepotLocation trailing = parse_depot_location("file:///srv/depot/");
    EXPECT_EQ(depot_url(trailing, "manifests/a.json"),
              path_to_utf8(std::filesystem::path("/srv/depot/") / "manifests" / "a.json"));

    // The digest has 4 + 60 = 64 characters. Its first two name the subfolder and the full digest,
    // prefix included, names the file: "ab12cc..." gives "objects/ab/ab12cc...". The fixtures
    // below store "abcd" under "objects/ab" to follow the same layout.
    const std::string digest = "ab12" + std::string(60, 'c');
    EXPECT_EQ(object_path(digest), "objects/ab/" + digest);
}

// ---- Folder depots
// -------------------------------------------------------------------------------

class FolderDepot : public ::testing::Test {
protected:
    // The location is parsed before the writes below create the depot folder, so parsing must
    // accept a folder that does not exist yet.
    FolderDepot() : depot(parse_depot_location(path_to_utf8(dir.path() / "depot"))) {
        write_text(dir / "depot" / "channels" / "stable.json", "{\"channel\":\"stable\"}");
        // The size matters to the tests below: the progress check expects 70000 and the limit
        // check uses 69999, one byte too few.
        write_text(dir / "depot" / "objects" / "ab" / "abcd", pattern_bytes(70000));
        // A folder with a document's name: the path exists but cannot be read as a file, which
        // separates "not found" from "cannot open".
        std::filesystem::create_directories(dir / "depot" / "manifests" / "folder.json");
    }
    // Must stay declared before depot. Members are initialised in declaration order, and the
    // initialiser of depot calls dir.path().
    test::TempDir dir;
    DepotLocation depot;
};

TEST_F(FolderDepot, FetchTextReadsOrReportsWhatIsMissing) {
    // Starts as true so that the check after the successful fetch proves that fetch_text writes
    // the flag instead of leaving it as it was.
    bool not_found = true;
    EXPECT_EQ(fetch_text(depot, "channels/stable.json", quick_options(), &not_found),
              "{\"channel\":\"stable\"}");
    EXPECT_FALSE(not_found) << "the flag is cleared first";

    EXPECT_EQ(fetch_error(depot, "channels/beta.json", &not_found),
              "Not found in depot: channels/beta.json");
    EXPECT_TRUE(not_found);
    // The flag is optional: with a null pointer the same error is raised and nothing is stored.
    EXPECT_EQ(fetch_error(depot, "channels/beta.json", nullptr),
              "Not found in depot: channels/beta.json");

    const auto folder = dir / "depot" / "manifests" / "folder.json";
    // This message carries the full path on disk, whereas the not-found message carries the path
    // relative to the depot.
    EXPECT_EQ(fetch_error(depot, "manifests/folder.json", &not_found),
              "Cannot open " + path_to_utf8(folder));
    EXPECT_FALSE(not_found) << "something is there, it just cannot be read";
}

TEST_F(FolderDepot, FetchTextRefusesDocumentsPastTheLimit) {
    // One byte over the limit of 100 is refused, and the same 101 bytes pass with a limit of 101,
    // so the limit is inclusive.
    write_text(dir / "depot" / "channels" / "huge.json", std::string(101, 'x'));
    EXPECT_EQ(
        fetch_error(depot, "channels/huge.json", nullptr, quick_options(), 100),
        "channels/huge.json is larger than 100 B; the update server is not trusted with more");
    EXPECT_EQ(fetch_text(depot, "channels/huge.json", quick_options(), nullptr, 101),
              std::string(101, 'x'));
}

TEST_F(FolderDepot, FetchToFileCopiesTheWholeFile) {
    const auto target = dir / "staging" / "deep" / "abcd";
    write_text(target, std::string(200000, 'o'));  // longer than the object: must be replaced
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    http::Options options = quick_options();
    options.resume_offset = 5000;  // ignored: folder copies are always whole
    // Records each report as a (done, total) pair, so the test can check both how often progress
    // is reported and with what numbers.
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return true;
    };
    // FetchResult{} is the expected value for a successful fetch in all these tests.
    EXPECT_EQ(fetch_to_file(depot, "objects/ab/abcd", target, options), FetchResult{});
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing 70000 bytes of
    // binary data.
    EXPECT_TRUE(read_text(target) == pattern_bytes(70000));
    // A folder copy reports once, when it is done, with both numbers equal to the file size. The
    // assertion stops the test here if no call came, since the next line reads calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(std::uint64_t{70000}, std::uint64_t{70000}));

    EXPECT_EQ(fetch_to_file(depot, "objects/ab/missing", dir / "m", options),
              failed("Not found in depot: objects/ab/missing"));
    // The source is found missing without an empty target being left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "m"));
}

TEST_F(FolderDepot, FetchToFileReportsCopyFailures) {
    // A plain file stands where the target's parent folder would have to be, so the copy cannot
    // succeed. Unlike fetch_text, fetch_to_file hands this back as a result and does not throw.
    write_text(dir / "blocker", "a file where a folder should be");
    const FetchResult copy =
        fetch_to_file(depot, "objects/ab/abcd", dir / "blocker" / "abcd", quick_options());
    // Both paths, and the reason in plain words.
    EXPECT_EQ(copy.status, FetchStatus::Failed);
    EXPECT_EQ(copy.error, "Cannot copy " + path_to_utf8(dir / "depot" / "objects" / "ab" / "abcd") +
                              " to " + path_to_utf8(dir / "blocker" / "abcd") +
                              ": a file is in the way of a folder");

    // The flag is set before the call, so the outcome does not depend on how fast the copy runs.
    std::atomic<bool> cancel{true};
    http::Options options = quick_options();
    options.cancel = &cancel;
    EXPECT_EQ(fetch_to_file(depot, "objects/ab/abcd", dir / "c", options).status,
              FetchStatus::Cancelled);

    // Fresh options drop the pointer to the set cancel flag; otherwise the fetch would end as
    // Cancelled before the size limit could be tested.
    options = quick_options();
    options.max_bytes = 69999;
    EXPECT_EQ(fetch_to_file(depot, "objects/ab/abcd", dir / "c", options),
              (FetchResult{FetchStatus::TooLarge, http::kTooLarge}));
    // Both the cancelled and the oversized fetch aimed at this name, so one check covers both.
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

// ---- Web depots
// ----------------------------------------------------------------------------------

TEST(WebDepot, FetchTextTurnsAnswersIntoErrors) {
    // Paths without a route are answered with 404, which the cases for channels/none.json rely on.
    FaultServer server;
    server.on("/depot/channels/stable.json", FaultServer::answer(200, "{\"seq\":1}"))
        .on("/depot/channels/broken.json", FaultServer::answer(500, "oops"))
        .on("/depot/channels/forbidden.json", FaultServer::answer(403, ""))
        .on("/depot/channels/big.json", FaultServer::answer(200, std::string(2048, 'x')));
    server.start();
    const DepotLocation depot = parse_depot_location(server.url("/depot"));

    bool not_found = true;
    EXPECT_EQ(fetch_text(depot, "channels/stable.json", quick_options(), &not_found),
              "{\"seq\":1}");
    EXPECT_FALSE(not_found);

    struct Case {
        std::string path;
        std::string error;
        bool not_found;
    };
    const Case cases[] = {
        {"channels/none.json", "The update server answered HTTP 404 for channels/none.json", true},
        {"channels/broken.json", "The update server answered HTTP 500 for channels/broken.json",
         false},
        {"channels/forbidden.json",
         "The update server answered HTTP 403 for channels/forbidden.json", false},
    };
    // One flag is reused across the cases on purpose: the 404 case sets it, so the 500 case that
    // follows also proves it is cleared. Only 404 means the document is missing; 403 and 500 leave
    // that open.
    for (const Case& c : cases) {
        EXPECT_EQ(fetch_error(depot, c.path, &not_found), c.error);
        EXPECT_EQ(not_found, c.not_found) << c.path;
    }

    EXPECT_EQ(fetch_error(depot, "channels/big.json", &not_found, quick_options(), 100),
              "channels/big.json is larger than 100 B; the update server is not trusted with more");
    // There are two limits, the one in the options and the max_bytes argument, and the smaller
    // wins: with 100 and 4096 the 2048-byte document is refused, and the message names 100 B.
    http::Options tighter = quick_options();
    tighter.max_bytes = 100;
    EXPECT_EQ(fetch_error(depot, "channels/big.json", &not_found, tighter, 4096),
              "channels/big.json is larger than 100 B; the update server is not trusted with more");
    EXPECT_EQ(fetch_text(depot, "channels/big.json", quick_options(), nullptr, 2048).size(), 2048u);
    // The server's 404 page is larger than the limit: the document is still reported missing.
    EXPECT_EQ(fetch_error(depot, "channels/none.json", &not_found, quick_options(), 4),
              "The update server answered HTTP 404 for channels/none.json");
    EXPECT_TRUE(not_found);
}

TEST(WebDepot, FetchTextWithoutAnAnswer) {
    FaultServer server;
    // The route would answer 200, so the cancel flag is the only reason for the fetch to fail.
    server.on("/d/doc", FaultServer::answer(200, "text"));
    server.start();
    std::atomic<bool> cancel{true};
    http::Options cancelled = quick_options();
    cancelled.cancel = &cancel;
    // Without an answer nothing is known about the document, so the flag must end up false
    // although it starts as true.
    bool not_found = true;
    EXPECT_EQ(fetch_error(parse_depot_location(server.url("/d")), "doc", &not_found, cancelled),
              "Cannot reach the update server: cancelled");
    EXPECT_FALSE(not_found);

    // Nothing listens on this port, so the connection itself fails. That gives the "Cannot reach"
    // wording, as opposed to "answered HTTP ..." for a server that replied.
    const DepotLocation refused = parse_depot_location(
        "http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/depot");
    EXPECT_EQ(fetch_error(refused, "channels/stable.json", &not_found),
              "Cannot reach the update server: could not connect to the server");
    EXPECT_FALSE(not_found);
}

TEST(WebDepot, FetchToFileResultTexts) {
    const std::string object = pattern_bytes(9000);
    FaultServer server;
    server.on("/objects/ok", FaultServer::answer(200, object))
        .on("/objects/refused", FaultServer::answer(416, ""))
        .on("/objects/error", FaultServer::answer(503, "busy"));
    server.start();
    // The depot is the server's root here, so the routes above have no depot prefix.
    const DepotLocation depot = parse_depot_location(server.base_url());
    test::TempDir dir;

    EXPECT_EQ(fetch_to_file(depot, "objects/ok", dir / "ok", quick_options()), FetchResult{});
    EXPECT_TRUE(read_text(dir / "ok") == object);

    // A 416 answer has its own status, RangeRefused, so a caller can tell a refused resume offset
    // from an ordinary failure. The other HTTP errors below, 404 included, come back as Failed.
    http::Options resume = quick_options();
    resume.resume_offset = 100;
    EXPECT_EQ(fetch_to_file(depot, "objects/refused", dir / "r", resume),
              (FetchResult{FetchStatus::RangeRefused, "HTTP 416 for objects/refused"}));
    EXPECT_EQ(fetch_to_file(depot, "objects/error", dir / "e", quick_options()),
              failed("HTTP 503 for objects/error"));
    EXPECT_EQ(fetch_to_file(depot, "objects/none", dir / "n", quick_options()),
              failed("HTTP 404 for objects/none"));

    std::atomic<bool> cancel{true};
    http::Options cancelled = quick_options();
    cancelled.cancel = &cancel;
    EXPECT_EQ(fetch_to_file(depot, "objects/ok", dir / "c", cancelled),
              (FetchResult{FetchStatus::Cancelled, "cancelled"}));

    // The object has 9000 bytes, well past this limit of 100.
    http::Options limited = quick_options();
    limited.max_bytes = 100;
    EXPECT_EQ(fetch_to_file(depot, "objects/ok", dir / "l", limited),
              (FetchResult{FetchStatus::TooLarge, http::kTooLarge}));

    const DepotLocation refused =
        parse_depot_location("http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/");
    EXPECT_EQ(fetch_to_file(refused, "objects/ok", dir / "x", quick_options()),
              failed("could not connect to the server"));
    // Each failing fetch had a target name of its own, so this loop shows which one left a file.
    // For "e" it also proves that the body of the error answer is not saved as the object.
    for (const char* name : {"r", "e", "n", "c", "l", "x"}) {
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
}

TEST(WebDepot, NginxDepotOverHttpsWithResume) {
    test::TempDir root;
    // 3145733 bytes; the extra 5 keep the size from being a round multiple of a buffer size.
    const std::string object = pattern_bytes(3 * 1024 * 1024 + 5);
    write_text(root / "depot" / "objects" / "ab" / "abcd", object);
    write_text(root / "depot" / "channels" / "stable.json", "{}");
    test::NginxServer nginx(root.path());
    test::TrustTestCa trust;
    // The server's root folder holds "depot" as a subfolder, so the depot is one level down in the
    // URL.
    const DepotLocation depot = parse_depot_location(nginx.https_url() + "depot");
    test::TempDir dir;

    bool not_found = false;
    EXPECT_EQ(fetch_text(depot, "channels/stable.json", quick_options(), &not_found), "{}");
    EXPECT_EQ(fetch_error(depot, "channels/beta.json", &not_found),
              "The update server answered HTTP 404 for channels/beta.json");
    EXPECT_TRUE(not_found);

    // The first 1000000 bytes are already in place, as after a broken download. The fetch has to
    // add the remaining 2145733 at the right spot, and comparing the whole file would show a gap,
    // an overlap or a restart that appended.
    write_text(dir / "abcd", object.substr(0, 1000000));
    http::Options resume = quick_options();
    resume.resume_offset = 1000000;
    EXPECT_EQ(fetch_to_file(depot, "objects/ab/abcd", dir / "abcd", resume), FetchResult{});
    EXPECT_TRUE(read_text(dir / "abcd") == object);

    // The offset lies past the end of the object, a range that cannot be satisfied. The refusal
    // must leave the complete file from the previous step as it is, which the last check confirms.
    resume.resume_offset = object.size() + 1;
    EXPECT_EQ(fetch_to_file(depot, "objects/ab/abcd", dir / "abcd", resume).status,
              FetchStatus::RangeRefused);
    EXPECT_TRUE(read_text(dir / "abcd") == object);
}

}  // namespace
}  // namespace emw
