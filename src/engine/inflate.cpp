// Inflating a downloaded object. zlib inflates the raw deflate data; the two-byte zlib header
// before it and the Adler-32 trailer after it are read here, so that the checksum of the content
// is computed with SSSE3 instructions (zlib's own loop is scalar and costs about a fifth of the
// inflating). A stream is accepted or refused exactly as zlib's own framing would: the same
// header checks, the same trailer comparison, the same texts.
#include "engine/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "platform/file_sync.h"
#include "platform/real_folders.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define EMW_ADLER32_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInputBytes = 64 * 1024;
constexpr std::size_t kOutputBytes = 128 * 1024;
// The output is handed to the disk in steps of this much while inflating goes on, so that the
// flush the caller makes before relying on the file finds little left to write.
constexpr std::uint64_t kWriteBackStep = 1024 * 1024;

constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced (zlib's NMAX, a
// whole number of 16-byte blocks).
constexpr std::size_t kAdlerRun = 5552;

// A raw deflate inflater that is always ended, whichever way inflating stops.
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw Error("inflate init failed");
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

// The bytes around the deflate data, gathered across input buffers: the header (CMF, FLG and,
// when FLG asks for a preset dictionary, its four-byte id) and the trailer (the Adler-32 of the
// content, most significant byte first).
class Frame {
public:
    enum class Part { Header, Body, Trailer, Done };

    Part part() const { return part_; }

    // Takes what the current part needs from the input. Throws "corrupt compressed object"
    // where zlib reports a data error or asks for a dictionary (no object has one).
    void take(z_stream& input) {
        const std::size_t want = part_ == Part::Header ? header_bytes() : 4;
        while (have_ < want && input.avail_in > 0) {
            bytes_[have_++] = *input.next_in++;
            --input.avail_in;
        }
        if (part_ == Part::Header && have_ >= 2) check_header();
        if (have_ < (part_ == Part::Header ? header_bytes() : 4)) return;
        if (part_ == Part::Header) {
            // zlib stops at a dictionary id: it cannot go on without the dictionary.
            if (header_bytes() > 2) throw Error("corrupt compressed object");
            part_ = Part::Body;
        } else {
            const std::uint32_t stated = (std::uint32_t{bytes_[0]} << 24) |
                                         (std::uint32_t{bytes_[1]} << 16) |
                                         (std::uint32_t{bytes_[2]} << 8) | bytes_[3];
            if (stated != adler_) throw Error("corrupt compressed object");
            part_ = Part::Done;
        }
        have_ = 0;
    }

    void content(const unsigned char* data, std::size_t size) {
        adler_ = detail::adler32(adler_, data, size);
    }

    // The deflate data ended: the trailer comes next.
    void body_ended() { part_ = Part::Trailer; }

private:
    std::size_t header_bytes() const { return have_ >= 2 && (bytes_[1] & 0x20) ? 6 : 2; }

    // zlib's checks, in its order: the check bits, the method (deflate), the window size.
    void check_header() const {
        const unsigned cmf = bytes_[0];
        const unsigned flg = bytes_[1];
        if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) + 8 > 15) {
            throw Error("corrupt compressed object");
        }
    }

    Part part_ = Part::Header;
    unsigned char bytes_[6] = {};
    std::size_t have_ = 0;
    std::uint32_t adler_ = 1;
};

}  // namespace

InflateResult inflate_and_hash(const fs::path& input, const fs::path& output,
                               std::uint64_t max_size) {
    std::ifstream in(input, std::ios::binary);
    if (!in) throw Error("Cannot open " + path_to_utf8(input));
    // Below a confined install root (the staging folder), through no link on the way or at the
    // output's name.
    FileBelow out;
    std::error_code ec;
    if (!out.open(confining_root(output), output, false, ec)) {
        throw Error(ec ? cannot_write_text(output, ec) : "Cannot write " + path_to_utf8(output));
    }

    Inflater inflater;
    Frame frame;
    const auto in_buffer = std::make_unique<unsigned char[]>(kInputBytes);
    const auto out_buffer = std::make_unique<unsigned char[]>(kOutputBytes);
    Sha256 hash;
    InflateResult result;
    bool exhausted = false;
    std::uint64_t handed_to_disk = 0;

    while (frame.part() != Frame::Part::Done) {
        if (inflater->avail_in == 0 && !exhausted) {
            in.read(reinterpret_cast<char*>(in_buffer.get()), kInputBytes);
            const std::streamsize got = in.gcount();
            if (got <= 0 || in.eof()) exhausted = true;
            inflater->next_in = in_buffer.get();
            inflater->avail_in = static_cast<uInt>(got > 0 ? got : 0);
        }
        if (frame.part() != Frame::Part::Body) {
            frame.take(*inflater.get());
            if (frame.part() != Frame::Part::Done && exhausted && inflater->avail_in == 0) {
                throw Error("truncated compressed object");
            }
            continue;
        }
        inflater->next_out = out_buffer.get();
        inflater->avail_out = kOutputBytes;
        const int rc = ::inflate(inflater.get(), Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT) {
            throw Error("corrupt compressed object");
        }
        if (rc == Z_MEM_ERROR) throw Error("not enough memory to inflate");

        const std::size_t produced = kOutputBytes - inflater->avail_out;
        if (produced > max_size - result.size) {
            // More than the manifest promised: no need to inflate (or store) the rest.
            result.size += produced;
            result.sha256 = hash.finish_hex();
            return result;
        }
        if (produced > 0) {
            if (!out.write(out_buffer.get(), produced, ec)) {
                throw Error(cannot_write_text(output, ec));
            }
            hash.update(out_buffer.get(), produced);
            frame.content(out_buffer.get(), produced);
            result.size += produced;
            if (result.size - handed_to_disk >= kWriteBackStep) {
                start_write_back(output);
                handed_to_disk = result.size;
            }
        }
        if (rc == Z_STREAM_END) {
            frame.body_ended();
        } else if (exhausted && inflater->avail_in == 0 && produced == 0) {
            throw Error("truncated compressed object");
        }
    }

    if (!out.close(ec)) throw Error(cannot_write_text(output, ec));
    start_write_back(output);
    result.sha256 = hash.finish_hex();
    return result;
}

namespace detail {

std::uint32_t adler32(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    static const bool vector = adler32_vector_available();
    if (vector) return adler32_vector(adler, data, size);
    return static_cast<std::uint32_t>(::adler32_z(adler, data, size));
}

#ifdef EMW_ADLER32_X86

bool adler32_vector_available() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0;  // SSSE3
}

// For each run of whole 16-byte blocks: s1 grows by the sum of the bytes; s2 grows by s1 once
// per byte, which over a block is 16 times the s1 before the block plus the bytes weighted
// 16, 15, ..., 1. The lanes keep partial sums (bytes summed against zero, weighted byte pairs)
// that are added up and reduced once per run; the bytes after the last whole block go through
// the plain loop. (128-bit vectors only: the Windows build cannot rely on 32-byte stack
// alignment.)
__attribute__((target("ssse3"))) std::uint32_t adler32_vector(std::uint32_t adler,
                                                              const unsigned char* data,
                                                              std::size_t size) {
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const __m128i weights =
        _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (size >= 16) {
        std::size_t run = std::min(size, kAdlerRun) / 16 * 16;
        size -= run;
        __m128i sum1 = _mm_cvtsi32_si128(static_cast<int>(s1));
        __m128i sum2 = _mm_cvtsi32_si128(static_cast<int>(s2));
        __m128i before = zero;  // the s1 lanes before each block, summed
        for (; run > 0; run -= 16, data += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            before = _mm_add_epi32(before, sum1);
            sum1 = _mm_add_epi32(sum1, _mm_sad_epu8(bytes, zero));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(bytes, weights), ones));
        }
        sum2 = _mm_add_epi32(sum2, _mm_slli_epi32(before, 4));
        std::uint32_t lanes1[4];
        std::uint32_t lanes2[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes1), sum1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes2), sum2);
        std::uint64_t total1 = 0;
        std::uint64_t total2 = 0;
        for (int i = 0; i < 4; ++i) {
            total1 += lanes1[i];
            total2 += lanes2[i];
        }
        s1 = static_cast<std::uint32_t>(total1 % kAdlerBase);
        s2 = static_cast<std::uint32_t>(total2 % kAdlerBase);
    }
    for (; size > 0; --size, ++data) {
        s1 += *data;
        s2 += s1;
    }
    return ((s2 % kAdlerBase) << 16) | (s1 % kAdlerBase);
}

#else  // no x86 vector code on this target

bool adler32_vector_available() { return false; }

std::uint32_t adler32_vector(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::adler32_z(adler, data, size));
}

#endif

}  // namespace detail

}  // namespace emw
