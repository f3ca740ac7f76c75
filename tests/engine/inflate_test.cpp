#include "engine/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "depot/error.h"
#include "depot/sha256.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Returns a complete zlib stream, header and checksum included. The buffer starts at the
// worst-case length and is cut to the length compress2 reports through size.
std::string compress_bytes(const std::string& content, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(content.size());
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(content.data()), content.size(), level);
    if (rc != Z_OK) throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// A small zlib stream of `zeros` zero bytes, deflated in pieces so that the test never holds
// the inflated content.
std::string zlib_bomb(std::uint64_t zeros, int level = Z_DEFAULT_COMPRESSION) {
    // Zeroing the struct leaves the allocator fields null, which deflateInit takes as a request
    // for zlib's default allocators.
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("deflateInit");
    // The same 1 MiB block is fed again and again, so 64 MiB of zeros takes 64 passes.
    const std::vector<unsigned char> block(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    std::string result;
    // The exit is in the body, after the finishing pass, so even zeros == 0 goes through once and
    // gives a complete, empty stream.
    for (std::uint64_t left = zeros;;) {
        const std::uint64_t piece = std::min<std::uint64_t>(left, block.size());
        left -= piece;
        stream.next_in = const_cast<unsigned char*>(block.data());
        stream.avail_in = static_cast<uInt>(piece);
        // The last piece must be passed with Z_FINISH, or zlib would not write out what it still
        // holds and the closing checksum.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer means deflate may have more to give, so it is called again with a
        // fresh one. Room left over means this piece is used up.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&stream, flush);
            result.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) {
            if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
            break;
        }
    }
    deflateEnd(&stream);
    return result;
}

// What zlib's own inflating (header, deflate data and trailer all by zlib) makes of a stream:
// "ok", or the text inflate_and_hash must give for it.
std::string zlib_verdict(const std::string& bytes) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit");
    std::vector<unsigned char> out(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string verdict;
    while (verdict.empty()) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) verdict = "ok";
        else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) verdict = "corrupt compressed object";
        else if (rc == Z_BUF_ERROR || (rc == Z_OK && stream.avail_out != 0 && stream.avail_in == 0))
            verdict = "truncated compressed object";
        else if (rc != Z_OK) throw std::runtime_error("inflate: " + std::to_string(rc));
    }
    inflateEnd(&stream);
    return verdict;
}

// A zlib header (CMF, FLG) with the check bits that make it valid.
std::string zlib_header(unsigned cmf, unsigned flags) {
    unsigned flg = flags & 0xe0;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    return {static_cast<char>(cmf), static_cast<char>(flg)};
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// A file that cannot be measured, such as one never created, counts as 0 bytes, so a check for an
// upper limit needs no case of its own.
std::uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// GoogleTest builds a new fixture object for each test, so tests do not share the directory.
// Rounds of a loop inside one test do share both paths.
class InflateTest : public ::testing::Test {
protected:
    fs::path write_input(const std::string& bytes) {
        const fs::path path = dir / "object.z";
        test::write_text(path, bytes);
        return path;
    }
    fs::path output() const { return dir / "object.tmp"; }

    TempDir dir;
};

// Sizes around the 64 KiB input and 128 KiB output buffers, and a multi-megabyte file.
TEST_F(InflateTest, RoundTripGivesContentDigestAndSize) {
    // 0 covers a valid stream without content, 65536 one input buffer, 131072 exactly one output
    // buffer and 131073 one byte that spills into a second.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                   std::size_t{131072}, std::size_t{131073},
                                   std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const std::string content = test::pattern_bytes(size, static_cast<unsigned>(size));
        const fs::path input = write_input(compress_bytes(content));
        const InflateResult result = inflate_and_hash(input, output(), size);
        EXPECT_EQ(result.size, size);
        EXPECT_EQ(result.sha256, sha256_hex(content));
        EXPECT_EQ(test::read_text(output()), content);
    }
}

// Compressible content whose stream is far smaller than one input buffer but inflates to many
// output windows.
TEST_F(InflateTest, HighlyCompressedContentInflatesCompletely) {
    // 5 MiB is 40 output windows of 128 KiB, all coming from input that is read at once, so
    // inflating must go on while output is pending even with no new input.
    const std::string content(5 * 1024 * 1024, 'e');
    const fs::path input = write_input(compress_bytes(content, Z_BEST_COMPRESSION));
    const InflateResult result = inflate_and_hash(input, output(), content.size());
    EXPECT_EQ(result.size, content.size());
    EXPECT_EQ(result.sha256, sha256_hex(content));
}

// The stream marks its own end, so the 13 extra bytes must change neither the digest nor the size.
TEST_F(InflateTest, BytesAfterTheEndOfTheStreamAreIgnored) {
    const std::string content = test::pattern_bytes(1000, 3);
    const fs::path input = write_input(compress_bytes(content) + "trailing junk");
    const InflateResult result = inflate_and_hash(input, output(), content.size());
    EXPECT_EQ(result.sha256, sha256_hex(content));
    EXPECT_EQ(result.size, content.size());
}

TEST_F(InflateTest, DamagedStreamsFailWithTheirReason) {
    const std::string stream = compress_bytes(test::pattern_bytes(300000, 4));
    std::string flipped = stream;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string bad_checksum = stream;
    // A zlib stream ends with its Adler-32, so this leaves the compressed data whole and the
    // mismatch shows only after all content is inflated.
    bad_checksum.back() ^= 0x01;
    // Input that ends too early is called truncated, and input zlib rejects is called corrupt. The
    // HTML page fails at its first two bytes: 0x3C68 is 15464, which leaves 26 when divided by 31,
    // where a zlib header must leave 0.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty file", "", "truncated compressed object"},
        {"cut in the middle", stream.substr(0, stream.size() / 2), "truncated compressed object"},
        {"only the header", stream.substr(0, 2), "truncated compressed object"},
        {"not zlib at all", "<html><body>Not here</body></html>", "corrupt compressed object"},
        {"damaged in the middle", flipped, "corrupt compressed object"},
        {"wrong adler-32", bad_checksum, "corrupt compressed object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = write_input(c.bytes);
        try {
            // A limit of 1 GiB is far above the 300000 bytes of content, so the size limit cannot
            // end the run before the damage is met.
            inflate_and_hash(input, output(), 1 << 30);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The frame around the deflate data is read apart from zlib: every header zlib refuses, or cuts
// short, is refused the same way, and every one it takes is taken. zlib itself judges each case
// too, so the table cannot drift from what zlib does.
TEST_F(InflateTest, StreamFramesAreJudgedAsZlibJudgesThem) {
    const std::string content = test::pattern_bytes(70000, 8);
    const std::string stream = compress_bytes(content);
    const std::string body = stream.substr(2, stream.size() - 6);
    const std::string trailer = stream.substr(stream.size() - 4);
    std::string trailer_first_wrong = stream;
    trailer_first_wrong[stream.size() - 4] ^= 0x80;
    const std::string ok = "ok";
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;  // "ok" or the error text
    } cases[] = {
        {"one byte", stream.substr(0, 1), "truncated compressed object"},
        {"check bits wrong", std::string{stream[0], static_cast<char>(stream[1] ^ 1)} + body + trailer,
         "corrupt compressed object"},
        {"method other than deflate", zlib_header(0x77, 0x80) + body + trailer,
         "corrupt compressed object"},
        {"window larger than 32 KiB", zlib_header(0x88, 0x80) + body + trailer,
         "corrupt compressed object"},
        {"smallest window stated", zlib_header(0x08, 0x80) + body + trailer, ok},
        {"gzip magic", std::string("\x1f\x8b\x08\x00", 4) + body, "corrupt compressed object"},
        {"preset dictionary", zlib_header(0x78, 0x20) + "\x01\x02\x03\x04" + body + trailer,
         "corrupt compressed object"},
        // Read as deflate data, the id would be an empty final block and the Adler-32 of
        // nothing: zlib still stops at the id.
        {"preset dictionary id that reads as a stream",
         zlib_header(0x78, 0x20) + std::string("\x03\x00\x00\x00\x00\x01", 6),
         "corrupt compressed object"},
        {"preset dictionary id cut", zlib_header(0x78, 0x20) + "\x01\x02\x03",
         "truncated compressed object"},
        {"trailer missing", stream.substr(0, stream.size() - 4), "truncated compressed object"},
        {"trailer cut after one byte", stream.substr(0, stream.size() - 3),
         "truncated compressed object"},
        {"trailer cut before its last byte", stream.substr(0, stream.size() - 1),
         "truncated compressed object"},
        {"trailer's first byte wrong", trailer_first_wrong, "corrupt compressed object"},
        {"trailer complete, junk after it", stream + "\x00\x01", ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zlib_verdict(c.bytes), c.expected);
        const fs::path input = write_input(c.bytes);
        try {
            const InflateResult result = inflate_and_hash(input, output(), 1 << 30);
            EXPECT_EQ(ok, c.expected);
            EXPECT_EQ(result.sha256, sha256_hex(content));
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
    }
}

// The trailer is gathered across input buffers: stored streams (whose size follows the content
// byte for byte) ending on each byte around the 64 KiB boundary, so that the trailer lies before
// it, after it, or is split there in each possible way.
TEST_F(InflateTest, TrailerSplitAcrossInputBuffersIsRead) {
    std::vector<std::string> contents(5);  // by where the stream ends: 65536 + 0..4
    for (std::size_t length = 65536 - 200; length < 65536 + 200; ++length) {
        std::string content = random_bytes(length, static_cast<std::uint32_t>(length));
        const std::size_t end = compress_bytes(content, Z_NO_COMPRESSION).size();
        if (end >= 65536 && end <= 65540) contents[end - 65536] = std::move(content);
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stream ends at 65536 + " << i);
        const std::string& content = contents[i];
        ASSERT_FALSE(content.empty());
        std::string stream = compress_bytes(content, Z_NO_COMPRESSION);
        const fs::path input = write_input(stream);
        const InflateResult result = inflate_and_hash(input, output(), content.size());
        EXPECT_EQ(result.sha256, sha256_hex(content));
        EXPECT_EQ(result.size, content.size());
        for (const std::size_t from_end : {1, 4}) {
            std::string damaged = stream;
            damaged[damaged.size() - from_end] ^= 0x10;
            write_input(damaged);
            try {
                inflate_and_hash(input, output(), content.size());
                ADD_FAILURE() << "no error for a wrong trailer byte " << from_end << " from the end";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "corrupt compressed object");
            }
        }
    }
}

// The vector Adler-32 against zlib's on random bytes: lengths around its 16-byte blocks and
// its 5552-byte runs, odd start offsets, and start values up to the largest valid one. Bytes
// of 0xff from the largest start value are where a run too long for 32-bit sums would overflow.
TEST(Adler32Test, VectorCodeAgreesWithZlib) {
    if (!detail::adler32_vector_available()) GTEST_SKIP() << "no vector code on this processor";
    const std::string random = random_bytes(3 * 5552 + 64, 11);
    const std::string saturated(3 * 5552 + 64, '\xff');
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5552 + 16,
                                   2 * 5552 + 7, 3 * 5552 + 33};
    const std::uint32_t starts[] = {1, 0, 0x12345678 % 65521, (65520u << 16) | 65520u};
    for (const std::string* bytes : {&random, &saturated}) {
        for (const std::size_t offset : {0, 1, 3, 7}) {
            for (const std::size_t length : lengths) {
                for (const std::uint32_t start : starts) {
                    SCOPED_TRACE(testing::Message() << (bytes == &random ? "random" : "0xff")
                                                    << " offset " << offset << " length "
                                                    << length << " start " << start);
                    const auto* data =
                        reinterpret_cast<const unsigned char*>(bytes->data()) + offset;
                    EXPECT_EQ(detail::adler32_vector(start, data, length),
                              ::adler32_z(start, data, length));
                }
            }
        }
    }
}

// Whichever code the processor gets, a checksum continued over pieces is the checksum of the
// whole, as the inflating relies on (it checks one output buffer at a time).
TEST(Adler32Test, ChecksumContinuedOverPiecesIsTheWholeChecksum) {
    const std::string bytes = random_bytes(200003, 12);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t whole = static_cast<std::uint32_t>(::adler32_z(1, data, bytes.size()));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{17}, std::size_t{5553},
                                    std::size_t{131072}}) {
        SCOPED_TRACE(piece);
        std::uint32_t adler = 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            adler = detail::adler32(adler, data + at, std::min(piece, bytes.size() - at));
        }
        EXPECT_EQ(adler, whole);
    }
}

// 64 MiB of zeros in about 64 KiB: inflating stops just past the promised size, so the disk
// receives no more than that.
TEST_F(InflateTest, ZlibBombStopsJustPastTheExpectedSize) {
    const std::string bomb = zlib_bomb(64ull << 20);
    // Makes sure the input is really tiny, at least 512 times smaller than what it inflates to.
    ASSERT_LT(bomb.size(), 128u * 1024);
    const fs::path input = write_input(bomb);
    const std::uint64_t expected = 1024 * 1024;
    const InflateResult result = inflate_and_hash(input, output(), expected);
    // The size counts inflated bytes, including those past the limit, and here must lie between
    // 1048576 and 1310720. The file itself may hold at most 1048576.
    EXPECT_GT(result.size, expected);
    EXPECT_LT(result.size, expected + 256 * 1024);
    EXPECT_LE(size_of(output()), expected);
}

TEST_F(InflateTest, OutputOneByteLongerThanExpectedIsReportedAsLonger) {
    const std::string content = test::pattern_bytes(1001, 5);
    const fs::path input = write_input(compress_bytes(content));
    // The smallest excess, 1001 bytes against 1000, must show in the size and not as an exception.
    const InflateResult result = inflate_and_hash(input, output(), 1000);
    EXPECT_GT(result.size, 1000u);
}

TEST_F(InflateTest, UnopenableFilesAreNamed) {
    const fs::path missing = dir / "missing.z";
    try {
        inflate_and_hash(missing, output(), 10);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + missing.string());
    }

    const fs::path input = write_input(compress_bytes("abc"));
    // The parent of this path is a regular file, so the output cannot be created. The input is
    // valid, which leaves the output as the only cause of failure.
    const fs::path blocked = dir / "a-file" / "object.tmp";
    test::write_text(dir / "a-file", "x");
    try {
        inflate_and_hash(input, blocked, 10);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write " + blocked.string() + ": a file is in the way of a folder");
    }
}

TEST_F(InflateTest, FullDiskIsReported) {
    // On Linux this device can be opened, but writing to it fails as on a full disk. Systems
    // without it skip the test.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path input = write_input(compress_bytes(test::pattern_bytes(400000, 6)));
    try {
        inflate_and_hash(input, "/dev/full", 400000);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot write /dev/full: no space left on the disk");
    }
}

}  // namespace
}  // namespace emw
