/*
 * Exercises the path from key and signature text to a verdict: base64 decoding, public key
 * parsing, then Ed25519 verification. Decoding is lenient about white space, padding and alphabet,
 * and the later tests show the same leniency in key and signature texts, while wrong lengths and
 * foreign characters fail. Published vectors check both the verifier and the test signing helper,
 * so that signatures made by the helper can serve as good input elsewhere. The negative tests
 * start from a signature that verifies and change one thing at a time.
 */
#include "depot/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/sha256.h"
#include "support/error_text.h"
#include "support/signing.h"

namespace emw {
namespace {

// Keeps a failed decode apart from a successful decode to no bytes, which gives an empty string.
std::string decoded(std::string_view text) {
    const auto bytes = base64_decode(text);
    if (!bytes) return "(fails)";
    return std::string(bytes->begin(), bytes->end());
}

using test::error_text;

// The hex must describe at most 32 bytes, since the copy is bounded by the source and would run
// past the key. A shorter text would leave zeros at the end.
PublicKey key_from_hex(std::string_view hex) {
    const std::string bytes = test::from_hex(hex);
    PublicKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::string base64_of(std::string_view bytes) {
    return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(Base64, LenientDecodingCases) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // "QQ" carries 12 bits: the first eight are 0x41, "A", and the four left over are dropped.
    // That is why zero, one or two padding signs give the same result. White space may stand
    // anywhere, even between padding signs, but a letter after padding fails, and so does a
    // foreign character wherever it stands.
    const Case cases[] = {
        {"QQ==", "A"},
        {"QQ=", "A"},
        {"QQ", "A"},
        {"QQ==\n", "A"},
        {"Q Q\t=\r\n=", "A"},
        {"QUJD", "ABC"},
        {"", ""},
        {"Q", ""},  // six bits make no byte
        {"QQ=A", "(fails)"},
        {"QQ*=", "(fails)"},
        {"*QQ", "(fails)"},
        {"QQ==*", "(fails)"},
        {"QQ.=", "(fails)"},
        {"=", ""},
        {"====", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << "'" << c.text << "'";
}

TEST(Base64, StandardAndUrlSafeAlphabetsMixed) {
    // 0xfb 0xff 0xbf encodes as "+/+/" in the standard alphabet and "-_-_" in the URL-safe one.
    EXPECT_EQ(decoded("+/+/"), "\xfb\xff\xbf");
    EXPECT_EQ(decoded("-_-_"), "\xfb\xff\xbf");
    // Both alphabets may mix within one text, so the decoder cannot settle on one from the first
    // special character it meets.
    EXPECT_EQ(decoded("-/+_"), "\xfb\xff\xbf");
}

TEST(Base64, EncodeRoundTripsEveryLength) {
    std::string bytes;
    // The byte is appended after the checks, so the pass for a given length sees exactly that many
    // bytes, from 0 to 69. This covers the three padding cases many times over.
    for (int length = 0; length < 70; ++length) {
        const std::string text = base64_of(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decoded(text), bytes);
        // The factor 37 is odd, so the 70 values are distinct modulo 256: 11, 48, 85, 122, 159 and
        // so on, including bytes above 127 that are negative where char is signed.
        bytes.push_back(static_cast<char>(length * 37 + 11));
    }
    EXPECT_EQ(base64_of("A"), "QQ==");
    EXPECT_EQ(base64_of("AB"), "QUI=");
    EXPECT_EQ(base64_of("\xfb\xff\xbf"), "+/+/");
}

TEST(PublicKeyText, ValidFormsAreAccepted) {
    const PublicKey expected = test::test_public_key();
    std::string standard = base64_encode(expected.data(), expected.size());
    // 32 bytes fill ten groups of three and leave two, so the text has 11 groups of four
    // characters and ends in one "=". Cutting it to 43 characters below removes just that sign.
    ASSERT_EQ(standard.size(), 44u);
    std::string url_safe = standard;
    for (char& c : url_safe) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    const std::string unpadded = standard.substr(0, 43);
    for (const std::string& text : {standard, url_safe, unpadded, standard + "\n"}) {
        EXPECT_EQ(parse_public_key(text), expected) << text;
    }
}

TEST(PublicKeyText, WrongLengthOrMalformedFailsWithTheKeyText) {
    // 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot tell these
    // keys from a good one; the count of decoded bytes has to.
    const std::string bytes31(31, 'k'), bytes33(33, 'k');
    for (const std::string& text : {base64_of(bytes31), base64_of(bytes33), std::string("not*base64"),
                                    std::string()}) {
        EXPECT_EQ(error_text([&] { parse_public_key(text); }),
                  "bad Ed25519 public key (want base64 of 32 bytes)")
            << text;
    }
}

// Test binaries link the test key (tests/keys/test_ed25519.pub) as their built-in key.
TEST(PublicKeyText, BuiltinKeyIsTheEmbeddedTestKey) {
    EXPECT_EQ(builtin_public_key(), parse_public_key(builtin_public_key_text()));
    EXPECT_EQ(builtin_public_key(), test::test_public_key());
    EXPECT_FALSE(is_zero_key(builtin_public_key()));
}

TEST(PublicKeyText, ZeroKey) {
    EXPECT_TRUE(is_zero_key(PublicKey{}));
    PublicKey one{};
    // The set bit is in the last byte, so a check that looked at only the leading bytes would
    // wrongly report a zero key.
    one[31] = 1;
    EXPECT_FALSE(is_zero_key(one));
}

// RFC 8032, section 7.1, tests 1 to 3.
struct RfcVector {
    // The four fields are hex text. The secret is the 32-byte seed, and the signature is 64 bytes,
    // R followed by S.
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

const RfcVector kRfcVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Signature, RfcVectorsVerify) {
    for (const RfcVector& v : kRfcVectors) {
        const std::string message = test::from_hex(v.message);
        // The verifier takes the signature as base64 text, so the hex of the vector is decoded and
        // encoded again first.
        const std::string signature = base64_of(test::from_hex(v.signature));
        EXPECT_TRUE(verify_signature(message, signature, key_from_hex(v.public_key))) << v.public_key;
    }
}

// The test signing helper produces exactly the RFC signatures, so the signed test data used
// throughout the tests is ordinary RFC 8032 Ed25519.
TEST(Signature, SigningHelperReproducesTheRfcVectors) {
    for (const RfcVector& v : kRfcVectors) {
        test::Ed25519Seed seed{};
        const std::string secret = test::from_hex(v.secret);
        std::copy(secret.begin(), secret.end(), seed.begin());
        EXPECT_EQ(test::public_key_of(seed), key_from_hex(v.public_key));
        const test::Ed25519Signature signature = test::sign(test::from_hex(v.message), seed);
        // Ed25519 signing is deterministic, so the helper's output can be compared byte for byte
        // with the published signature.
        EXPECT_EQ(to_hex(signature.data(), signature.size()), v.signature);
    }
    EXPECT_EQ(test::public_key_of(test::test_seed()), test::test_public_key());
}

TEST(Signature, AnyFlippedBitFails) {
    // The third vector has a two-byte message, which gives the first loop 16 bits to flip. With
    // the empty message of the first vector that loop would run zero times.
    const RfcVector& v = kRfcVectors[2];
    const std::string message = test::from_hex(v.message);
    const std::string signature = test::from_hex(v.signature);
    const PublicKey key = key_from_hex(v.public_key);
    // Without this check the expectations below could pass simply because the unchanged input
    // fails too.
    ASSERT_TRUE(verify_signature(message, base64_of(signature), key));

    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
        std::string changed = message;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(verify_signature(changed, base64_of(signature), key)) << "message bit " << bit;
    }
    for (std::size_t bit = 0; bit < 512; ++bit) {
        std::string changed = signature;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(verify_signature(message, base64_of(changed), key)) << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < 256; ++bit) {
        PublicKey changed = key;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_FALSE(verify_signature(message, base64_of(signature), changed)) << "key bit " << bit;
    }
    // The message is compared as exact bytes: a newline at its end breaks the signature, though
    // one at the end of the signature text is tolerated.
    EXPECT_FALSE(verify_signature(message + '\n', base64_of(signature), key));
}

TEST(Signature, SignatureTextFormsThatVerify) {
    const std::string message = "{\"channel\":\"stable\"}";
    std::string text = test::sign_base64(message);
    const PublicKey key = test::test_public_key();
    std::string url_safe = text;
    for (char& c : url_safe) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    std::string split;
    for (std::size_t i = 0; i < text.size(); ++i) {
        split += text[i];
        // The text of 64 bytes is 88 characters long, so line breaks fall after characters 20, 40,
        // 60 and 80.
        if (i % 20 == 19) split += "\r\n";
    }
    // 64 bytes leave one byte over after 21 groups of three, so the text ends in "==". Cutting at
    // the first "=" drops both signs and leaves 86 characters.
    const std::string no_padding = text.substr(0, text.find('='));
    for (const std::string& form : {text, text + "\n", text + "\r\n", split, url_safe, no_padding,
                                    "  " + text + "\t\n"}) {
        EXPECT_TRUE(verify_signature(message, form, key)) << form;
    }
}

TEST(Signature, WrongLengthsAndMalformedTextFail) {
    const std::string message = "index";
    const test::Ed25519Signature signature = test::sign(message, test::test_seed());
    const std::string raw(signature.begin(), signature.end());
    const PublicKey key = test::test_public_key();
    ASSERT_TRUE(verify_signature(message, base64_of(raw), key));
    EXPECT_FALSE(verify_signature(message, base64_of(raw.substr(0, 63)), key));
    EXPECT_FALSE(verify_signature(message, base64_of(raw + "x"), key));
    EXPECT_FALSE(verify_signature(message, "", key));
    // The 64 bytes are complete before the "*", yet the text still fails: what follows the padding
    // is checked as well.
    EXPECT_FALSE(verify_signature(message, base64_of(raw) + "*", key));
    EXPECT_FALSE(verify_signature(message, "<html>not a signature</html>", key));
}

// S + L is the same scalar modulo the group order; RFC 8032 refuses it so that a valid
// signature has exactly one encoding.
TEST(Signature, NonCanonicalScalarFails) {
    const std::string message = "index";
    test::Ed25519Signature signature = test::sign(message, test::test_seed());
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // S is stored in bytes 32 to 63, lowest byte first, so the addition runs upwards and hands its
    // carry to the next byte. A sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // S is below L, and L is a little over 2^252, so S + L stays below 2^254 and fits in the 32
    // bytes. A carry here would mean that the altered value was not S + L.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(verify_signature(message, base64_encode(signature.data(), 64), test::test_public_key()));
}

// The all-zero key of a build without a release key, the neutral point (y = 1) and y = -1 are
// refused without reaching the library, whose arithmetic aborts the process on such keys.
TEST(Signature, DegenerateKeysAreRefusedWithoutCrashing) {
    const std::string message = "index";
    const std::string signature = test::sign_base64(message);
    PublicKey zero{};
    PublicKey identity{};
    identity[0] = 1;
    PublicKey minus_one{};
    // The field prime is 2^255 - 19, so y = -1 is 2^255 - 20. Lowest byte first, that is 0xec,
    // then thirty bytes of 0xff, then 0x7f.
    minus_one.fill(0xff);
    minus_one[0] = 0xec;
    minus_one[31] = 0x7f;
    PublicKey small_y{};
    small_y[0] = 9;
    small_y[31] = 0x80;  // sign bit only
    for (const PublicKey& key : {zero, identity, minus_one, small_y}) {
        EXPECT_FALSE(verify_signature(message, signature, key));
        // The signature with R = neutral point and S = 0 satisfies the equation for these keys
        // whenever the hash happens to fall right; it must fail too.
        std::uint8_t forged[64] = {1};
        EXPECT_FALSE(verify_signature(message, base64_encode(forged, 64), key));
    }
}

TEST(Signature, ChecksRunConcurrently) {
    const std::string message = "concurrent";
    const std::string signature = test::sign_base64(message);
    const PublicKey key = test::test_public_key();
    std::vector<std::thread> threads;
    // The threads add to this counter and make no test expectations themselves. It is read after
    // the joins, when 4 threads times 20 checks must have given 80.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) good += verify_signature(message, signature, key) ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace emw
