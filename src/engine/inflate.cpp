/*
 * Streams a compressed file through two fixed buffers, writing and hashing each inflated block
 * before the next is made. One zlib stream lives for the whole call and keeps the position in both
 * buffers between passes of the loop. The loop ends at the stream's own end, at the size limit or
 * with an exception; the last two can leave a partial output file behind.
 */
#include "engine/inflate.h"

#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/sha256.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInputBytes = 64 * 1024;
constexpr std::size_t kOutputBytes = 128 * 1024;

// A zlib inflater that is always ended, whichever way inflating stops.
class Inflater {
public:
    // When this throws, the destructor does not run, so inflateEnd is called only on a stream that
    // was set up.
    Inflater() {
        if (inflateInit(&stream_) != Z_OK) throw Error("inflate init failed");
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream* operator->() { return &stream_; }
    z_stream* get() { return &stream_; }

private:
    // Zeroed members select zlib's default allocators and make avail_in 0, so the loop's first
    // pass reads the file.
    z_stream stream_{};
};

}  // namespace

InflateResult inflate_and_hash(const fs::path& input, const fs::path& output,
                               std::uint64_t max_size) {
    std::ifstream in(input, std::ios::binary);
    if (!in) throw Error("Cannot open " + path_to_utf8(input));
    errno = 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        const std::error_code ec = errno_error_code();
        throw Error(ec ? cannot_write_text(output, ec) : "Cannot write " + path_to_utf8(output));
    }

    Inflater inflater;
    const auto in_buffer = std::make_unique<unsigned char[]>(kInputBytes);
    const auto out_buffer = std::make_unique<unsigned char[]>(kOutputBytes);
    Sha256 hash;
    InflateResult result;
    bool exhausted = false;

    for (;;) {
        if (inflater->avail_in == 0 && !exhausted) {
            in.read(reinterpret_cast<char*>(in_buffer.get()), kInputBytes);
            const std::streamsize got = in.gcount();
            if (got <= 0 || in.eof()) exhausted = true;
            inflater->next_in = in_buffer.get();
            inflater->avail_in = static_cast<uInt>(got > 0 ? got : 0);
        }
        inflater->next_out = out_buffer.get();
        inflater->avail_out = kOutputBytes;
        const int rc = ::inflate(inflater.get(), Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT) {
            throw Error("corrupt compressed object");
        }
        if (rc == Z_MEM_ERROR) throw Error("not enough memory to inflate");

        const std::size_t produced = kOutputBytes - inflater->avail_out;
        // result.size is at most max_size here, so the unsigned subtraction cannot wrap. With
        // max_size 200000, a first full block of 131072 leaves 68928; a second full block then
        // returns size 262144 with only the first written and hashed.
        if (produced > max_size - result.size) {
            // More than the manifest promised: no need to inflate (or store) the rest.
            result.size += produced;
            result.sha256 = hash.finish_hex();
            return result;
        }
        if (produced > 0) {
            errno = 0;
            out.write(reinterpret_cast<const char*>(out_buffer.get()),
                      static_cast<std::streamsize>(produced));
            if (!out) throw Error(cannot_write_text(output, errno_error_code()));
            hash.update(out_buffer.get(), produced);
            result.size += produced;
        }
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR is not fatal and reaches this test. zlib may still hold output after the
        // input has run out, so only a pass that yields nothing shows truncation.
        if (exhausted && inflater->avail_in == 0 && produced == 0) {
            throw Error("truncated compressed object");
        }
    }

    // Buffered bytes may reach the file only now, so a late write failure has to show before the
    // result is returned.
    errno = 0;
    out.flush();
    out.close();
    if (out.fail()) throw Error(cannot_write_text(output, errno_error_code()));
    result.sha256 = hash.finish_hex();
    return result;
}

}  // namespace emw
