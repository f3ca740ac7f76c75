/*
 * Pins down the manifest format from its smallest rules up to its link with the channel index.
 * Path, name, version and digest rules come first, then the reader that applies them in a fixed
 * order, the writer whose output the reader must accept, and last the binding of manifest bytes to
 * an index entry. Most reader tests take one valid document, change it and compare the exact
 * message, so wording and order of checks are both part of what is tested. Where two rules are
 * broken at once, the expected message shows which is checked first.
 */
#include "depot/manifest.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "depot/channel_index.h"
#include "depot/error.h"
#include "depot/sha256.h"

namespace emw {
namespace {

using Json = nlohmann::json;

// These have the form of a SHA-256 digest but belong to no content. Two different ones let a test
// notice digests swapped between entries.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

using test::error_text;

// The parsed manifest is dropped here; only the failure message matters to the callers.
std::string parse_error(const std::string& text) {
    return error_text([&] { parse_manifest(text); });
}

// Leaves out the optional "csize" and "exec", so entries made here also show their defaults. The
// fixed size of 10 is what the total size checks count on.
Json file_json(const std::string& path, const std::string& hash = kHashA) {
    return Json{{"path", path}, {"size", 10}, {"sha256", hash}};
}

// The tests below reach into this by position: entry 0 is EMW.exe with the first digest, entry 1
// is data/a.pak with the second. Optional members are left out and added where a test needs them.
Json valid_manifest() {
    return Json{{"schema", 1},
                {"package", "client"},
                {"platform", "windows-x64"},
                {"version", "1.2.0"},
                {"root", "game"},
                {"files", Json::array({file_json("EMW.exe"), file_json("data/a.pak", kHashB)})}};
}

// --- Path rule ----------------------------------------------------------------------------------

TEST(PathRule, UnsafePathsGiveTheirReasons) {
    struct Case {
        // A std::string and not a C string, because one case holds a NUL in the middle and another
        // is 513 characters long.
        std::string path;
        const char* reason;
    };
    // Paths that break two rules fix the order of the checks. "a\tb/../c" is reported for its
    // control character, so the scan over the bytes comes before the look at segments. "name /x"
    // fails for the space that ends a segment, while in "CON .txt" the space ends just the stem
    // and the device name is the reason given.
    const Case cases[] = {
        {"", "empty path"},
        {std::string(513, 'a'), "path too long"},
        {"/etc/passwd", "absolute path"},
        {"game/", "trailing slash"},
        {"a\\b/", "trailing slash"},  // the end checks come before the byte scan
        {"a\\b", "backslash"},
        {"C:/x", "':' (drive letter or stream)"},
        {"file.txt:stream", "':' (drive letter or stream)"},
        {"a\tb", "control character"},
        {"a\tb/../c", "control character"},
        {std::string("a\0b", 3), "control character"},
        {"a\x7f", "control character"},
        {"what?", "reserved character"},
        {"a\"b", "reserved character"},
        {"a*b", "reserved character"},
        {"a<b", "reserved character"},
        {"a>b", "reserved character"},
        {"a|b", "reserved character"},
        {"a//b", "empty path segment"},
        {"../x", "'.' or '..' segment"},
        {"a/./b", "'.' or '..' segment"},
        {"a/..", "'.' or '..' segment"},
        {"name /x", "segment ends with '.' or space"},
        {"dir./x", "segment ends with '.' or space"},
        {"NUL.txt", "reserved device name"},
        {"data/Com1", "reserved device name"},
        {"lpt9.tar.gz", "reserved device name"},
        {"con", "reserved device name"},
        {"AUX", "reserved device name"},
        {"prn.x", "reserved device name"},
        // Windows ignores the spaces at the end of a stem, counts superscript digits, and has
        // two more console devices.
        {"CON .txt", "reserved device name"},
        {"data/nul   .log", "reserved device name"},
        {"COM\u00b9.txt", "reserved device name"},
        {"lpt\u00b2", "reserved device name"},
        {"a/Lpt\u00b3.x/b", "reserved device name"},
        {"CONIN$", "reserved device name"},
        {"conout$.log", "reserved device name"},
    };
    for (const Case& c : cases) {
        // The marker text shows that the call really wrote a reason and did not leave the old one
        // in place.
        std::string reason = "(unchanged)";
        EXPECT_FALSE(check_rel_path(c.path, &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        // The reason is optional; the verdict must be the same when the caller does not ask for
        // it.
        EXPECT_FALSE(check_rel_path(c.path)) << "without a reason: " << c.path;
    }
}

TEST(PathRule, SafePathsPass) {
    std::string long_path;
    while (long_path.size() < 512) long_path += "abcdefgh/";
    // The loop adds nine characters at a time and stops at 57 * 9 = 513. Cutting to 512 removes
    // the final slash, which leaves a path of exactly the longest permitted length that ends in
    // "h".
    long_path.resize(512);
    ASSERT_NE(long_path.back(), '/');
    // Many of these are near misses of the device names: a digit after "con", the digit 0 after
    // "com" or "lpt", a leading space, a superscript four, two superscript digits, and "conin"
    // without its dollar sign. A rule that matched by prefix would refuse them.
    const std::string cases[] = {
        long_path, "con1", "console", "com0", "lpt0/x", "game/EMW.exe", "Grüße/日本語.txt",
        ".config", "a/.hidden/b", "a b/c d", "name.with.dots", "x..y", "comma,semicolon;[]{}#!",
        " con.txt", "com\u2074.txt", "com\u00b9\u00b9", "conin", "conin$x", "lpt\u00b9 x",
        // Where the install root is not the package folder, the state folder's name is a name.
        ".emwupdate/x",
    };
    for (const std::string& path : cases) {
        std::string reason = "(unchanged)";
        EXPECT_TRUE(check_rel_path(path, &reason)) << path << ": " << reason;
        // A path that passes must leave the caller's text untouched.
        EXPECT_EQ(reason, "(unchanged)");
    }
}

// --- Value rules --------------------------------------------------------------------------------

TEST(ValueRules, PackageNames) {
    // After "mod-" a name takes 3 to 48 characters. The long one here has 36 + 12 = 48 of them,
    // and the list of bad names repeats it with one more. The shortest pair is "mod-abc" against
    // "mod-ab".
    for (const char* good : {"updater", "client", "devkit", "mod-abc", "mod-a_b-9",
                             "mod-abcdefghijklmnopqrstuvwxyz0123456789abcdefghijkl"}) {
        EXPECT_TRUE(is_valid_package_name(good)) << good;
    }
    // Without the "mod-" prefix just the fixed names count, so "game" fails although its letters
    // are fine, and a trailing space is not trimmed away.
    for (const char* bad : {"", "Client", "game", "mod-", "mod-ab", "mod-ABC", "mod-a.b", "mods-abc",
                            "mod-abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklm", "client "}) {
        EXPECT_FALSE(is_valid_package_name(bad)) << bad;
    }
}

TEST(ValueRules, Versions) {
    // A version has 1 to 64 characters. Three dots pass, while "." and ".." are refused below:
    // those two have a special meaning as path segments.
    for (const std::string& good : {std::string("1"), std::string("1.2.3"), std::string("1.0.0-beta+7"),
                                   std::string("A_b"), std::string("..."), std::string(64, '9')}) {
        EXPECT_TRUE(is_valid_version(good)) << good;
    }
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string(65, '1'),
                                  std::string("1 2"), std::string("1/2"), std::string("v1,2")}) {
        EXPECT_FALSE(is_valid_version(bad)) << bad;
    }
}

TEST(ValueRules, DigestsAndChannelNames) {
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'f')));
    EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // Digests must be in lower case, so upper-case hex of the right length is refused and not
    // converted.
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'F')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));

    for (const std::string& good : {std::string("stable"), std::string("beta-2"), std::string(32, 'x')}) {
        EXPECT_TRUE(is_valid_channel_name(good)) << good;
    }
    // Channel names are stricter than package names: the underscore that a mod name may contain is
    // refused here. The length limit is 32, with 33 just outside.
    for (const std::string& bad : {std::string(), std::string("Stable"), std::string(33, 'x'),
                                  std::string("a_b"), std::string("a.b"), std::string("a/b")}) {
        EXPECT_FALSE(is_valid_channel_name(bad)) << bad;
    }
}

// --- Reader -------------------------------------------------------------------------------------

TEST(ManifestReader, ReadsAValidManifest) {
    Json doc = valid_manifest();
    doc["build"] = "b42";
    doc["createdAt"] = "2026-01-31T18:05:09Z";
    // A member the reader does not know is ignored, whatever its value.
    doc["unknown"] = {1, 2, 3};
    doc["files"][0]["csize"] = 7;
    doc["files"][0]["exec"] = true;
    const Manifest m = parse_manifest(doc.dump());
    EXPECT_EQ(m.schema, 1);
    EXPECT_EQ(m.package, "client");
    EXPECT_EQ(m.platform, "windows-x64");
    EXPECT_EQ(m.version, "1.2.0");
    EXPECT_EQ(m.build, "b42");
    EXPECT_EQ(m.root, "game");
    EXPECT_EQ(m.createdAt, "2026-01-31T18:05:09Z");
    ASSERT_EQ(m.files.size(), 2u);
    // The values stand in the order path, size, digest, csize, exec. The second entry states
    // neither of the last two and gets 0 and false.
    EXPECT_EQ(m.files[0], (FileEntry{"EMW.exe", 10, kHashA, 7, true}));
    EXPECT_EQ(m.files[1], (FileEntry{"data/a.pak", 10, kHashB, 0, false}));
    // The total adds up "size", 10 + 10. The csize of 7 in the first entry plays no part in it.
    EXPECT_EQ(m.total_size(), 20u);
}

// Each case breaks one rule of a valid manifest; the table runs in the reader's order.
TEST(ManifestReader, MessagesForEachRule) {
    struct Case {
        const char* name;
        // Edits a fresh valid document in place, before it is turned into text and parsed.
        std::function<void(Json&)> change;
        std::string message;
    };
    // Messages about a member of a file entry begin with "manifest file:", while rule failures
    // begin with "manifest:" and quote the value. A boolean schema converts to a number, so false
    // is reported as schema 0, but a boolean size is a type error. The file and folder conflicts
    // appear in both orders, because the message must name the deeper path whichever entry comes
    // first. Paths are compared by Unicode case folding, beyond ASCII letters.
    const Case cases[] = {
        {"schema missing", [](Json& d) { d.erase("schema"); }, "manifest: missing \"schema\""},
        {"schema text", [](Json& d) { d["schema"] = "1"; }, "manifest: \"schema\" has the wrong type"},
        {"schema null", [](Json& d) { d["schema"] = nullptr; }, "manifest: \"schema\" has the wrong type"},
        {"schema 2", [](Json& d) { d["schema"] = 2; }, "manifest: unsupported schema 2"},
        {"schema false", [](Json& d) { d["schema"] = false; }, "manifest: unsupported schema 0"},
        {"schema -3", [](Json& d) { d["schema"] = -3; }, "manifest: unsupported schema -3"},
        {"package missing", [](Json& d) { d.erase("package"); }, "manifest: missing \"package\""},
        {"platform number", [](Json& d) { d["platform"] = 64; }, "manifest: \"platform\" has the wrong type"},
        {"version missing", [](Json& d) { d.erase("version"); }, "manifest: missing \"version\""},
        {"root missing", [](Json& d) { d.erase("root"); }, "manifest: missing \"root\""},
        {"root read before package rule",
         [](Json& d) {
             // The package name is bad as well, yet the type of "root" is reported: the top-level
             // strings are read before their contents are judged.
             d["package"] = "bad";
             d["root"] = 1;
         },
         "manifest: \"root\" has the wrong type"},
        {"package rule", [](Json& d) { d["package"] = "Client"; }, "manifest: bad package name 'Client'"},
        {"version rule", [](Json& d) { d["version"] = "1 0"; }, "manifest: bad version '1 0'"},
        {"package before version",
         [](Json& d) {
             // Both values break their rules, and the package is judged first.
             d["package"] = "x";
             d["version"] = "";
         },
         "manifest: bad package name 'x'"},
        {"root ./game", [](Json& d) { d["root"] = "./game"; }, "manifest: unsafe root './game'"},
        {"root absolute", [](Json& d) { d["root"] = "/opt"; }, "manifest: unsafe root '/opt'"},
        {"files missing", [](Json& d) { d.erase("files"); }, "manifest: missing \"files\""},
        {"files object", [](Json& d) { d["files"] = Json::object(); }, "manifest: missing \"files\""},
        {"entry not object", [](Json& d) { d["files"][1] = "EMW.exe"; }, "manifest: file entry is not an object"},
        {"path missing", [](Json& d) { d["files"][0].erase("path"); }, "manifest file: missing \"path\""},
        {"size text", [](Json& d) { d["files"][0]["size"] = "10"; }, "manifest file: \"size\" has the wrong type"},
        {"size boolean", [](Json& d) { d["files"][0]["size"] = true; }, "manifest file: \"size\" has the wrong type"},
        {"size missing", [](Json& d) { d["files"][0].erase("size"); }, "manifest file: missing \"size\""},
        {"sha256 missing", [](Json& d) { d["files"][0].erase("sha256"); }, "manifest file: missing \"sha256\""},
        {"sha256 read before path rule",
         [](Json& d) {
             // The path is unsafe too, but an entry's members are read before its path is checked,
             // so the missing digest is reported.
             d["files"][0]["path"] = "../x";
             d["files"][0].erase("sha256");
         },
         "manifest file: missing \"sha256\""},
        {"unsafe path", [](Json& d) { d["files"][0]["path"] = "../evil.dll"; },
         "manifest: unsafe path '../evil.dll': '.' or '..' segment"},
        {"upper-case digest", [](Json& d) { d["files"][1]["sha256"] = std::string(64, 'B'); },
         "manifest: bad sha256 for 'data/a.pak'"},
        {"duplicate", [](Json& d) { d["files"].push_back(file_json("Data/A.PAK")); },
         "manifest: duplicate path (case-insensitive) 'Data/A.PAK'"},
        {"below another file, file first",
         [](Json& d) { d["files"] = Json::array({file_json("bin"), file_json("bin/x.dll")}); },
         "manifest: 'bin/x.dll' is below another file"},
        {"below another file, folder first",
         [](Json& d) { d["files"] = Json::array({file_json("Bin/x.dll"), file_json("bin")}); },
         "manifest: 'Bin/x.dll' is below another file"},
        {"below, deeper",
         [](Json& d) { d["files"] = Json::array({file_json("a/b/c/d"), file_json("a/B")}); },
         "manifest: 'a/b/c/d' is below another file"},
        {"state folder under root .",
         [](Json& d) {
             // With the root "." the package folder is the install root itself, so the state
             // folder's name becomes off limits. check_rel_path alone accepts that name, so this
             // rule belongs to the manifest reader.
             d["root"] = ".";
             d["files"][1]["path"] = ".EMWUpdate/state.json";
         },
         "manifest: unsafe path '.EMWUpdate/state.json': inside the install's state folder"},
        {"state folder itself under root .",
         [](Json& d) {
             // The folder's own name is refused as a file, not just paths below it.
             d["root"] = ".";
             d["files"][0]["path"] = ".emwupdate";
         },
         "manifest: unsafe path '.emwupdate': inside the install's state folder"},
        {"state folder as root", [](Json& d) { d["root"] = ".emwupdate"; },
         "manifest: unsafe root '.emwupdate'"},
        {"state folder at the start of a deeper root", [](Json& d) { d["root"] = ".EmwUpdate/staging"; },
         "manifest: unsafe root '.EmwUpdate/staging'"},
        {"Unicode case pair", [](Json& d) { d["files"] = Json::array({file_json("\u00c4.txt"), file_json("\u00e4.txt")}); },
         "manifest: duplicate path (case-insensitive) '\u00e4.txt'"},
        {"Kelvin sign folds to k",
         [](Json& d) { d["files"] = Json::array({file_json("data/k.pak"), file_json("DATA/\u212a.pak")}); },
         "manifest: duplicate path (case-insensitive) 'DATA/\u212a.pak'"},
        {"final sigma folds like sigma",
         [](Json& d) { d["files"] = Json::array({file_json("\u03a3\u0391\u03a3"), file_json("\u03c3\u03b1\u03c2")}); },
         "manifest: duplicate path (case-insensitive) '\u03c3\u03b1\u03c2'"},
        {"Unicode below another file",
         [](Json& d) { d["files"] = Json::array({file_json("\u00c9t\u00e9"), file_json("\u00e9T\u00c9/x")}); },
         "manifest: '\u00e9T\u00c9/x' is below another file"},
        {"earlier file fails first",
         [](Json& d) {
             // Entries are finished one after the other, so the bad path of the first is reported
             // before the bad digest of the second.
             d["files"][0]["path"] = "a:b";
             d["files"][1]["sha256"] = "x";
         },
         "manifest: unsafe path 'a:b': ':' (drive letter or stream)"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one change cannot hide or cause the message of the
        // next.
        Json doc = valid_manifest();
        c.change(doc);
        EXPECT_EQ(parse_error(doc.dump()), c.message) << c.name;
    }
}

TEST(ManifestReader, OptionalMembersOfTheWrongTypeTakeTheirDefaults) {
    Json doc = valid_manifest();
    doc["build"] = 5;
    doc["createdAt"] = nullptr;
    // Only a JSON boolean counts for "exec": neither this text nor the number 1 in the second
    // entry makes the file executable. The same values in a required member would be an error, as
    // the table above shows for "size".
    doc["files"][0]["exec"] = "true";
    doc["files"][0]["csize"] = "12";
    doc["files"][1]["exec"] = 1;
    doc["files"][1]["csize"] = false;
    const Manifest m = parse_manifest(doc.dump());
    EXPECT_EQ(m.build, "");
    EXPECT_EQ(m.createdAt, "");
    EXPECT_FALSE(m.files[0].exec);
    EXPECT_EQ(m.files[0].csize, 0u);
    EXPECT_FALSE(m.files[1].exec);
    EXPECT_EQ(m.files[1].csize, 0u);
}

TEST(ManifestReader, NumberConversions) {
    struct Case {
        // Kept as text so that the number reaches the parser exactly as spelled here.
        const char* size;
        std::uint64_t expected;
    };
    // Fractions are cut towards zero and the result wraps modulo 2^64. So -2.5 becomes -2 and then
    // 2^64 - 2, which is UINT64_MAX - 1. A number without a fraction can still be read as floating
    // point: 1e3 is one, and so is 2^64, which is too large for an integer.
    const Case cases[] = {
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"12.9", 12},
        {"1e3", 1000},
        {"-1", UINT64_MAX},
        {"-2.5", UINT64_MAX - 1},
        {"18446744073709551616", 0},  // 2^64 wraps
        {"3.0e19", 11553255926290448384ull},  // 3e19 - 2^64
    };
    for (const Case& c : cases) {
        const std::string text =
            R"({"schema":1,"package":"client","platform":"p","version":"1","root":".","files":[{"path":"f","size":)" +
            std::string(c.size) + R"(,"sha256":")" + kHashA + R"(","csize":)" + c.size + "}]}";
        const Manifest m = parse_manifest(text);
        // The required "size" and the optional "csize" must convert alike, so one number is put
        // into both.
        EXPECT_EQ(m.files[0].size, c.expected) << c.size;
        EXPECT_EQ(m.files[0].csize, c.expected) << c.size;
    }
    // The schema keeps the low 32 bits of an integer and drops a fraction.
    for (const char* schema : {"1.75", "4294967297", "true"}) {
        // 4294967297 is 2^32 + 1, so its low 32 bits are 1. 1.75 loses its fraction and true
        // counts as 1, which makes all three schema 1.
        const std::string text = R"({"schema":)" + std::string(schema) +
                                 R"(,"package":"client","platform":"p","version":"1","root":".","files":[]})";
        EXPECT_EQ(parse_manifest(text).schema, 1) << schema;
    }
}

TEST(ManifestReader, AcceptedEdgeShapes) {
    Json doc = valid_manifest();
    doc["root"] = ".";
    // "bin2" begins with the text "bin" but is not a folder above "bin/x". A comparison by plain
    // prefix would report a conflict here.
    doc["files"] = Json::array({file_json("bin2"), file_json("bin/x"), file_json("Grüße/ü.txt")});
    const Manifest m = parse_manifest(doc.dump());
    EXPECT_EQ(m.root, ".");
    EXPECT_EQ(m.files.size(), 3u);

    // An empty list is valid, unlike a missing "files" or one that is an object.
    doc["files"] = Json::array();
    EXPECT_TRUE(parse_manifest(doc.dump()).files.empty());
}

TEST(ManifestReader, HostileInput) {
    const std::string prefix = "manifest is not valid JSON: ";
    EXPECT_EQ(parse_error(""),
              prefix + "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                       "error while parsing value - unexpected end of input; expected '[', '{', or a "
                       "literal");
    // The length of 8 covers the NUL and the seven letters after it. The NUL directly follows the
    // document, so its offset equals the document's size.
    EXPECT_EQ(parse_error(valid_manifest().dump() + std::string("\0garbage", 8)),
              prefix + "unexpected NUL byte at offset " + std::to_string(valid_manifest().dump().size()));
    // Over four million brackets that are never closed: the depth is reported at bracket 513, long
    // before the missing ends could matter.
    EXPECT_EQ(parse_error(std::string(1 << 22, '[')), prefix + "nesting deeper than 512 levels");
    // This text is well formed, so depth alone is the reason it fails.
    EXPECT_EQ(parse_error(std::string(100000, '[') + std::string(100000, ']')),
              prefix + "nesting deeper than 512 levels");
    // The object is level 1, so the limit is passed at the 512th bracket.
    EXPECT_EQ(parse_error(R"({"a":)" + std::string(600, '[')), prefix + "nesting deeper than 512 levels");

    // These fail in the JSON stage for different reasons, among them a comment, a trailing comma,
    // a broken UTF-8 sequence, a number too large for a double and 20 MiB of blanks. Just the
    // prefix is compared, as the rest is the library's description.
    for (const std::string& text :
         {std::string("\x00\x01\x02\xff", 4), std::string("{\"schema\":1} trailing"),
          std::string("{\"schema\": 1, /* comment */ }"), std::string("\0{}", 3),
          std::string("{\"package\":\"\xc3\x28\"}"), std::string("{\"a\":1e400}"),
          std::string(20 << 20, ' '), std::string("{\"schema\":1,}")}) {
        const std::string message = parse_error(text);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the prefix.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    }

    // Valid JSON of the wrong kind passes the JSON stage, so the message comes without the JSON
    // prefix.
    EXPECT_EQ(parse_error("[]"), "manifest: not an object");
    EXPECT_EQ(parse_error("\"text\""), "manifest: not an object");
    EXPECT_EQ(parse_error("null"), "manifest: not an object");
}

TEST(ManifestReader, NestingWithinTheLimitInIgnoredMembersIsAccepted) {
    Json doc = valid_manifest();
    std::string text = doc.dump();
    // Position 1 is just behind the opening brace. The object and the 500 arrays make 501 levels,
    // within the limit of 512.
    text.insert(1, R"("extra":)" + std::string(500, '[') + std::string(500, ']') + ",");
    EXPECT_EQ(parse_manifest(text).files.size(), 2u);
}

TEST(ManifestReader, LargeManifest) {
    Json doc = valid_manifest();
    doc["files"] = Json::array();
    for (int i = 0; i < 50000; ++i) {
        // The running number makes the paths unique, while the remainder spreads them over 100
        // folders of 500 files that the conflict checks have to sort out.
        doc["files"].push_back(file_json("dir" + std::to_string(i % 100) + "/file" + std::to_string(i)));
    }
    const Manifest m = parse_manifest(doc.dump());
    EXPECT_EQ(m.files.size(), 50000u);
    EXPECT_EQ(m.total_size(), 500000u);
}

// --- Writer -------------------------------------------------------------------------------------

TEST(ManifestWriter, CompactAscendingMembersExecOnlyWhenTrue) {
    // The schema is not set, and the expected text has 1, so that is its default. Empty "build"
    // and "createdAt" and a csize of 0 are written out too; "exec" is the one member left out.
    Manifest m;
    m.package = "updater";
    m.platform = "windows-x64";
    m.version = "0.3.1";
    m.root = ".";
    m.files = {{"EMWUpdate.exe", 5, kHashA, 3, true}, {"readme.txt", 1, kHashB, 0, false}};
    EXPECT_EQ(manifest_to_json(m),
              R"({"build":"","createdAt":"","files":[{"csize":3,"exec":true,"path":"EMWUpdate.exe",)"
              R"("sha256":")" + kHashA + R"(","size":5},{"csize":0,"path":"readme.txt","sha256":")" +
                  kHashB + R"(","size":1}],"package":"updater","platform":"windows-x64","root":".",)"
                           R"("schema":1,"version":"0.3.1"})");
}

TEST(ManifestWriter, RoundTripGivesAnEqualManifest) {
    Manifest m;
    m.package = "mod-some_mod";
    m.platform = "windows-x64";
    m.version = "2.0.0+b7";
    m.build = "nightly \"quoted\" ünïcode";
    m.root = "mods/some";
    m.createdAt = "2026-01-31T18:05:09Z";
    // The largest 64-bit size must survive exactly, which it would not if it passed through a
    // double. The second file has a size of 0 and is executable, so zero and true are covered as
    // well.
    m.files = {{"a/b/c.bin", UINT64_MAX, kHashA, 1ull << 40, false},
               {"日本語.txt", 0, kHashB, 0, true}};
    const std::string text = manifest_to_json(m);
    EXPECT_EQ(parse_manifest(text), m);
    EXPECT_NE(text.find("日本語"), std::string::npos) << "non-ASCII text is written unescaped";
}

TEST(ManifestWriter, InvalidUtf8IsAnErrorNotACorruptDocument) {
    Manifest m;
    m.package = "client";
    m.platform = "p";
    m.version = "1";
    m.root = ".";
    // The byte 0xff does not occur in valid UTF-8, so the path cannot be written as JSON text.
    m.files = {{"bad\xff.txt", 1, kHashA, 0, false}};
    EXPECT_EQ(error_text([&] { manifest_to_json(m); }),
              "manifest: text that is not valid UTF-8 cannot be written");
}

// --- Binding ------------------------------------------------------------------------------------

struct Binding : ::testing::Test {
    // Must stay above the entry: members are initialised in the order of declaration, and the
    // entry takes its digest and size from these bytes. The test framework builds a new fixture
    // for each test, so changes to the entry do not carry over.
    std::string bytes = valid_manifest().dump();
    IndexEntry entry{"1.2.0", "", "manifests/client/1.2.0/windows-x64.json", sha256_hex(bytes),
                     bytes.size(), false};

    // The default arguments describe the valid manifest, so a test names only what it wants to
    // differ.
    std::string bind_error(const std::string& data, const std::string& package = "client",
                           const std::string& platform = "windows-x64") {
        return error_text([&] { bind_manifest(data, entry, package, platform); });
    }
};

TEST_F(Binding, MatchingBytesBind) {
    EXPECT_EQ(bind_manifest(bytes, entry, "client", "windows-x64"), parse_manifest(bytes));
    entry.size = 0;  // not stated: no size check
    EXPECT_EQ(bind_manifest(bytes, entry, "client", "windows-x64").version, "1.2.0");
}

TEST_F(Binding, DigestMismatch) {
    // The added space leaves the JSON value unchanged, but the digest covers the bytes. The size
    // is wrong as well, so the message also shows that the digest is checked first.
    EXPECT_EQ(bind_error(bytes + " "), "The manifest of client 1.2.0 does not match the signed index.");
}

TEST_F(Binding, SizeMismatchWhenStated) {
    // The digest still matches, so the stated size is the one thing wrong.
    entry.size = bytes.size() + 1;
    EXPECT_EQ(bind_error(bytes), "The manifest of client has the wrong size.");
}

TEST_F(Binding, ParseFailuresKeepTheirOwnText) {
    const std::string broken = "{\"schema\":2}";
    // Digest and size are set to fit the broken text; otherwise the binding would stop there and
    // not get as far as parsing.
    entry.sha256 = sha256_hex(broken);
    entry.size = broken.size();
    EXPECT_EQ(bind_error(broken), "manifest: unsupported schema 2");
}

TEST_F(Binding, DifferentPackagePlatformOrVersion) {
    // The message names the package that was asked for, not the one in the bytes, which is
    // "client" in this test throughout.
    const std::string message = "The manifest of devkit describes a different package, platform or version.";
    EXPECT_EQ(bind_error(bytes, "devkit"), message);
    EXPECT_EQ(bind_error(bytes, "client", "linux-x64"),
              "The manifest of client describes a different package, platform or version.");
    // The manifest still says 1.2.0, so here it is the index entry that disagrees, not an argument
    // of the call.
    entry.version = "1.2.1";
    entry.sha256 = sha256_hex(bytes);
    // Digest and size match, so the identity check is the one that fails.
    EXPECT_EQ(bind_error(bytes), "The manifest of client describes a different package, platform or version.");
}

}  // namespace
}  // namespace emw
