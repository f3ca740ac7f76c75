// Each way the program writes a file, on a small disk of its own (a tmpfs the test mounts; the
// test skips, saying why, where it may not mount) that has run out of room, at the first byte or
// in the middle of the file: the failure says the disk is full, never that it reported a read or
// write error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/http.h"
#include "engine/file_ops.h"
#include "engine/inflate.h"
#include "support/fault_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::FaultServer;

// The 64-bit type carries over into every size computed from it, such as 768 * kKiB = 786432 for
// the content and kKiB * kKiB = 1 MiB for the disk.
constexpr std::uint64_t kKiB = 1024;

// A fixed seed gives the same bytes on each run, and random bytes hardly compress, so the
// compressed copy is about as large as the content.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // mt19937 yields 32-bit values, so the shift by 24 keeps the top 8 bits, one byte per draw.
    for (char& c : bytes) c = static_cast<char>(random() >> 24);
    return bytes;
}

std::string zlib_compress(const std::string& content) {
    // compressBound is the worst case for this length. compress2 reads size as the room in out and
    // overwrites it with the length used, to which the string is cut afterwards.
    uLongf size = compressBound(content.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(content.data()), content.size(), 1) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// The text a write to target gives the user, or "" when it succeeded.
using Write = std::function<std::string(const fs::path& target)>;

// Maps an error code to the convention of Write, in which empty text means success.
std::string text_of(const std::error_code& ec) { return ec ? system_error_text(ec) : ""; }

// Runs each way of writing against each amount of room. The sources stay on another file system,
// so only the target can run out of space.
TEST(FullDisk, EveryWayOfWritingSaysTheDiskIsFull) {
    test::TempDir dir;  // on the ordinary disk: the sources
    const std::string content = noise(768 * kKiB, 7);
    test::write_text(dir / "content", content);
    test::write_text(dir / "content.z", zlib_compress(content));
    test::write_text(dir / "depot" / "objects" / "ab" / "abc", content);
    FaultServer server;
    server.on("/object", FaultServer::answer(200, content));
    server.start();
    http::Options options;
    options.connect_timeout_ms = 5000;
    options.transfer_timeout_ms = 5000;

    struct Case {
        const char* name;
        Write write;
    };
    const Case cases[] = {
        {"copying (prepared copies, the program's own copy)",
         [&](const fs::path& target) {
             std::error_code ec;
             FileOps::real().copy_file(dir / "content", target, ec);
             return text_of(ec);
         }},
        {"moving from another disk",
         [&](const fs::path& target) {
             // The source is written anew for each run, since this case runs once per room and a
             // move may take its source away.
             test::write_text(dir / "moved", content);
             std::error_code ec;
             // Source and target lie on different file systems, where a plain rename cannot work,
             // so the bytes have to be copied and the copy meets the full disk.
             FileOps::real().move_once(dir / "moved", target, ec);
             return text_of(ec);
         }},
        {"moving from another disk with retries",
         [&](const fs::path& target) {
             test::write_text(dir / "moved", content);
             try {
                 // Unlike move_once, this call reports failure by throwing Error, so its message
                 // becomes the text to check.
                 FileOps::real().move_replace(dir / "moved", target);
             } catch (const Error& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"downloading from a folder depot",
         [&](const fs::path& target) {
             return fetch_to_file(parse_depot_location(path_to_utf8(dir / "depot")),
                                  "objects/ab/abc", target, options)
                 .error;
         }},
        {"downloading from a web depot",
         [&](const fs::path& target) {
             return fetch_to_file(parse_depot_location(server.base_url()), "object", target,
                                  options)
                 .error;
         }},
        {"inflating",
         [&](const fs::path& target) {
             try {
                 // The promised size is the true one, so the size limit is no reason for inflating
                 // to stop early.
                 inflate_and_hash(dir / "content.z", target, content.size());
             } catch (const Error& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"writing a small file in place of another",
         [&](const fs::path& target) {
             try {
                 FileOps::real().write_file_atomic(target, content);
             } catch (const Error& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
    };
    struct Room {
        const char* name;
        std::uint64_t left;  // bytes the disk still has when the write starts
    };
    // With 0 bytes left the first byte already fails. With 256 KiB left about a third of the 768
    // KiB content fits, so the failure comes in the middle.
    const Room rooms[] = {{"no room at all", 0}, {"room for a part", 256 * kKiB}};

    for (const Room& room : rooms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + room.name);
            std::string why_not;
            // Each pass gets a new disk, so nothing left by one case takes room from the next. At
            // 1 MiB an empty one could hold the whole content, so the filler is what makes the
            // write fail.
            const std::unique_ptr<test::SmallDisk> disk =
                test::SmallDisk::mount(kKiB * kKiB, &why_not);
            // GTEST_SKIP returns from the test body, so the remaining cases are not tried either.
            if (!disk) GTEST_SKIP() << "no small disk for this test: " << why_not;
            const fs::path filler = *disk / "filler";
            disk->fill(filler);
            if (room.left > 0) {
                // Cutting the end off the filler gives back the wanted room. The filler must be at
                // least room.left long, or the unsigned subtraction would wrap.
                fs::resize_file(filler, fs::file_size(filler) - room.left);
                ASSERT_GE(disk->free_bytes(), room.left);
                // If the whole 786432 bytes fitted, the write could succeed and the case would
                // show nothing about a full disk.
                ASSERT_LT(disk->free_bytes(), content.size());
            }
            const fs::path target = *disk / "target";
            const std::string text = c.write(target);
            // A search, not an exact match, because the ways of writing may word the rest
            // differently. Empty text, meaning the write succeeded, fails here too.
            EXPECT_NE(text.find("no space left on the disk"), std::string::npos) << text;
            EXPECT_EQ(text.find("read or write error"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace emw
