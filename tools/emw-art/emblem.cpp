// The emblem: a flame rising from a brazier inside a gold ring (the game) or a steel-teal cog (the
// devkit), on a night-blue disc. Drawn on a 100 x 100 design grid scaled to the picture. Small
// pictures leave out the fine details and thicken the ring so that the sign reads at 16 px.
#include <algorithm>
#include <cmath>

#include "art.h"

namespace emw::art {
namespace {

constexpr float kPi = 3.14159265358979f;

enum class Detail { Small, Medium, Large };

Detail detail_for(int size) {
    if (size <= 24) return Detail::Small;
    if (size <= 48) return Detail::Medium;
    return Detail::Large;
}

// Vertical three-stop gradient over design rows y0..y1 (design units), with k px per unit.
auto vertical(Colour top, Colour middle, Colour bottom, float y0, float y1, float k) {
    return [=](float, float y) {
        const float t = std::clamp((y / k - y0) / (y1 - y0), 0.0f, 1.0f);
        return t < 0.5f ? mix(top, middle, t * 2) : mix(middle, bottom, (t - 0.5f) * 2);
    };
}

Path outer_flame(float k, float lift) {
    // Belly at the bottom, narrowing into a tip that leans a little to the right.
    auto p = [k, lift](float x, float y) { return Vec{x * k, (y - lift) * k}; };
    Path path;
    path.move_to(p(50, 84));
    path.cubic_to(p(61.5f, 84), p(68.5f, 76), p(68.5f, 66));
    path.cubic_to(p(68.5f, 55), p(61, 48), p(60, 39));
    path.cubic_to(p(59.3f, 32), p(59, 24), p(54, 13));
    path.cubic_to(p(51, 23), p(45, 29), p(40, 36));
    path.cubic_to(p(39, 31), p(40, 27), p(41.5f, 23));
    path.cubic_to(p(34, 30), p(31.5f, 42), p(31.5f, 55));
    path.cubic_to(p(31.5f, 60), p(31.5f, 63), p(31.5f, 66));
    path.cubic_to(p(31.5f, 76), p(38.5f, 84), p(50, 84));
    return path;
}

Path inner_flame(float k, float lift) {
    auto p = [k, lift](float x, float y) { return Vec{x * k, (y - lift) * k}; };
    Path path;
    path.move_to(p(50, 80.5f));
    path.cubic_to(p(57.5f, 80.5f), p(61, 75.5f), p(61, 69.5f));
    path.cubic_to(p(61, 61), p(55, 56.5f), p(53.5f, 45));
    path.cubic_to(p(48.5f, 52), p(39, 58.5f), p(39, 69.5f));
    path.cubic_to(p(39, 75.5f), p(42.5f, 80.5f), p(50, 80.5f));
    return path;
}

Path ring(float k, float outer, float inner) {
    Path path;
    path.circle({50 * k, 50 * k}, outer * k, true);
    path.circle({50 * k, 50 * k}, inner * k, false);
    return path;
}

Path cog(float k, float outer, float root, float inner, int teeth) {
    // Teeth as trapezoids between the root circle and the outer radius, joined into one outline.
    Path path;
    std::vector<Vec> outline;
    const float step = 2 * kPi / teeth;
    for (int t = 0; t < teeth; ++t) {
        const float a = t * step - kPi / 2;
        const float spans[4] = {a - 0.30f * step, a - 0.18f * step, a + 0.18f * step, a + 0.30f * step};
        const float radii[4] = {root, outer, outer, root};
        for (int i = 0; i < 4; ++i) {
            outline.push_back({(50 + radii[i] * std::cos(spans[i])) * k, (50 + radii[i] * std::sin(spans[i])) * k});
        }
        // Along the root circle to the next tooth.
        for (int i = 1; i < 4; ++i) {
            const float b = a + 0.30f * step + i * 0.1f * step;
            outline.push_back({(50 + root * std::cos(b)) * k, (50 + root * std::sin(b)) * k});
        }
    }
    path.polygon(outline);
    path.circle({50 * k, 50 * k}, inner * k, false);
    return path;
}

std::vector<Vec> arc_points(float k, Vec centre, float radius, float from, float to, int n) {
    std::vector<Vec> points;
    for (int i = 0; i <= n; ++i) {
        const float a = from + (to - from) * i / n;
        points.push_back({(centre.x + radius * std::cos(a)) * k, (centre.y + radius * std::sin(a)) * k});
    }
    return points;
}

}  // namespace

Canvas draw_emblem(int size, EmblemKind kind) {
    const Detail detail = detail_for(size);
    const float k = size / 100.0f;
    const int w = size, h = size;
    Canvas canvas(w, h);
    const bool game = kind == EmblemKind::Game;

    // Radii of the badge: small pictures get a thicker ring and a larger flame.
    const float outer = 49.0f;
    const float band_outer = detail == Detail::Small ? 48.5f : 47.0f;
    const float band_inner = detail == Detail::Small ? 36.5f : (detail == Detail::Medium ? 38.0f : 39.0f);

    // 1. Dark rim under everything, so the badge stands out on light and dark backgrounds.
    Path rim;
    rim.circle({50 * k, 50 * k}, outer * k);
    const Mask rim_mask = rasterize(rim, w, h);
    canvas.fill(rim_mask, hex(0x0A0C12));

    // 2. The night disc inside the ring.
    Path disc;
    disc.circle({50 * k, 50 * k}, (band_inner + 0.5f) * k);
    const Mask disc_mask = rasterize(disc, w, h);
    const Colour night_centre = game ? hex(0x22305A) : hex(0x173A44);
    canvas.fill(disc_mask, [=](float x, float y) {
        const float dx = x / k - 50, dy = y / k - 62;
        const float t = std::clamp(std::sqrt(dx * dx + dy * dy) / 44.0f, 0.0f, 1.0f);
        return mix(night_centre, hex(0x070A12), t);
    });

    if (detail == Detail::Large) {
        // A few stars in the night above the flame.
        const Vec stars[] = {{30, 28}, {68, 24}, {74, 40}, {25, 46}, {40, 19}};
        const float radii[] = {1.1f, 1.3f, 0.9f, 0.8f, 0.7f};
        for (int i = 0; i < 5; ++i) {
            Path star;
            star.circle(stars[i] * k, radii[i] * k);
            canvas.fill(rasterize(star, w, h), hex(0xE1E8FF, 0.75f));
        }
    }

    // 3. The brazier under the flame: a shallow bowl band (not on the smallest pictures).
    const float lift = detail == Detail::Small ? 1.5f : (detail == Detail::Medium ? 3.0f : 4.0f);
    if (detail != Detail::Small) {
        Path bowl;
        bowl.stroke(arc_points(k, {50, 58}, 27, kPi * 0.22f, kPi * 0.78f, 24),
                    (detail == Detail::Medium ? 5.0f : 4.0f) * k);
        const Mask bowl_mask = intersect(rasterize(bowl, w, h), disc_mask);
        canvas.fill(bowl_mask, vertical(hex(0xF6DC9A), hex(0xD4A04A), hex(0x7A4F1A), 76, 86, k));
    }

    // 4. The flame, with a glow, an ember-orange body and a pale inner tongue.
    Path flame = outer_flame(k, lift);
    Path inner = inner_flame(k, lift);
    if (detail == Detail::Small) {
        // Enlarge about the flame's centre so that it fills the disc.
        const Vec centre{50 * k, 52 * k};
        flame = flame.transformed(1.12f, centre * (1 - 1.12f));
        inner = inner.transformed(1.12f, centre * (1 - 1.12f));
    }
    const Mask flame_mask = rasterize(flame, w, h);
    const Mask glow = intersect(blur(flame_mask, std::max(1.0f, 6.0f * k)), disc_mask);
    canvas.fill(glow, hex(0xFF7A3D), detail == Detail::Small ? 0.5f : 0.8f);
    canvas.fill(flame_mask, vertical(hex(0xFFC25A), hex(0xFF8A3A), hex(0xE2531E), 12, 84, k));
    canvas.fill(rasterize(inner, w, h), vertical(hex(0xFFE9A8), hex(0xFFF3D0), hex(0xFFD27A), 44, 80, k));
    if (detail == Detail::Large) {
        // Sparks rising beside the flame.
        const Vec sparks[] = {{67, 27}, {71.5f, 36}, {33.5f, 24}};
        const float radii[] = {1.7f, 1.1f, 1.3f};
        for (int i = 0; i < 3; ++i) {
            Path spark;
            spark.circle(sparks[i] * k, radii[i] * k);
            const Mask m = rasterize(spark, w, h);
            canvas.fill(blur(m, 2.0f * k), hex(0xFF7A3D), 0.9f);
            canvas.fill(m, hex(0xFFD27A));
        }
    }

    // 5. The ring (game) or cog (devkit), with a lit top and a shaded bottom.
    const Mask band = game ? rasterize(ring(k, band_outer, band_inner), w, h)
                           : rasterize(cog(k, band_outer, band_outer - (detail == Detail::Small ? 5.0f : 6.5f),
                                           band_inner, detail == Detail::Small ? 8 : 10),
                                       w, h);
    if (game) {
        canvas.fill(band, vertical(hex(0xFFEEBE), hex(0xD4A04A), hex(0x7A4F1A), 2, 98, k));
    } else {
        canvas.fill(band, vertical(hex(0xD8F2EA), hex(0x6FA89A), hex(0x2A4C45), 2, 98, k));
    }
    if (detail != Detail::Small) {
        // Thin dark line on the ring's inner edge, and a fine inner line in the frame's teal (game)
        // or gold (devkit).
        canvas.fill(rasterize(ring(k, band_inner + 0.9f, band_inner), w, h), hex(0x120D06, 0.8f));
        const float line = detail == Detail::Large ? 0.9f : 1.2f;
        canvas.fill(rasterize(ring(k, band_inner - 2.2f, band_inner - 2.2f - line), w, h),
                    game ? hex(0x4F8F7F, 0.9f) : hex(0xD4A04A, 0.9f));
        if (game) {
            // A bright hairline along the outside of the ring's upper half.
            const Mask top_light = intersect(rasterize(ring(k, band_outer, band_outer - 1.2f), w, h),
                                             rasterize(Path().polygon({{0, 0}, {100 * k, 0}, {100 * k, 45 * k}, {0, 45 * k}}), w, h));
            canvas.fill(top_light, hex(0xFFF6DA, 0.8f));
        }
    }
    return canvas;
}

}  // namespace emw::art
