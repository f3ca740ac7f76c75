// The lenient base64 decoder (keys and signatures come through it) on hostile text: what it
// decodes encodes and decodes back to the same bytes, and the key reader accepts exactly the
// texts that decode to 32 bytes.
#include <cstdint>
#include <string>

#include "depot/error.h"
#include "depot/keys.h"
#include "fuzz_check.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = emw::fuzz::as_text(data, size);
    const auto decoded = emw::base64_decode(text);
    bool key_accepted = true;
    try {
        emw::parse_public_key(text);
    } catch (const emw::Error&) {
        key_accepted = false;
    }
    require(key_accepted == (decoded && decoded->size() == 32), "keys are 32 decoded bytes");
    if (!decoded) return 0;
    require(decoded->size() <= size * 3 / 4 + 2, "no more bytes than the text holds");
    const std::string again = emw::base64_encode(decoded->data(), decoded->size());
    const auto round = emw::base64_decode(again);
    require(round && *round == *decoded, "encoding what was decoded gives it back");
    return 0;
}
