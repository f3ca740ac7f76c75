// PLACEHOLDER icons for the Windows build, until the project's brand-art generator draws the real
// ones: two icon files (game.ico, devkit.ico) with PNG images of 16, 24, 32, 48, 64, 128 and
// 256 pixels. The game's is an ember-coloured diamond on a dark disc, the devkit's the same in
// teal with a bar across it, so that the two shortcuts can be told apart.
//
// A build-machine program: placeholder_icons <output folder>.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// PNG stores its numbers with the high byte first, while the ICO structures use the low byte
// first, hence the two sets of helpers. 256 is 00 00 01 00 here and 00 01 00 00 from put32le.
void put32be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}
void put16le(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length counts the data alone, but the checksum covers the type and the data, which is why
// the two are joined first. type must have at least four characters.
void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32be(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Pixels are 0xRRGGBBAA, so writing the high byte first gives the R, G, B, A order PNG expects.
// rgba must hold size * size values, row by row from the top.
Bytes encode_png(int size, const std::vector<std::uint32_t>& rgba) {
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        // Each row starts with its filter type, so a 16-pixel image has 16 * (1 + 64) = 1040 bytes
        // before compression.
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            const std::uint32_t p = rgba[static_cast<std::size_t>(y * size + x)];
            for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<unsigned char>(p >> shift));
        }
    }
    // packed_size goes in as the buffer's capacity, with compressBound giving the worst case, and
    // comes back as the length used; the resize then drops the unused tail.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32be(header, static_cast<std::uint32_t>(size));
    put32be(header, static_cast<std::uint32_t>(size));
    // The three zeros are the compression method, the filter method and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

// Coverage of one pixel by the shape, sampled 4 x 4 for soft edges.
template <typename Inside>
float coverage(int x, int y, int size, Inside inside) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            // Sample centres are mapped to -1..1 across the image, so shapes are described
            // independently of the pixel size. For size 16, x = 0 and sx = 0 this is 0.125 / 16 *
            // 2 - 1 = -0.984375.
            const float u = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4.0f) / static_cast<float>(size) * 2.0f - 1.0f;
            const float v = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4.0f) / static_cast<float>(size) * 2.0f - 1.0f;
            if (inside(u, v)) ++hits;
        }
    }
    return static_cast<float>(hits) / 16.0f;
}

// Mixes each of the four bytes separately, alpha included. With amount in 0..1 a result stays in
// 0..255 and cannot spill into its neighbour: 0x00 towards 0xE0 at 0.5 gives 112, or 0x70. On a
// transparent pixel, half coverage by an opaque colour gives alpha 128.
std::uint32_t blend(std::uint32_t under, std::uint32_t colour, float amount) {
    auto mix = [&](int shift) {
        const float a = static_cast<float>((under >> shift) & 0xFF);
        const float b = static_cast<float>((colour >> shift) & 0xFF);
        return static_cast<std::uint32_t>(std::lround(a + (b - a) * amount)) << shift;
    };
    return mix(24) | mix(16) | mix(8) | mix(0);
}

// Paints from back to front on transparent pixels: disc, diamond, then the optional bar. Changing
// the order would hide the smaller shapes under the disc.
std::vector<std::uint32_t> draw(int size, std::uint32_t accent, bool bar) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size * size), 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint32_t p = 0x00000000;
            p = blend(p, 0x1B1714FF, coverage(x, y, size, [](float u, float v) { return u * u + v * v <= 0.94f; }));
            p = blend(p, accent, coverage(x, y, size, [](float u, float v) { return std::fabs(u) + std::fabs(v) <= 0.62f; }));
            if (bar) {
                // The bar is wider than the diamond, 0.72 against 0.62, so its ends show on the
                // disc. Being thin, it depends on the sampling: at 16 pixels, row 8 has three of
                // its four sample lines within 0.09, which gives 0.75 coverage along the middle of
                // the bar.
                p = blend(p, 0xE8E2D6FF, coverage(x, y, size, [](float u, float v) { return std::fabs(v) <= 0.09f && std::fabs(u) <= 0.72f; }));
            }
            pixels[static_cast<std::size_t>(y * size + x)] = p;
        }
    }
    return pixels;
}

bool write_icon(const std::string& file, std::uint32_t accent, bool bar) {
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    std::vector<Bytes> images;
    // The images are encoded before anything is laid out, because the directory at the front needs
    // their lengths.
    for (const int size : sizes) images.push_back(encode_png(size, draw(size, accent, bar)));
    Bytes out;
    put16le(out, 0);
    put16le(out, 1);  // icon
    put16le(out, static_cast<std::uint16_t>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 7 = 118
    // for the first. Each entry then moves the offset on by its image's length, so the images must
    // be appended in the same order.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        // Width and height have one byte each, and the format writes 256 as 0.
        out.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));
        out.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));
        // No palette, then a reserved byte.
        out.push_back(0);
        out.push_back(0);
        put16le(out, 1);   // planes
        put16le(out, 32);  // bits per pixel
        put32le(out, static_cast<std::uint32_t>(images[i].size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters too, since buffered data may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: placeholder_icons <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The folder must already exist, as fopen does not create it. If the first icon fails, the
    // second is not attempted. The exit code is 1 for a failed write and 2 for wrong arguments.
    if (!write_icon(folder + "/game.ico", 0xE0702AFF, false) ||
        !write_icon(folder + "/devkit.ico", 0x3AA39AFF, true)) {
        std::fprintf(stderr, "placeholder_icons: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
