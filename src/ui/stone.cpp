// The panel's stone texture: fractal value noise on a tiling lattice, seven soft bands and sparse
// speckles, in dark blue-grey.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/scenery.h"

namespace emw::app {
namespace {

// Hashes three integers to a repeatable value from 0 to 1. The arithmetic is unsigned, so overflow
// wraps by definition; the low 16 bits of the mix are divided by their maximum, 65535.
float lattice(std::uint32_t e, std::uint32_t x, std::uint32_t y) {
    std::uint32_t n = e * 0x7FFFFFFFu + x * 374761393u + y * 668265263u;
    n = (n ^ (n >> 13)) * 1274126177u;
    return static_cast<float>((n ^ (n >> 16)) & 0xFFFFu) / 65535.0f;
}

std::uint32_t wrap(long v, long c) {
    // In C++ the remainder of a negative number is negative, hence the added c: -1 with c = 8
    // gives 7. An index of 8 gives 0, which joins the right edge to the left. c must be positive.
    return static_cast<std::uint32_t>(((v % c) + c) % c);
}

float noise(float x, float y, int width, int height) {
    float sum = 0;
    for (int o = 0; o <= 4; ++o) {
        // The lattice has 8, 16, 32, 64 and 128 cells across the texture, whatever its size, while
        // the amplitude halves from 1/2 to 1/32. Whole cell counts are what make the pattern tile.
        const long c = 8L << o;
        const float amplitude = std::pow(0.5f, static_cast<float>(o + 1));
        const float gx = static_cast<float>(c) * x / static_cast<float>(width);
        const float gy = static_cast<float>(c) * y / static_cast<float>(height);
        const float fx0 = std::floor(gx), fy0 = std::floor(gy);
        const long X = static_cast<long>(fx0), Y = static_cast<long>(fy0);
        const float fx = gx - fx0, fy = gy - fy0;
        const std::uint32_t e = static_cast<std::uint32_t>(o + 1);
        const float v00 = lattice(e, wrap(X, c), wrap(Y, c));
        const float v10 = lattice(e, wrap(X + 1, c), wrap(Y, c));
        const float v01 = lattice(e, wrap(X, c), wrap(Y + 1, c));
        const float v11 = lattice(e, wrap(X + 1, c), wrap(Y + 1, c));
        // Smoothstep weights have zero slope at 0 and 1, so neighbouring cells meet without
        // visible creases.
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float top = v00 + (v10 - v00) * sx, bottom = v01 + (v11 - v01) * sx;
        sum += amplitude * (top + (bottom - top) * sy);
    }
    // The five amplitudes add up to 0.96875, so the division brings the sum back to 0..1.
    return sum / 0.96875f;
}

std::uint8_t channel(float value) {
    // Clamping must precede the cast, because converting a float outside the byte's range is
    // undefined.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

std::vector<unsigned char> make_stone_texture(int width, int height) {
    std::vector<unsigned char> pixels;
    if (width <= 0 || height <= 0) return pixels;
    // Widening the first factor makes the whole product size_t, so large textures do not overflow
    // int.
    pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float m = noise(static_cast<float>(x), static_cast<float>(y), width, height);
            // The sine runs through seven periods from top to bottom, so the bands tile too; the
            // noise term bends them.
            const float b = std::sin(9 * m + 6.2831f * 7 * static_cast<float>(y) / static_cast<float>(height));
            // This is the mix of lattice with its first argument at 99, which the octaves (1 to 5)
            // never use, so speckles are independent of the noise. About 1.5 % of values pass the
            // 0.985 threshold.
            std::uint32_t n = static_cast<std::uint32_t>(y) * 668265263u + 0x7FFFFF9Du +
                              static_cast<std::uint32_t>(x) * 374761393u;
            n = (n ^ (n >> 13)) * 1274126177u;
            const float speckle = static_cast<float>((n ^ (n >> 16)) & 0xFFFFu) / 65535.0f > 0.985f ? 0.12f : 0.0f;
            // With m = 0.5, b = 0 and no speckle, v is 0.55 and the pixel becomes (38, 42, 49); a
            // speckle lifts v to 0.67 and the pixel to (42, 46, 54).
            const float v = std::clamp((m - 0.5f) * 0.9f + 0.55f + 0.03f * b + speckle, 0.0f, 1.0f);
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = channel(34 * v + 20);
            p[1] = channel(35 * v + 23);
            p[2] = channel(38 * v + 29);
            p[3] = 255;
        }
    }
    return pixels;
}

}  // namespace emw::app
