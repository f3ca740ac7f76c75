/*
 * Turns a file name into a key that can be compared without regard to case: each character is
 * decoded from UTF-8, replaced by its entry in a sorted folding table and encoded again. fold_case
 * runs the loop and handles ASCII bytes itself; the rest pass through decode, fold and encode.
 * decode moves the shared position on by at least one byte whatever it meets, so the loop also
 * ends on malformed text.
 */
#include "depot/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace emw {

namespace {

struct Folding {
    std::uint32_t from;
    std::uint32_t to;
};

// Ascending by from.
constexpr Folding kFoldings[] = {
#include "depot/case_folding_table.inc"
};

constexpr char32_t kReplacement = 0xFFFD;

char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    // The search needs the table's ascending order and yields the first entry not below c. That
    // entry may belong to a later character, hence the equality test; a character without an entry
    // folds to itself.
    const auto it = std::lower_bound(std::begin(kFoldings), std::end(kFoldings), c,
                                     [](const Folding& f, char32_t value) { return f.from < value; });
    return it != std::end(kFoldings) && it->from == c ? it->to : c;
}

// Decodes one character at text[at], advancing at past it. An invalid or truncated sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF gives U+FFFD for its first byte only.
char32_t decode(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
    // refused as overlong.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    }
    // Length 0 means a stray continuation byte or an impossible lead byte. The size test must
    // precede the loop, which reads the following bytes unchecked.
    if (length == 0 || at + length > text.size()) {
        ++at;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Skipping only the lead lets the byte that broke the sequence count for itself: C3 41
            // folds to U+FFFD and then 'a'.
            ++at;
            return kReplacement;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += length;
    return value;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {  // the common case, without decoding
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            ++at;
            continue;
        }
        encode(fold(decode(text, at)), out);
    }
    return out;
}

}  // namespace emw
