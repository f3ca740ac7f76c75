// Key generation, key files and Ed25519 signing of the depot tool.
#include "signing.h"
#include "tool_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "depot/error.h"
#include "depot/file_util.h"
#include "support/depot_builder.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace emw::depot_tool {
namespace {

namespace fs = std::filesystem;

// Copies whatever the hex decodes to without checking its length, so the text must not hold more
// bytes than the seed has room for. The 64 digits of each vector give the 32 bytes of an Ed25519
// seed.
PrivateSeed seed_from_hex(std::string_view hex) {
    const std::string bytes = test::from_hex(hex);
    PrivateSeed seed;
    std::copy(bytes.begin(), bytes.end(), seed.bytes().begin());
    return seed;
}

// Writes the high four bits first: 0xd7 gives index 13, 'd', and then 7, '7'. The bytes are
// unsigned, so the shift cannot produce a negative index.
std::string hex_of(const std::uint8_t* data, std::size_t size) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Signing, MatchesRfc8032Vectors) {
    // All four fields are hex, the message included: "72" is one byte, and "" is the empty
    // message.
    struct Vector {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
         "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
         "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    // Ed25519 signatures are deterministic, so the result can be compared byte for byte and does
    // not merely have to verify.
    for (const Vector& v : vectors) {
        const PrivateSeed seed = seed_from_hex(v.seed);
        const PublicKey key = public_key_from_seed(seed);
        EXPECT_EQ(hex_of(key.data(), key.size()), v.public_key);
        const Signature signature = sign_message(test::from_hex(v.message), seed);
        EXPECT_EQ(hex_of(signature.data(), signature.size()), v.signature);
    }
}

// Tests publish with the key file and read with the built-in public key. If the two ever drifted
// apart, every signed depot in the tests would fail, and this test names the cause.
TEST(Signing, CommittedTestKeyFileGivesTheEmbeddedPublicKey) {
    const PrivateSeed seed = read_private_key(test::test_private_key_path());
    EXPECT_EQ(public_key_from_seed(seed), test::test_public_key());
}

// Many fresh keys and messages: every signature file verifies with the program's own check, and
// not with another key or over another message.
TEST(Signing, SignatureFilesVerifyWithTheProgramsCheck) {
    const PrivateSeed other = generate_seed();
    for (int i = 0; i < 64; ++i) {
        const PrivateSeed seed = generate_seed();
        const PublicKey key = public_key_from_seed(seed);
        const std::string message = "{\"sequence\":" + std::to_string(i) + "}\n";
        // The text is what goes into a .sig file, final newline included, and verify_signature has
        // to accept it in that form.
        const std::string text = signature_file_text(message, seed);
        ASSERT_EQ(text.back(), '\n');
        EXPECT_TRUE(verify_signature(message, text, key)) << i;
        // One added space is enough to invalidate the signature, so it covers the exact bytes and
        // not the JSON's meaning.
        EXPECT_FALSE(verify_signature(message + " ", text, key)) << i;
        EXPECT_FALSE(verify_signature(message, text, public_key_from_seed(other))) << i;
    }
}

TEST(Signing, GeneratedSeedsDiffer) {
    EXPECT_NE(generate_seed().bytes(), generate_seed().bytes());
}

TEST(KeyFiles, WritesPrivateKeyOwnerOnlyAndPublicKeyAsBase64) {
    const test::TempDir dir;
    const PrivateSeed seed = generate_seed();
    const KeyFiles files = write_key_pair(dir / "keys", seed);

    struct stat info {};
    ASSERT_EQ(::stat(files.private_key.c_str(), &info), 0);
    // The permission bits must be exactly 0600. For the folder below, only the bits for group and
    // others have to be clear.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(readable_by_others(files.private_key));
    ASSERT_EQ(::stat((dir / "keys").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the key folder is private too";

    EXPECT_EQ(read_private_key(files.private_key).bytes(), seed.bytes());
    const std::string public_text = read_file_text(files.public_key);
    EXPECT_EQ(public_text, files.public_text + "\n");
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters.
    EXPECT_EQ(files.public_text.size(), 44u);
    // The parser is given the file's text with its newline, so it has to tolerate one.
    EXPECT_EQ(parse_public_key(public_text), public_key_from_seed(seed));
}

TEST(KeyFiles, PrivateKeyIsOwnerOnlyEvenWithAPermissiveUmask) {
    const test::TempDir dir;
    // With a umask of 0 the system removes no bits, so the 0600 has to come from write_key_pair
    // itself. The umask applies to the whole process and is put back before the checks can end the
    // test.
    const mode_t previous = ::umask(0);
    const KeyFiles files = write_key_pair(dir.path(), generate_seed());
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(files.private_key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KeyFiles, RefusesToOverwriteEitherFile) {
    for (const char* existing : {"depot_ed25519.key", "depot_ed25519.pub"}) {
        const test::TempDir dir;
        // Just one of the two files exists in each round, so both have to be looked at before
        // either is written. Otherwise a new private key could end up beside an old public one.
        test::write_text(dir / existing, "old\n");
        try {
            write_key_pair(dir.path(), generate_seed());
            ADD_FAILURE() << "overwrote " << existing;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos);
        }
        EXPECT_EQ(test::read_text(dir / existing), "old\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "nothing else was written next to " << existing;
    }
}

TEST(KeyFiles, RefusesALinkWhereTheKeyGoes) {
    const test::TempDir dir;
    // The link's target does not exist, so a check that follows links would see a free name, and
    // writing through it would create the key at "elsewhere".
    fs::create_symlink(dir / "elsewhere", dir / "depot_ed25519.key");
    EXPECT_THROW(write_key_pair(dir.path(), generate_seed()), Error);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(KeyFiles, BadPrivateKeyFilesAreRefusedWithoutShowingTheirContent) {
    const test::TempDir dir;
    // Empty text, valid base64 for too few bytes, a character outside the alphabet, and 48
    // characters that decode to 36 bytes, 4 more than a seed has.
    const std::string cases[] = {"", "c2hvcnQ=", "not*base64", std::string(44, 'A') + "AAAA"};
    for (const std::string& content : cases) {
        test::write_text(dir / "key", content);
        try {
            read_private_key(dir / "key");
            ADD_FAILURE() << "accepted '" << content << "'";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("is not an Ed25519 private key"), std::string::npos);
            // Searching for an empty string succeeds at position 0, so the empty case would always
            // fail this check.
            if (!content.empty()) {
                EXPECT_EQ(message.find(content), std::string::npos);
            }
        }
    }
    EXPECT_THROW(read_private_key(dir / "missing"), Error);
}

}  // namespace
}  // namespace emw::depot_tool
