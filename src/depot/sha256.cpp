// SHA-256 (FIPS 180-4) with two block functions: the portable one below, and one built on the
// x86 SHA extensions (SHA-NI), chosen once at run time when the processor has them.
#include "depot/sha256.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/files.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define EMW_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace emw {

namespace {

constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The 16-byte alignment is required by four_rounds, which reads this table with an aligned load
// that faults on any other address.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// A multiple of 64, so a full chunk is 1024 whole blocks, which update compresses in place without
// going through its buffer.
constexpr std::size_t kFileChunk = 65536;

// A plain running total that orders no other data, so relaxed atomic access is enough even when
// several threads hash files.
std::atomic<std::uint64_t> g_file_bytes_hashed{0};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 61 62
// 63 80 (hex) gives 0x61626380. The casts come before the shifts because a byte would otherwise be
// promoted to signed int.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

using BlockFunction = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

// Picked once; every hasher in the process uses the same block function.
BlockFunction block_function() {
    // A function-local static is initialised once even when threads race here, so the processor is
    // queried on the first call only.
    static const BlockFunction chosen = detail::sha256_hardware_available()
                                            ? &detail::sha256_blocks_hardware
                                            : &detail::sha256_blocks_portable;
    return chosen;
}

}  // namespace

namespace detail {

void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // A ring of the last 16 schedule words instead of all 64: round i looks back at most 16 words,
    // so index & 15 finds each of them.
    std::uint32_t w[16];
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t wi;
            if (i < 16) {
                wi = load_be32(data + 4 * i);
            } else {
                const std::uint32_t w15 = w[(i - 15) & 15];
                const std::uint32_t w2 = w[(i - 2) & 15];
                const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
                const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
                // w[i & 15] still holds word i - 16 here, because it is overwritten only
                // afterwards. Round 16, for example, combines w[0], w[1], w[9] and w[14] and then
                // stores its result in w[0].
                wi = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
            }
            w[i & 15] = wi;
            const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t choose = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + big_s1 + choose + kRoundConstants[i] + wi;
            const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = big_s0 + majority;
            // The order matters: each word moves down before its own slot is overwritten, and e
            // must take the old d before d receives c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the state from before the block chains the blocks together; the additions wrap
        // modulo 2^32, as the algorithm requires.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef EMW_SHA256_X86

bool sha256_hardware_available() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // SSSE3 covers the byte shuffle and alignr, SSE4.1 the blend. Both flags are taken from ecx
    // now, since the next query overwrites it.
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    // Fails when the processor does not report leaf 7, which then counts as having no SHA
    // extensions.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

namespace {

// Enables these instructions for the marked functions alone, so the rest of the file still runs on
// processors without them. A marked function may therefore be entered only after
// sha256_hardware_available returned true.
#define EMW_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds: the message words plus their constants, two rounds per instruction. state0 holds
// the working words A, B, E, F and state1 C, D, G, H.
EMW_SHA_TARGET inline __attribute__((always_inline)) void four_rounds(__m128i& state0,
                                                                      __m128i& state1,
                                                                      __m128i words, int group) {
    // group counts in fours of rounds: group 4 loads the constants of rounds 16 to 19.
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
    __m128i sum = _mm_add_epi32(words, k);
    // Two rounds turn the old A, B, E, F into the new C, D, G, H, so only the other half is
    // computed. It lands in state1 and the roles swap; the second instruction swaps them back,
    // leaving both names correct on return.
    state1 = _mm_sha256rnds2_epu32(state1, state0, sum);
    // The instruction reads only the low two lanes, so the sums for the third and fourth round are
    // moved down.
    sum = _mm_shuffle_epi32(sum, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, sum);
}

// The next four schedule words from the previous sixteen (w0 oldest).
EMW_SHA_TARGET inline __attribute__((always_inline)) __m128i next_words(__m128i w0, __m128i w1,
                                                                        __m128i w2, __m128i w3) {
    // For words 16 to 19, msg1 adds the sigma-0 terms of words 1 to 4 to words 0 to 3, and alignr
    // supplies words 9 to 12. msg2 adds the sigma-1 terms, including those of words 16 and 17,
    // which it has only just produced itself.
    __m128i x = _mm_sha256msg1_epu32(w0, w1);
    x = _mm_add_epi32(x, _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(x, w3);
}

}  // namespace

EMW_SHA_TARGET void sha256_blocks_hardware(std::uint32_t state[8], const std::uint8_t* data,
                                           std::size_t blocks) {
    // Reverses the bytes within each 32-bit lane, because the message words are big-endian and x86
    // loads are little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // A B C D / E F G H -> A B E F / C D G H in the lane order the instructions expect.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // Lanes from low to high: tmp becomes B A D C and state1 becomes H G F E. alignr then joins F
    // E B A into state0, and the blend leaves H G D C in state1.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        // The state stays in the packed order from block to block, so the rearranging is done once
        // per call, not once per block.
        const __m128i saved0 = state0;
        const __m128i saved1 = state1;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byte_swap);
        four_rounds(state0, state1, w0, 0);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
        four_rounds(state0, state1, w1, 1);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
        four_rounds(state0, state1, w2, 2);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);
        four_rounds(state0, state1, w3, 3);

        // Three passes of 16 rounds cover rounds 16 to 63. The arguments rotate so that the oldest
        // four words come first; each result replaces them and at once serves as the newest input
        // of the next call.
        for (int group = 4; group < 16; group += 4) {
            w0 = next_words(w0, w1, w2, w3);
            four_rounds(state0, state1, w0, group);
            w1 = next_words(w1, w2, w3, w0);
            four_rounds(state0, state1, w1, group + 1);
            w2 = next_words(w2, w3, w0, w1);
            four_rounds(state0, state1, w2, group + 2);
            w3 = next_words(w3, w0, w1, w2);
            four_rounds(state0, state1, w3, group + 3);
        }

        state0 = _mm_add_epi32(state0, saved0);
        state1 = _mm_add_epi32(state1, saved1);
    }

    // Back to A B C D / E F G H.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    // With tmp now A B E F and state1 turned into G H C D, the blend gives A B C D and alignr
    // gives E F G H.
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef EMW_SHA_TARGET

#else  // no x86 SHA extensions on this target

bool sha256_hardware_available() { return false; }

// Keeps the symbol defined on every target, with the same result as the portable function.
void sha256_blocks_hardware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    sha256_blocks_portable(state, data, blocks);
}

#endif

}  // namespace detail

Sha256::Sha256() { std::memcpy(state_, kInitialState, sizeof state_); }

// Tops up a partly filled buffer, compresses whole blocks from the caller's memory, then keeps the
// rest. Between calls fill_ stays below 64. With 60 bytes buffered, 200 more complete one block
// with 4, compress three blocks directly (192) and leave 4 in the buffer.
void Sha256::update(const void* data, std::size_t length) {
    if (length == 0) return;  // data may be null then
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    total_ += length;
    if (fill_ > 0) {
        const std::size_t take = length < 64 - fill_ ? length : 64 - fill_;
        std::memcpy(buffer_ + fill_, bytes, take);
        fill_ += take;
        bytes += take;
        length -= take;
        // Still not full means that all the input was taken, so nothing is left to process.
        if (fill_ < 64) return;
        block_function()(state_, buffer_, 1);
        fill_ = 0;
    }
    if (length >= 64) {
        const std::size_t blocks = length / 64;
        block_function()(state_, bytes, blocks);
        bytes += blocks * 64;
        length -= blocks * 64;
    }
    // fill_ is 0 whenever bytes are left here, so the remainder goes to the start of the buffer.
    if (length > 0) {
        std::memcpy(buffer_, bytes, length);
        fill_ = length;
    }
}

Sha256Digest Sha256::finish() {
    // The length field counts message bits only; the padding below goes straight into the buffer
    // and never touches total_.
    const std::uint64_t bit_length = total_ * 8;
    // There is always room for the marker byte, because update leaves at most 63 bytes in the
    // buffer.
    buffer_[fill_++] = 0x80;
    // The last 8 bytes of the final block are reserved for the length. A 55-byte message fits with
    // its marker in one block (fill_ is 56); a 56-byte one needs a second.
    if (fill_ > 56) {
        std::memset(buffer_ + fill_, 0, 64 - fill_);
        block_function()(state_, buffer_, 1);
        fill_ = 0;
    }
    std::memset(buffer_ + fill_, 0, 56 - fill_);
    // Big-endian, highest byte first: a 3-byte message has 24 bits, so only the last byte is
    // non-zero, 0x18.
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = std::uint8_t(bit_length >> (56 - 8 * i));
    block_function()(state_, buffer_, 1);

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, state_[i]);

    // Ready for the next message.
    std::memcpy(state_, kInitialState, sizeof state_);
    fill_ = 0;
    total_ = 0;
    return digest;
}

std::string Sha256::finish_hex() {
    const Sha256Digest digest = finish();
    return to_hex(digest.data(), digest.size());
}

std::string to_hex(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes.data(), bytes.size()); }

std::string sha256_hex(const void* data, std::size_t length) {
    Sha256 hasher;
    hasher.update(data, length);
    return hasher.finish_hex();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
    // Shared: hashing an installed file must not stop another copy of the program from
    // replacing it at the same moment.
    SharedReadFile in(path);
    if (!in.is_open()) throw Error("Cannot open " + display_path(path));

    const std::unique_ptr<char[]> chunk(new char[kFileChunk]);
    Sha256 hasher;
    for (;;) {
        // A short read is fine, since update accepts any length; only 0 ends the loop, and a
        // negative result is a failure.
        const std::int64_t got = in.read(chunk.get(), kFileChunk);
        if (got < 0) throw Error("Cannot read " + display_path(path));
        if (got == 0) break;
        hasher.update(chunk.get(), static_cast<std::size_t>(got));
        // Counted chunk by chunk, so bytes hashed before a failed read remain in the total.
        g_file_bytes_hashed.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    return hasher.finish_hex();
}

std::uint64_t file_bytes_hashed() { return g_file_bytes_hashed.load(std::memory_order_relaxed); }

}  // namespace emw
