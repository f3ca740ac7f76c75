// Windows icon files with PNG-compressed images (understood since Windows Vista at every size).
#include <stdexcept>

#include "art.h"

namespace emw::art {
namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, unsigned v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> pack_ico(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& pngs) {
    std::vector<std::uint8_t> out;
    put16(out, 0);  // reserved
    put16(out, 1);  // type: icon
    put16(out, static_cast<unsigned>(pngs.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(pngs.size());
    for (const auto& [size, png] : pngs) {
        if (size < 1 || size > 256) throw std::runtime_error("icon sizes are 1 to 256 px");
        out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));  // width (0 = 256)
        out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));  // height
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<unsigned>(png.size()));
        put32(out, offset);
        offset += static_cast<unsigned>(png.size());
    }
    for (const auto& entry : pngs) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

}  // namespace emw::art
