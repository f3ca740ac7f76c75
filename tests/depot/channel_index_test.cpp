/*
 * Checks the reader for a channel's release index and the signature check in front of it. The
 * reader tests build a valid document, change something in it, and compare the parsed result or
 * the exact error text. Where a document breaks two rules at once, the expected message fixes the
 * order in which the rules are applied. The later tests sign a document with a test key and pass
 * it through verify_channel_index, which checks the signature before parsing, then holds the index
 * against the expected channel and the last accepted sequence.
 */
#include "depot/channel_index.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "depot/error.h"
#include "support/error_text.h"
#include "support/signing.h"

namespace emw {
namespace {

using Json = nlohmann::json;

// Has the form the reader wants for a digest: 64 lower-case hexadecimal characters. Upper case or
// a shorter text is refused further down.
const std::string kHash(64, 'c');

using test::error_text;

// Holds the three required members and none of the optional ones. The path says "client" for the
// updater's entry too, and that is accepted: the reader doesn't tie the path to the package it is
// listed under.
Json entry_json(const std::string& version = "1.0.0") {
    return Json{{"version", version},
                {"manifest", "manifests/client/" + version + "/windows-x64.json"},
                {"sha256", kHash}};
}

// The baseline that the tests alter. It has two packages, one of them for two platforms, so
// lookups by package and by platform can both go wrong visibly.
Json valid_index(std::uint64_t sequence = 7, const std::string& channel = "stable") {
    return Json{{"schema", 1},
                {"channel", channel},
                {"sequence", sequence},
                {"packages",
                 {{"client", {{"windows-x64", entry_json()}, {"linux-x64", entry_json("1.0.1")}}},
                  {"updater", {{"windows-x64", entry_json("0.3.1")}}}}}};
}

// Gives the text of the error thrown while parsing, or "(no error)" when parsing succeeds.
std::string parse_error(const std::string& text) {
    return error_text([&] { parse_channel_index(text); });
}

TEST(ChannelIndexReader, ReadsAValidIndex) {
    Json doc = valid_index();
    // The creation time is kept as it stands, with no check that it is a date.
    doc["createdAt"] = "yesterday";
    doc["packages"]["client"]["windows-x64"]["build"] = "b9";
    doc["packages"]["client"]["windows-x64"]["size"] = 1234;
    doc["packages"]["client"]["windows-x64"]["critical"] = true;
    doc["notes"] = {{"title", "Patch notes"}, {"url", "https://emberwake.example/notes"}};
    const ChannelIndex index = parse_channel_index(doc.dump());

    EXPECT_EQ(index.schema, 1);
    EXPECT_EQ(index.channel, "stable");
    EXPECT_EQ(index.sequence, 7u);
    EXPECT_EQ(index.createdAt, "yesterday");
    EXPECT_EQ(index.notesTitle, "Patch notes");
    EXPECT_EQ(index.notesUrl, "https://emberwake.example/notes");
    ASSERT_EQ(index.packages.size(), 2u);
    EXPECT_EQ(index.packages.at("client").size(), 2u);

    const IndexEntry* client = index.find("client", "windows-x64");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(*client, (IndexEntry{"1.0.0", "b9", "manifests/client/1.0.0/windows-x64.json", kHash,
                                   1234, true}));
    // This entry leaves out build, size and critical, which come back as "", 0 and false.
    const IndexEntry* updater = index.find("updater", "windows-x64");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(*updater, (IndexEntry{"0.3.1", "", "manifests/client/0.3.1/windows-x64.json", kHash, 0,
                                    false}));
    EXPECT_EQ(index.find("client", "linux-x64")->version, "1.0.1");
    // An unknown package gives null, and so does a known package or platform in different letter
    // case: lookups compare names exactly.
    EXPECT_EQ(index.find("devkit", "windows-x64"), nullptr);
    EXPECT_EQ(index.find("client", "Windows-x64"), nullptr);
    EXPECT_EQ(index.find("Client", "windows-x64"), nullptr);
}

TEST(ChannelIndexReader, MessagesForEachRule) {
    // Each case alters a valid document and names the one message expected for it.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string message;
    };
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the cases would edit that copy while the document stayed valid.
    auto client = [](Json& d) -> Json& { return d["packages"]["client"]["windows-x64"]; };
    // A missing member and one of the wrong type have different messages. An entry that is not an
    // object is reported as lacking its version, whereas a package that is not an object has a
    // message of its own. Manifest paths must name something below the lower-case "manifests/"
    // folder, without "..".
    const Case cases[] = {
        {"schema missing", [](Json& d) { d.erase("schema"); }, "channel index: missing \"schema\""},
        {"schema text", [](Json& d) { d["schema"] = "1"; }, "channel index: \"schema\" has the wrong type"},
        {"schema 2", [](Json& d) { d["schema"] = 2; }, "channel index: unsupported schema 2"},
        {"schema before channel",
         [](Json& d) {
             // Two faults at once: the schema is judged before the other members are looked at, so
             // the missing channel is not mentioned.
             d["schema"] = 3;
             d.erase("channel");
         },
         "channel index: unsupported schema 3"},
        {"channel missing", [](Json& d) { d.erase("channel"); }, "channel index: missing \"channel\""},
        {"channel number", [](Json& d) { d["channel"] = 1; }, "channel index: \"channel\" has the wrong type"},
        {"sequence missing", [](Json& d) { d.erase("sequence"); }, "channel index: missing \"sequence\""},
        {"sequence text", [](Json& d) { d["sequence"] = "7"; }, "channel index: \"sequence\" has the wrong type"},
        {"sequence boolean", [](Json& d) { d["sequence"] = true; }, "channel index: \"sequence\" has the wrong type"},
        {"sequence read before channel rule",
         [](Json& d) {
             // The name "Beta" breaks the channel rule and null is no number. The sequence is
             // reported, which shows that both members are read before the rule for channel names
             // is applied.
             d["channel"] = "Beta";
             d["sequence"] = nullptr;
         },
         "channel index: \"sequence\" has the wrong type"},
        {"upper-case channel", [](Json& d) { d["channel"] = "Stable"; }, "channel index: bad channel name"},
        {"33-character channel", [](Json& d) { d["channel"] = std::string(33, 'a'); },
         "channel index: bad channel name"},
        {"packages missing", [](Json& d) { d.erase("packages"); }, "channel index: missing \"packages\""},
        {"packages array", [](Json& d) { d["packages"] = Json::array(); }, "channel index: missing \"packages\""},
        {"package not object", [](Json& d) { d["packages"]["devkit"] = "1.0"; },
         "channel index: package 'devkit' is not an object"},
        {"entry not object", [client](Json& d) { client(d) = "1.0.0"; },
         "channel index entry: missing \"version\""},
        {"version number", [client](Json& d) { client(d)["version"] = 1; },
         "channel index entry: \"version\" has the wrong type"},
        {"manifest missing", [client](Json& d) { client(d).erase("manifest"); },
         "channel index entry: missing \"manifest\""},
        {"sha256 missing", [client](Json& d) { client(d).erase("sha256"); },
         "channel index entry: missing \"sha256\""},
        {"manifest with ..", [client](Json& d) { client(d)["manifest"] = "manifests/../x.json"; },
         "channel index: bad manifest path 'manifests/../x.json'"},
        {"manifest upper-case M", [client](Json& d) { client(d)["manifest"] = "Manifests/x.json"; },
         "channel index: bad manifest path 'Manifests/x.json'"},
        {"manifest outside", [client](Json& d) { client(d)["manifest"] = "objects/x.json"; },
         "channel index: bad manifest path 'objects/x.json'"},
        {"manifest folder only", [client](Json& d) { client(d)["manifest"] = "manifests"; },
         "channel index: bad manifest path 'manifests'"},
        {"manifest trailing slash", [client](Json& d) { client(d)["manifest"] = "manifests/"; },
         "channel index: bad manifest path 'manifests/'"},
        {"upper-case sha256", [client](Json& d) { client(d)["sha256"] = std::string(64, 'C'); },
         "channel index: bad manifest sha256"},
        {"short sha256", [client](Json& d) { client(d)["sha256"] = "abc"; }, "channel index: bad manifest sha256"},
        {"bad version", [client](Json& d) { client(d)["version"] = "1.0 beta"; },
         "channel index: bad version '1.0 beta'"},
        {"path before digest",
         [client](Json& d) {
             // Both values are present but malformed; the path is checked before the digest.
             client(d)["manifest"] = "x";
             client(d)["sha256"] = "y";
         },
         "channel index: bad manifest path 'x'"},
        {"packages in ascending order",
         [](Json& d) {
             // The updater has an empty version and the devkit lacks its manifest. The devkit's
             // error is expected, since packages are visited by name and "devkit" sorts before
             // "updater", whatever order they were added in. It also shows that a missing member
             // is reported before the malformed version "!".
             d["packages"]["updater"]["windows-x64"]["version"] = "";
             d["packages"]["devkit"] = {{"windows-x64", {{"version", "!"}}}};
         },
         "channel index entry: missing \"manifest\""},
    };
    for (const Case& c : cases) {
        // A fresh document for each case keeps the changes from adding up.
        Json doc = valid_index();
        c.change(doc);
        EXPECT_EQ(parse_error(doc.dump()), c.message) << c.name;
    }
}

TEST(ChannelIndexReader, UnknownPackageNamesAreSkipped) {
    Json doc = valid_index();
    // Nothing under an unknown name is examined, so values of any type pass. Compare the known
    // name "devkit" above, where a plain text is an error. An index with no known package is still
    // valid and gives an empty map.
    doc["packages"] = {{"Game", "not even an object"}, {"mod-x", 5}, {"tools", {{"windows-x64", 1}}}};
    const ChannelIndex index = parse_channel_index(doc.dump());
    EXPECT_TRUE(index.packages.empty());
}

TEST(ChannelIndexReader, OptionalMembersAndNotes) {
    struct Case {
        Json notes;
        const char* title;
        const char* url;
    };
    const Case cases[] = {
        {Json{{"title", "T"}, {"url", "http://plain.example/"}}, "T", ""},
        {Json{{"title", "T"}, {"url", "HTTPS://upper.example/"}}, "T", ""},
        {Json{{"url", "https://x.example/"}}, "", "https://x.example/"},
        {Json{{"title", 5}, {"url", true}}, "", ""},
        {Json("a string"), "", ""},
        {Json::array({"https://x.example/"}), "", ""},
    };
    for (const Case& c : cases) {
        Json doc = valid_index();
        doc["notes"] = c.notes;
        const ChannelIndex index = parse_channel_index(doc.dump());
        EXPECT_EQ(index.notesTitle, c.title) << c.notes.dump();
        EXPECT_EQ(index.notesUrl, c.url) << c.notes.dump();
    }

    Json doc = valid_index();
    // Optional members of the wrong type fall back to their defaults, unlike the required ones,
    // whose wrong type is an error.
    doc["createdAt"] = 12;
    doc["packages"]["client"]["windows-x64"]["size"] = "big";
    doc["packages"]["client"]["windows-x64"]["critical"] = "yes";
    doc["packages"]["client"]["windows-x64"]["build"] = nullptr;
    const ChannelIndex index = parse_channel_index(doc.dump());
    EXPECT_EQ(index.createdAt, "");
    const IndexEntry* entry = index.find("client", "windows-x64");
    EXPECT_EQ(entry->size, 0u);
    EXPECT_FALSE(entry->critical);
    EXPECT_EQ(entry->build, "");
}

TEST(ChannelIndexReader, HostileInput) {
    const std::string prefix = "channel index is not valid JSON: ";
    // The third text needs its explicit length, or it would end at the zero byte. The fourth is
    // split into two literals because "b" is a hexadecimal digit and would otherwise be read as
    // part of the \xe9 escape.
    for (const std::string& text :
         {std::string(), std::string("<html><body>404</body></html>"), std::string("\xff\xfe\x00", 3),
          std::string("{\"channel\":\"st\xe9" "ble\"}"), std::string(10 << 20, '{'),
          valid_index().dump() + "x"}) {
        const std::string message = parse_error(text);
        // Compares just the start, as the rest of the message varies with the input, and prints at
        // most 200 characters of it on failure.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message.substr(0, 200);
    }
    // Deep nesting has to end in an ordinary error at a fixed limit; following 200000 levels by
    // recursion could exhaust the stack.
    EXPECT_EQ(parse_error(std::string(200000, '[')), prefix + "nesting deeper than 512 levels");
    // This is valid JSON, so the message lacks the prefix used for text that doesn't parse.
    EXPECT_EQ(parse_error("[1]"), "channel index: not an object");
}

TEST(ChannelIndexPaths, IndexAndSignature) {
    EXPECT_EQ(index_path("stable"), "channels/stable.json");
    EXPECT_EQ(signature_path("beta-2"), "channels/beta-2.json.sig");
}

// A quick look that parses nothing: it skips space, tab, CR and LF, then wants "{". Broken JSON
// can therefore pass, while a page with a brace further in can't. A vertical tab is not JSON white
// space and counts as the first byte.
TEST(ChannelIndexWebPageCheck, FirstNonBlankByteMustOpenAnObject) {
    EXPECT_TRUE(looks_like_index("{}"));
    EXPECT_TRUE(looks_like_index(" \t\r\n{\"schema\":1}"));
    EXPECT_TRUE(looks_like_index("{ not json but starts right"));
    EXPECT_FALSE(looks_like_index(""));
    EXPECT_FALSE(looks_like_index(" \r\n\t "));
    EXPECT_FALSE(looks_like_index("<!DOCTYPE html><html>{</html>"));
    EXPECT_FALSE(looks_like_index("\xef\xbb\xbf{}"));  // a byte-order mark
    EXPECT_FALSE(looks_like_index("\v{}"));
    EXPECT_FALSE(looks_like_index("[{}]"));
}

// --- Verification with real signatures ------------------------------------------------------------

struct VerifyIndex : ::testing::Test {
    const PublicKey key = test::test_public_key();
    // The indented form writes a space after the colon, which the test that edits the sequence
    // relies on. It must be declared before signature, which is computed from it.
    const std::string body = valid_index(7).dump(2);
    const std::string signature = test::sign_base64(body);

    // Verifies with the fixture's key and gives the error text or "(no error)". Without an
    // accepted sequence there is no lower bound.
    std::string verify_error(const std::string& data, const std::string& sig,
                             std::optional<std::uint64_t> accepted = std::nullopt,
                             const std::string& channel = "stable") {
        return error_text([&] { verify_channel_index(data, sig, key, channel, accepted); });
    }
};

// The same text is expected for an altered body, a different key, a wrong length, and empty or
// unreadable signature text.
constexpr const char* kInvalidSignature =
    "The release index signature is invalid. The download may have been tampered with; nothing "
    "was changed.";

TEST_F(VerifyIndex, SignedIndexVerifies) {
    const ChannelIndex index = verify_channel_index(body, signature, key, "stable", std::nullopt);
    EXPECT_EQ(index.sequence, 7u);
    EXPECT_NE(index.find("client", "windows-x64"), nullptr);
}

TEST_F(VerifyIndex, SignatureTextVariantsVerify) {
    // Swaps the two characters in which the URL-safe base64 alphabet differs from the standard
    // one.
    std::string url_safe = signature;
    for (char& c : url_safe) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    // Breaks the text after 30 characters and ends it with a line break, so line breaks inside the
    // signature must be ignored as well as trailing ones.
    const std::string split = signature.substr(0, 30) + "\r\n" + signature.substr(30) + "\r\n";
    for (const std::string& sig : {signature + "\n", signature + "\r\n", split, url_safe}) {
        EXPECT_EQ(verify_error(body, sig), "(no error)") << sig;
    }
}

TEST_F(VerifyIndex, ChangedBodyOrSignatureIsInvalid) {
    // The signature covers the exact bytes: one more line feed makes it invalid, though the JSON
    // means the same.
    EXPECT_EQ(verify_error(body + "\n", signature), kInvalidSignature);
    std::string changed = body;
    // The name with its quotes is 10 characters, the colon and the space make 12, so this lands on
    // the digit and turns 7 into 9. The result is still well-formed, which leaves the signature as
    // the one thing that can refuse it.
    changed[changed.find("\"sequence\": 7") + 12] = '9';
    EXPECT_EQ(verify_error(changed, signature), kInvalidSignature);
    // A proper signature of the right body, but made from a different seed than the one behind the
    // expected key.
    EXPECT_EQ(verify_error(body, test::sign_base64(body, test::Ed25519Seed{1})), kInvalidSignature);
    EXPECT_EQ(verify_error(body, ""), kInvalidSignature);
    EXPECT_EQ(verify_error(body, "not base64!"), kInvalidSignature);
}

TEST_F(VerifyIndex, SixtyThreeOrSixtyFiveBytesAreAnInvalidSignature) {
    const test::Ed25519Signature raw = test::sign(body, test::test_seed());
    EXPECT_EQ(verify_error(body, base64_encode(raw.data(), 63)), kInvalidSignature);
    // The first 64 bytes are the valid signature and the last stays zero. Code that ignored the
    // surplus byte would accept it, so the length has to be exactly 64.
    std::uint8_t longer[65] = {};
    std::copy(raw.begin(), raw.end(), longer);
    EXPECT_EQ(verify_error(body, base64_encode(longer, 65)), kInvalidSignature);
}

// The signature is checked before the document is read: an unsigned document never reaches the
// reader, and a signed broken one fails with the reader's text.
TEST_F(VerifyIndex, SignatureComesBeforeParsing) {
    const std::string broken = "{\"schema\":2}";
    EXPECT_EQ(verify_error(broken, signature), kInvalidSignature);
    EXPECT_EQ(verify_error(broken, test::sign_base64(broken)), "channel index: unsupported schema 2");
}

TEST_F(VerifyIndex, ChannelMustMatch) {
    // The signature is valid here; an index for another channel is refused all the same.
    EXPECT_EQ(verify_error(body, signature, std::nullopt, "beta"),
              "The release index is for channel 'stable', expected 'beta'.");
}

TEST_F(VerifyIndex, RollbackRule) {
    // An equal sequence passes, so the index accepted last can be read again. A lower one is
    // refused: 7 against 8 here, and 6 against 7 below.
    EXPECT_EQ(verify_error(body, signature, 7), "(no error)");
    EXPECT_EQ(verify_error(body, signature, 0), "(no error)");
    EXPECT_EQ(verify_error(body, signature, std::nullopt), "(no error)");
    EXPECT_EQ(verify_error(body, signature, 8),
              "The release index is older than one already accepted (sequence 7 < 8). Refusing a "
              "possible rollback attack.");

    const std::string older = valid_index(6).dump();
    EXPECT_EQ(verify_error(older, test::sign_base64(older), 7),
              "The release index is older than one already accepted (sequence 6 < 7). Refusing a "
              "possible rollback attack.");

    // The largest 64-bit value must come through JSON unchanged. Read as a signed number it would
    // seem lower than the accepted one and be refused.
    const std::string huge = valid_index(UINT64_MAX).dump();
    EXPECT_EQ(verify_error(huge, test::sign_base64(huge), UINT64_MAX), "(no error)");
}

TEST_F(VerifyIndex, ZeroKeyVerifiesNothing) {
    EXPECT_EQ(error_text([&] { verify_channel_index(body, signature, PublicKey{}, "stable", std::nullopt); }),
              kInvalidSignature);
}

}  // namespace
}  // namespace emw
