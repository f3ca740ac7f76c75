// Compressing files into depot objects and checking objects, through fixed buffers.
#include "objects.h"

#include <zlib.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "tool_system.h"

namespace emw::depot_tool {

namespace fs = std::filesystem;

namespace {

// Both of a writer's buffers have this size, and same_content fills whole chunks of it, so a
// buffer handed to that function must hold at least this much. The value must also fit zlib's uInt
// counters.
constexpr std::size_t kBufferSize = 256 * 1024;

// Byte-for-byte comparison of two files through the two buffers; false on any read failure.
bool same_content(const fs::path& a, const fs::path& b, std::uint8_t* buffer_a,
                  std::uint8_t* buffer_b) {
    ToolFile fa = ToolFile::open_read(a, false);
    ToolFile fb = ToolFile::open_read(b, false);
    if (!fa.valid() || !fb.valid()) return false;
    for (;;) {
        // read_full rather than read_some, since a short read in the middle of one file would
        // shift its chunks against the other's. Files of 300 KiB and 256 KiB agree on the first
        // chunk at best, then give 44 KiB against 0 and count as different.
        const std::int64_t got_a = fa.read_full(buffer_a, kBufferSize);
        const std::int64_t got_b = fb.read_full(buffer_b, kBufferSize);
        if (got_a < 0 || got_b < 0 || got_a != got_b) return false;
        if (got_a == 0) return true;
        if (std::memcmp(buffer_a, buffer_b, static_cast<std::size_t>(got_a)) != 0) return false;
    }
}

}  // namespace

// Held by pointer because zlib's internal state refers back to its z_stream, which must therefore
// stay at one address. The zeroed allocator fields select zlib's default allocator.
struct ObjectWriter::State {
    z_stream stream{};
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kBufferSize);
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kBufferSize);
};

ObjectWriter::ObjectWriter(int level) : state_(std::make_unique<State>()) {
    if (deflateInit(&state_->stream, level) != Z_OK) throw Error("deflate init failed");
}

ObjectWriter::~ObjectWriter() { deflateEnd(&state_->stream); }

// Uses the writer's single stream and buffers without locking, so calls running at the same time
// need a writer and a temporary path each, as compress_files arranges per worker.
StoredObject ObjectWriter::store(const fs::path& source, const fs::path& depot,
                                 const fs::path& temporary) {
    State& s = *state_;
    ToolFile in = ToolFile::open_read(source, true);
    if (!in.valid()) throw Error("Cannot open " + path_to_utf8(source));
    in.advise_sequential();
    ToolFile out = ToolFile::create(temporary);
    if (!out.valid()) throw Error("Cannot write " + path_to_utf8(temporary));

    // From here on the temporary file is removed on every failure.
    struct RemoveOnFailure {
        const fs::path& path;
        bool keep = false;
        ~RemoveOnFailure() {
            std::error_code ec;
            if (!keep) fs::remove(path, ec);
        }
    } cleanup{temporary};

    // The previous call may have completed its stream or thrown halfway through; the reset starts
    // a fresh one at the same level without allocating again.
    deflateReset(&s.stream);
    Sha256 hasher;
    StoredObject object;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::int64_t got = in.read_some(s.in.data(), s.in.size());
        if (got < 0) throw Error("Cannot read " + path_to_utf8(source));
        hasher.update(s.in.data(), static_cast<std::size_t>(got));
        object.size += static_cast<std::uint64_t>(got);
        s.stream.next_in = s.in.data();
        s.stream.avail_in = static_cast<uInt>(got);
        // A read of 0 bytes is the end of the file, and Z_FINISH then lets deflate close the
        // stream. An empty source gets here on its first pass and still yields a valid stream,
        // with size 0.
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A filled output buffer may leave more waiting inside zlib, so deflate runs again until
        // it leaves room. Z_BUF_ERROR from such an extra call only means that nothing was waiting,
        // hence the test for Z_STREAM_ERROR alone.
        do {
            s.stream.next_out = s.out.data();
            s.stream.avail_out = static_cast<uInt>(s.out.size());
            status = deflate(&s.stream, flush);
            if (status == Z_STREAM_ERROR) throw Error("deflate failed");
            const std::size_t produced = s.out.size() - s.stream.avail_out;
            if (!out.write_all(s.out.data(), produced)) {
                throw Error("Cannot write " + path_to_utf8(temporary) + " (disk full?)");
            }
            object.csize += produced;
        } while (s.stream.avail_out == 0);
    }
    // Closing comes before the comparison and the move, so a write error reported late is caught
    // while the depot's object is still untouched.
    if (!out.close_checked()) {
        throw Error("Cannot write " + path_to_utf8(temporary) + " (disk full?)");
    }
    object.sha256 = hasher.finish_hex();

    const fs::path target = depot / path_from_utf8(object_path(object.sha256));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    const auto existing = fs::symlink_status(target, ec);
    // symlink_status does not follow links: a link under the object's name is not accepted as an
    // object, and control goes on to the move.
    if (existing.type() == fs::file_type::regular) {
        const std::uint64_t existing_size = fs::file_size(target, ec);
        // Equal size and bytes settle the matter without inflating. Compression is over by now, so
        // both buffers are free to be overwritten.
        bool sound = !ec && existing_size == object.csize &&
                     same_content(target, temporary, s.in.data(), s.out.data());
        if (!sound) {
            // Another zlib or level may have made a different but equally valid stream.
            const ObjectCheck check = check_object_file(target);
            sound = check.error.empty() && check.sha256 == object.sha256 &&
                    check.size == object.size;
        }
        if (sound) {
            // The manifest records csize, so it must describe the file that stays: if this run
            // produced 900 bytes and the sound object there has 950, the result says 950.
            object.csize = existing_size;
            return object;  // the temporary file is removed by cleanup
        }
    }
    move_replace(temporary, target);
    cleanup.keep = true;
    object.added = true;
    return object;
}

// Does not touch the deflate stream, so it can run between calls to store. The size counts the
// bytes actually read, which lets reuse_unchanged notice a file that changed after the scan.
std::pair<std::string, std::uint64_t> ObjectWriter::hash(const fs::path& source) {
    ToolFile in = ToolFile::open_read(source, true);
    if (!in.valid()) throw Error("Cannot open " + path_to_utf8(source));
    Sha256 hasher;
    std::uint64_t size = 0;
    for (;;) {
        const std::int64_t got = in.read_some(state_->in.data(), state_->in.size());
        if (got < 0) throw Error("Cannot read " + path_to_utf8(source));
        if (got == 0) break;
        hasher.update(state_->in.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    return {hasher.finish_hex(), size};
}

// After an error, sha256 and size cover only the part that was inflated, so callers must look at
// error before they use them.
ObjectCheck check_object_file(const fs::path& path) {
    ObjectCheck check;
    ToolFile in = ToolFile::open_read(path, false);
    if (!in.valid()) {
        check.error = "Cannot open " + path_to_utf8(path);
        return check;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        check.error = "inflate init failed";
        return check;
    }
    std::vector<std::uint8_t> input(kBufferSize);
    std::vector<std::uint8_t> output(2 * kBufferSize);
    Sha256 hasher;
    bool exhausted = false;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // Input is refilled only when zlib has used up the last chunk, because one chunk can
        // inflate to many buffers of output.
        if (stream.avail_in == 0 && !exhausted) {
            const std::int64_t got = in.read_some(input.data(), input.size());
            if (got < 0) {
                check.error = "Cannot read " + path_to_utf8(path);
                break;
            }
            exhausted = got == 0;
            check.csize += static_cast<std::uint64_t>(got);
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = output.size() - stream.avail_out;
        hasher.update(output.data(), produced);
        check.size += produced;
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR ||
            status == Z_MEM_ERROR) {
            check.error = "corrupt compressed object";
            break;
        }
        // Z_BUF_ERROR alone only means no progress in this call. With the file at its end and no
        // output left to drain, it means the stream was cut; an empty file ends here too.
        if (status == Z_BUF_ERROR && exhausted && stream.avail_in == 0 && produced == 0) {
            check.error = "truncated compressed object";
            break;
        }
    }
    if (check.error.empty()) {
        // Anything after the stream's end is not part of a sound object.
        std::uint64_t extra = stream.avail_in;
        // The stream may end exactly at a chunk's edge, so the rest of the file is read as well. A
        // 100-byte stream in a 103-byte file leaves avail_in at 3 and is refused.
        while (!exhausted) {
            const std::int64_t got = in.read_some(input.data(), input.size());
            if (got <= 0) break;
            extra += static_cast<std::uint64_t>(got);
            check.csize += static_cast<std::uint64_t>(got);
        }
        if (extra > 0) check.error = "data after the end of the compressed stream";
    }
    inflateEnd(&stream);
    check.sha256 = hasher.finish_hex();
    return check;
}

}  // namespace emw::depot_tool
