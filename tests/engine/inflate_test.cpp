/*
 * Checks inflate_and_hash on real zlib streams: the bytes it writes, the size and SHA-256 it
 * returns, and the text of the Error it throws. The helpers build streams in memory, the fixture
 * stores them as a file in a temporary directory, and each test then inflates that file to a
 * second path and looks at the result, the output or the message. Damaged input and files that
 * cannot be opened or written end in an exception. Content longer than promised does not: the
 * returned size exceeds the expected one, so a caller has to compare the two.
 */
#include "engine/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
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
