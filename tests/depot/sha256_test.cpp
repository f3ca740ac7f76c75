/*
 * Checks SHA-256 hashing from three sides: fixed digests, agreement between different routes to
 * the same digest, and files read from disk. The one-call tests pin sha256_hex to known answers,
 * and later tests use it as the reference for piecewise hashing, for a digest assembled by hand
 * from the portable block function, and for file hashing. Random inputs come from generators with
 * fixed seeds, so a failure repeats with the same bytes on the next run.
 */
#include "depot/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depot/error.h"
#include "depot/file_util.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

using test::TempDir;

// digest is compared as text with the result of sha256_hex, so it has to be 64 lower-case hex
// digits.
struct Vector {
    std::string input;
    const char* digest;
};

// FIPS 180-4 examples and the padding edges: 55 bytes fit one block with the length, 56 need a
// second block, 64 fill a block exactly.
std::vector<Vector> known_vectors() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
         "opqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
}

TEST(Sha256, KnownVectorsInOneCall) {
    for (const Vector& v : known_vectors()) {
        EXPECT_EQ(sha256_hex(v.input), v.digest) << "length " << v.input.size();
    }
}

TEST(Sha256, MillionTimesA) {
    // 1000000 is exactly 15625 blocks of 64 bytes, so the padding takes a block of its own after a
    // long run of full ones.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest) {
    std::mt19937 random(7);
    std::string data(1000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string whole = sha256_hex(data);
    // The sizes sit around the 64-byte block: 63 and 65 make the piece edges drift through the
    // block, while 64 keeps them aligned until the last 40 bytes.
    for (const std::size_t piece : {1u, 63u, 64u, 65u, 127u}) {
        Sha256 hasher;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // substr cuts the last piece to what is left: with pieces of 127 the eighth starts at
            // 889 and has 111 bytes.
            hasher.update(std::string_view(data).substr(at, piece));
        }
        EXPECT_EQ(hasher.finish_hex(), whole) << "pieces of " << piece;
    }
}

TEST(Sha256, ZeroLengthUpdatesChangeNothing) {
    Sha256 hasher;
    hasher.update("ab", 2);
    // The empty update comes while two bytes of an unfinished block are pending, and it passes a
    // null pointer, which must be accepted when the length is 0.
    hasher.update(nullptr, 0);
    hasher.update("c", 1);
    EXPECT_EQ(hasher.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FinishStartsANewMessage) {
    Sha256 hasher;
    hasher.update("something else");
    // The digest is dropped; the call is here for its reset, without which the next digest would
    // cover both strings.
    hasher.finish();
    hasher.update("abc");
    EXPECT_EQ(hasher.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HexIsLowerCaseHighNibbleFirst) {
    // 0x00 and 0x0f would show a lost leading zero, and 0xa5 would read 5a with the nibbles
    // swapped.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex(bytes, sizeof bytes), "000fa5ff");
    EXPECT_EQ(to_hex(bytes, 0), "");
}

// Both block functions must agree on every block count and from unaligned memory. Where the
// processor has no SHA extensions the hardware entry falls back to the portable code and the
// comparison is trivially equal; the known vectors above still check the chosen path.
TEST(Sha256, HardwareAndPortableBlockFunctionsAgree) {
    if (!detail::sha256_hardware_available()) GTEST_SKIP() << "no SHA extensions here";
    std::mt19937 random(11);
    // The extra byte makes room for the largest run at offset 1: 1 + 40 * 64 = 2561, the size of
    // the buffer.
    std::vector<std::uint8_t> data(64 * 40 + 1);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
        for (const std::size_t offset : {0u, 1u}) {
            if (offset + blocks * 64 > data.size()) continue;
            std::uint32_t portable[8], hardware[8];
            // Both functions start from the same random state, since each updates its state in
            // place and has to carry any incoming value forward alike.
            for (int i = 0; i < 8; ++i) portable[i] = hardware[i] = random();
            detail::sha256_blocks_portable(portable, data.data() + offset, blocks);
            detail::sha256_blocks_hardware(hardware, data.data() + offset, blocks);
            EXPECT_EQ(0, std::memcmp(portable, hardware, sizeof portable))
                << blocks << " blocks at offset " << offset;
        }
    }
}

// A full hash through the portable function alone, for random lengths, against the hasher
// (which uses the hardware path where there is one).
TEST(Sha256, PortableHashMatchesTheHasherOnRandomLengths) {
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(random() % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());

        std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        const std::size_t whole = data.size() / 64;
        detail::sha256_blocks_portable(state, data.data(), whole);
        // Between 0 and 63 bytes remain after the whole blocks; they are copied so that the
        // padding can be appended.
        std::vector<std::uint8_t> tail(data.begin() + static_cast<long>(whole * 64), data.end());
        // The marker byte and zeros stop 8 bytes short of a block end, leaving room for the
        // length. A tail of 55 bytes needs no zeros and ends as one block; a tail of 56 is filled
        // to 120 and ends as two.
        tail.push_back(0x80);
        while (tail.size() % 64 != 56) tail.push_back(0);
        const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
        // The length goes in as bits, highest byte first: 699 bytes are 5592 bits, so the last two
        // bytes are 0x15 and 0xd8.
        for (int i = 7; i >= 0; --i) tail.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        detail::sha256_blocks_portable(state, tail.data(), tail.size() / 64);
        std::uint8_t digest[32];
        for (int i = 0; i < 8; ++i) {
            // Each state word is written highest byte first, so 0x6a09e667 would give 6a 09 e6 67
            // on any processor.
            for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
        }

        EXPECT_EQ(to_hex(digest, 32), sha256_hex(data.data(), data.size())) << data.size() << " bytes";
    }
}

TEST(Sha256File, HashesContentAcrossChunkBoundariesAndCountsBytes) {
    TempDir dir;
    std::mt19937 random(3);
    // Two whole 64 KiB chunks and a part of a third.
    std::string content(65536 * 2 + 1234, '\0');
    for (char& c : content) c = static_cast<char>(random());
    test::write_text(dir / "data.bin", content);

    // The counter is read before and after because only its growth belongs to this test. The
    // in-memory hash runs between the two readings as well and must add nothing to it.
    const std::uint64_t before = file_bytes_hashed();
    EXPECT_EQ(sha256_file_hex(dir / "data.bin"), sha256_hex(content));
    EXPECT_EQ(file_bytes_hashed() - before, content.size());
}

TEST(Sha256File, EmptyFileGivesTheEmptyDigest) {
    TempDir dir;
    test::write_text(dir / "empty", "");
    EXPECT_EQ(sha256_file_hex(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, MissingFileOrFolderFailsWithCannotOpen) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    // A folder is a case of its own because some systems let it be opened and fail only on
    // reading; both paths must end in the same message.
    for (const auto& path : {dir / "missing", dir / "folder"}) {
        try {
            sha256_file_hex(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open " + path_to_utf8(path));
        }
    }
}

}  // namespace
}  // namespace emw
