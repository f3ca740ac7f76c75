// The wordmark: EMBERWAKE in Cinzel Decorative Bold, gold with a dark engraved outline and a lit
// upper edge, over a flourish of two tapering gold bars around an ember-coloured diamond.
#include <algorithm>
#include <cmath>

#include "art.h"

namespace emw::art {

Canvas draw_wordmark(const Font& font, int width, int height) {
    const std::string name = "EMBERWAKE";
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    Canvas canvas(width, height);

    // Fit the name to 92 % of the width.
    float advance = 0;
    const float trial = 100.0f;
    font.text_path(name, trial, trial * 0.045f, &advance);
    const float pixel_height = trial * (0.92f * W) / advance;
    const float tracking = pixel_height * 0.045f;
    Path text = font.text_path(name, pixel_height, tracking, &advance);
    const float cap = font.cap_height(pixel_height);
    const float baseline = H * 0.47f + cap / 2;
    const Vec origin{(W - advance) / 2, baseline};
    const Path placed = text.transformed(1.0f, origin);
    const Mask text_mask = rasterize(placed, width, height);

    // Dark engraved outline and a soft shadow below it.
    const float line = std::max(1.0f, H * 0.011f);
    const Mask outline = grow(text_mask, line * 1.6f);
    canvas.fill(blur(outline, line * 2.5f), hex(0x000000), 0.55f);
    canvas.fill(outline, hex(0x1A0F05), 0.95f);

    // Gold body: pale at the cap line, warm gold in the middle, dark gold at the baseline.
    const float top = baseline - cap, bottom = baseline;
    canvas.fill(text_mask, [=](float, float y) {
        const float t = std::clamp((y - top) / (bottom - top), 0.0f, 1.0f);
        if (t < 0.42f) return mix(hex(0xFFF3CC), hex(0xF0C468), t / 0.42f);
        if (t < 0.58f) return mix(hex(0xF0C468), hex(0xD4A04A), (t - 0.42f) / 0.16f);
        return mix(hex(0xD4A04A), hex(0x8C6D16), (t - 0.58f) / 0.42f);
    });
    // Lit upper edges: the text minus itself moved down a little.
    const Mask lower = rasterize(text.transformed(1.0f, origin + Vec{0, line * 1.2f}), width, height);
    canvas.fill(subtract(text_mask, lower), hex(0xFFF8E4), 0.7f);

    // Flourish under the name.
    const float y = baseline + (H - baseline) * 0.52f;
    const float cx = W / 2;
    const float gap = H * 0.075f, reach = W * 0.40f, thick = std::max(1.2f, H * 0.016f);
    Path bars;
    for (float side : {-1.0f, 1.0f}) {
        bars.polygon({{cx + side * gap, y - thick / 2}, {cx + side * reach, y},
                      {cx + side * gap, y + thick / 2}});
    }
    const Mask bar_mask = rasterize(bars, width, height);
    canvas.fill(grow(bar_mask, line), hex(0x1A0F05), 0.8f);
    canvas.fill(bar_mask, [=](float x, float) {
        const float t = std::clamp((std::fabs(x - cx) - gap) / (reach - gap), 0.0f, 1.0f);
        return mix(hex(0xF6DC9A), hex(0xD4A04A, 0.0f), t * t);
    });
    // Small studs where the bars begin, and the diamond between them.
    for (float side : {-1.0f, 1.0f}) {
        Path stud;
        stud.circle({cx + side * (gap + thick * 1.6f), y}, thick * 0.9f);
        canvas.fill(rasterize(stud, width, height), hex(0xF6DC9A));
    }
    const float d = H * 0.05f;
    Path diamond;
    diamond.polygon({{cx, y - d}, {cx + d * 0.8f, y}, {cx, y + d}, {cx - d * 0.8f, y}});
    const Mask diamond_mask = rasterize(diamond, width, height);
    canvas.fill(blur(diamond_mask, d * 0.9f), hex(0xFF7A3D), 0.9f);
    canvas.fill(grow(diamond_mask, line), hex(0x1A0F05), 0.9f);
    canvas.fill(diamond_mask, [=](float, float yy) {
        return mix(hex(0xFFE9A8), hex(0xFF7A3D), std::clamp((yy - (y - d)) / (2 * d), 0.0f, 1.0f));
    });
    return canvas;
}

}  // namespace emw::art
