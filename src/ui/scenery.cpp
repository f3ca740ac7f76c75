// The night landscape, the hero, the logo and cover-fit pictures.
#include "ui/scenery.h"

#include <algorithm>
#include <cmath>

#include "ui/draw_util.h"
#include "ui/theme.h"

namespace emw::app {

using namespace detail;

namespace {

// Three colour sets, picked by seed. Within a set, entries 0 to 2 are the sky from the top down, 3
// is the moon, 4 to 6 are the ridges from far to near, 7 is the mist and 8 the ridge outline.
// Entry 6 also ends the sky gradient, and the keep is a darkened entry 5.
constexpr std::array<std::array<ImU32, 9>, 3> kPalettes = {{
    {rgb(0x060A1A), rgb(0x162242), rgb(0x464A68), rgb(0xECE8D6), rgb(0x283252), rgb(0x141B2E),
     rgb(0x080B14), rgb(0xA0B2D2), rgb(0xC8D5F0)},
    {rgb(0x0E0C22), rgb(0x342246), rgb(0x965240), rgb(0xFFD6AA), rgb(0x3A2842), rgb(0x1E1628),
     rgb(0x0C0A12), rgb(0xDC9682), rgb(0xFFB478)},
    {rgb(0x051016), rgb(0x0E2C34), rgb(0x346060), rgb(0xDCF0E6), rgb(0x1C3A40), rgb(0x0E2026),
     rgb(0x060E12), rgb(0x96C8C4), rgb(0xB4E6DC)},
}};

// Base and amplitude are fractions of the scene height, and a higher power gives narrower peaks.
// Parallax is a fraction of the scene width; it grows from the far ridge to the near one, which
// creates the depth.
struct Ridge {
    float base, amplitude, power, parallax;
    int colour;  // palette entry
};
constexpr Ridge kRidges[3] = {
    {0.28f, 0.44f, 2.4f, 0.008f, 4},
    {0.15f, 0.30f, 2.0f, 0.018f, 5},
    {0.03f, 0.18f, 1.6f, 0.036f, 6},
};
constexpr float kWaveFrequency[4] = {2.3f, 5.1f, 11.3f, 23.7f};
// The weights add up to 1.04, the divisor used in ridge_heights; change both together.
constexpr float kWaveWeight[4] = {0.55f, 0.28f, 0.14f, 0.07f};

struct KeepWindow {
    float x, y;
};
constexpr KeepWindow kKeepWindows[6] = {{0, 10.5f}, {0, 7.5f}, {-1, 6}, {1, 6}, {-0.35f, 2.5f}, {0.35f, 2.5f}};

constexpr float kPi = 3.14159f;

// A "uniform" draw: the next 32-bit output, top 24 bits as a float in [0, 1).
float uniform(std::mt19937& rng) {
    // A float holds 24 bits exactly, so the largest result stays below 1. Converting all 32 bits
    // could round up to 1.
    return static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
}

// The same inputs give the same value, so a mist bank keeps its starting place from frame to frame
// without stored state.
float hash_fraction(float i, float s) {
    return static_cast<float>(fract(static_cast<float>(43758.547 * std::sin(127.1 * (i + s)))));
}

// Draws the castle from shapes measured in k, 1.2% of the scene height. The points must be those
// of the middle ridge, because both the ground height and the parallax shift are taken from that
// ridge.
void draw_keep(ImDrawList* list, const std::vector<ImVec2>& points, int n, float keep_x, float x0,
               float w, float h, float unit, float px, float time, const std::array<ImU32, 9>& p) {
    const float k = 0.012f * h, f = kRidges[1].parallax, a = unit, t = time;
    // The ridge point nearest below keep_x sets the ground level; the clamp keeps the index within
    // the n + 1 points. Screen y grows downwards, so heights are subtracted from G.
    const float G = points[std::clamp(static_cast<int>(n * keep_x), 0, n)].y;
    // Repeats the horizontal shift of the ridge points, so the castle stays rooted when the
    // parallax moves.
    const float K = x0 + keep_x * w - f * px * w - f * w;
    const ImU32 C = lerp_color(p[5], kBlack, 0.25f);

    const auto merlons = [&](float left, float width, float top, float bottom) {
        // Fills every second slot, starting at the left. The main tower, 4.2 k wide, gets three
        // slots and so a merlon at both ends; the minimum of 3 holds even if the division falls
        // just short.
        const int m = std::max(3, static_cast<int>(width / (1.4f * k)));
        const float slot = width / m;
        for (int i = 0; i < m; i += 2) {
            list->AddRectFilled(ImVec2(left + i * slot, top), ImVec2(left + i * slot + slot, bottom + 0.5f), C);
        }
    };
    const float Z = 20 * k;
    // The walls go 6 k below ground level, so a slope beside the sampled point leaves no gap under
    // them.
    list->AddRectFilled(ImVec2(K - Z / 2, G - 4.5f * k), ImVec2(K + Z / 2, G + 6 * k), C);
    merlons(K - Z / 2, Z, G - 5.5f * k, G - 4.5f * k);
    list->AddRectFilled(ImVec2(K - 2.1f * k, G - 13 * k), ImVec2(K + 2.1f * k, G + 6 * k), C);
    merlons(K - 2.1f * k, 4.2f * k, G - 14 * k, G - 13 * k);
    for (float x : {K - Z / 2, K + Z / 2}) {
        list->AddRectFilled(ImVec2(x - 1.4f * k, G - 9 * k), ImVec2(x + 1.4f * k, G + 6 * k), C);
        list->AddTriangleFilled(ImVec2(x, G - 14 * k), ImVec2(x + 1.9f * k, G - 9 * k), ImVec2(x - 1.9f * k, G - 9 * k), C);
    }
    list->AddLine(ImVec2(K, G - 14 * k), ImVec2(K, G - 18 * k), C, a);
    list->AddTriangleFilled(ImVec2(K, G - 16.4f * k), ImVec2(K + 2.4f * k, G - 17.2f * k + 0.3f * k * std::sin(3 * t)),
                            ImVec2(K, G - 18 * k), rgb(0x781E18, 0.9f));
    for (int m = 0; m < 6; ++m) {
        // The first two windows sit on the main tower. The others scale x by the wall width Z of
        // 20 k: 1 gives 10 k and 0.35 gives 10.5 k, both within the side towers.
        const float x = m < 2 ? K : (m < 4 ? K + 0.5f * Z * kKeepWindows[m].x : K + 1.5f * Z * kKeepWindows[m].x);
        const float y = G - kKeepWindows[m].y * k;
        // The product of sines lies between -1 and 1, so brightness stays between 0.3 and 1. The
        // index changes rate and phase, so the windows do not pulse together.
        const float e = 0.65f + 0.35f * std::sin((m + 5) * t + 1.3f * m) * std::sin(2.3f * t + m);
        list->AddCircleFilled(ImVec2(x, y), 2.2f * k, rgb(0xFFB054, 0.07f * e), 12);
        list->AddRectFilled(ImVec2(x - 0.35f * k, y - 0.6f * k), ImVec2(x + 0.35f * k, y + 0.6f * k), rgb(0xFFB054, 0.85f * e));
    }
    for (float l : {-1.0f, 1.0f}) {
        const ImVec2 torch(K + l * 3.2f * k, G + 1.5f * k);
        const float c = 0.8f + 0.2f * std::sin(9 * t + l) + 0.1f * std::sin(23 * t);
        // Eight faint discs share one centre, so their opacity builds up towards the flame.
        for (int g = 8; g >= 1; --g) list->AddCircleFilled(torch, 0.9f * k * g * c, with_alpha(kEmber, 0.025f), 16);
        list->AddCircleFilled(torch, 0.45f * k, with_alpha(kPaleGold, 0.95f), 8);
    }
}

}  // namespace

int scene_palette_index(int seed) {
    // The remainder keeps the sign of a negative seed: -1 gives -1, then 2 after adding 3. The
    // second remainder brings non-negative seeds back into 0 to 2.
    return ((seed % 3) + 3) % 3;
}

const std::array<ImU32, 9>& scene_palette(int seed) {
    return kPalettes[scene_palette_index(seed)];
}

int ridge_point_count(float width, float unit) {
    // One segment per 4 scaled pixels: a width of 1200 at unit 1 gives 300. The limits keep narrow
    // scenes from looking angular and bound the work in wide ones.
    return std::clamp(static_cast<int>(width / (4 * unit)), 60, 360);
}

// Returns point_count + 1 heights as fractions of the scene height. The result depends on nothing
// but the arguments, so the landscape holds still although it is rebuilt for each frame drawn. The
// ridge must be 0 to 2 and point_count above 0.
std::vector<float> ridge_heights(int ridge, int point_count, int seed, float keep_x) {
    const Ridge& r = kRidges[ridge];
    const float S = seed * 3.37f;
    const float X = 0.37f * ridge, Z = 0.01f * S, T = 2.1f * ridge + S;
    std::vector<float> heights(static_cast<size_t>(point_count) + 1);
    for (int j = 0; j <= point_count; ++j) {
        const float u = static_cast<float>(j) / point_count;
        float sum = 0;
        for (int k = 1; k <= 4; ++k) {
            // One minus the absolute sine lies in 0 to 1 and has a sharp crest where the sine
            // crosses zero. The value is not negative, so the fractional power below is defined.
            const float wave = 1 - std::fabs(std::sin(kPi * (u + X + Z) * kWaveFrequency[k - 1] + 1.7f * k * T));
            sum += kWaveWeight[k - 1] * std::pow(wave, r.power);
        }
        float height = sum * r.amplitude / 1.04f + r.base;
        if (ridge == 1) {
            const float d = std::fabs(u - keep_x);
            // Raises or lowers the ground near the keep to one fixed height, 0.62 * 0.30 + 0.15 =
            // 0.336. The blend is full at the keep, half at a distance of 0.035 and gone at 0.07,
            // so the mound joins the ridge without a step and travels with keep_x.
            if (d < 0.07f) height = (0.62f * r.amplitude + r.base) * (1 - d / 0.07f) + (d / 0.07f) * height;
        }
        heights[j] = height;
    }
    return heights;
}

void update_embers(SceneState& scene, float width, float unit, float time, float dt) {
    // Carries fractions of an ember between frames. At 1100 scaled pixels the rate is 18 per
    // second, so a 1/60 s frame adds 0.3 and the spawn rate does not depend on the frame rate.
    scene.spawn += width / (1100 * unit) * 18 * dt;
    while (scene.spawn >= 1 && scene.embers.size() < kMaxEmbers) {
        scene.spawn -= 1;
        Ember e;
        e.x = uniform(scene.rng);
        // Positions and velocities are fractions of the scene, so embers keep their place when it
        // is resized. They start just below the bottom edge, and a negative vy moves them up.
        e.y = 1.02f;
        e.vx = (uniform(scene.rng) - 0.5f) * 0.012f;
        e.vy = -(0.06f * uniform(scene.rng) + 0.03f);
        e.life = e.max_life = 4 * uniform(scene.rng) + 3.5f;
        e.size = (1.5f * uniform(scene.rng) + 0.7f) * unit;
        e.phase = 6.28f * uniform(scene.rng);
        scene.embers.push_back(e);
    }
    for (Ember& e : scene.embers) {
        e.life -= dt;
        e.x += (0.006f * std::sin(1.3f * time + e.phase) + e.vx) * dt;
        e.y += e.vy * dt;
    }
    // Expired embers go before drawing, so the age computed in draw_scene stays below 1 and the
    // fade does not turn negative.
    std::erase_if(scene.embers, [](const Ember& e) { return e.life <= 0 || e.y < -0.05f; });
}

// Paints from back to front, so the order of the blocks decides what hides what. Sky, stars,
// ridges and mist are worked out anew from seed, size, time and parallax; the embers are the part
// of the state that moves on here, so each call with embers on advances them by dt.
void draw_scene(SceneState& scene, ImDrawList* list, ImVec2 min, ImVec2 max, float unit,
                ImVec2 parallax, float time, float dt, int seed, bool embers) {
    const float x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
    const float w = x1 - x0, h = y1 - y0;
    // Leaves before the clip rectangle is pushed, which keeps push and pop balanced.
    if (w <= 2 || h <= 2) return;
    const float a = unit, t = time, px = parallax.x, py = parallax.y;
    const float S = seed * 3.37f;
    const std::array<ImU32, 9>& P = scene_palette(seed);
    list->PushClipRect(min, max, true);

    // Sky.
    vertical_gradient(list, ImVec2(x0, y0), ImVec2(x1, y0 + 0.38f * h), P[0], P[1]);
    // Each sky band starts with the colour the one above ended on, so no edge shows between them.
    vertical_gradient(list, ImVec2(x0, y0 + 0.38f * h), ImVec2(x1, y0 + 0.64f * h), P[1], P[2]);
    vertical_gradient(list, ImVec2(x0, y0 + 0.64f * h), ImVec2(x1, y1), P[2], P[6]);

    // Stars.
    std::mt19937 stars(static_cast<std::uint32_t>(seed + 77));
    // One star per 7000 square scaled pixels on top of 20: 1400 by 700 at unit 1 gives 160.
    const int n = std::min(20 + static_cast<int>(h * w / (7000 * a * a)), 220);
    for (int i = 0; i < n; ++i) {
        // The generator restarts from the seed on each call and every star takes five draws in a
        // fixed order. Stars therefore stay put between frames, and a larger scene adds new ones
        // without changing the numbers of the rest.
        const float r1 = uniform(stars), r2 = uniform(stars), r3 = uniform(stars), r4 = uniform(stars),
                    r5 = uniform(stars);
        const float x = x0 + r1 * w - 0.003f * px * w, y = y0 + 0.55f * r2 * h;
        const float phase = 6.28f * r3, speed = 1.8f * r4 + 0.5f;
        // Twinkles between 0.25 and 0.70, then fades towards the horizon. Stars end at 55% of the
        // height, above the 60% where the fade would reach zero.
        const float alpha = ((0.5f * std::sin(speed * t + phase) + 0.5f) * 0.45f + 0.25f) * (1 - (y - y0) / (0.6f * h));
        list->AddCircleFilled(ImVec2(x, y), r5 > 0.94f ? 1.3f * a : 0.7f * a, rgb(0xE1E8FF, alpha), 6);
    }

    // Moon with its halo and craters.
    const ImVec2 moon(x0 + 0.76f * w - 0.004f * px * w, y0 + 0.22f * h - 0.004f * py * h);
    const float R = std::max(0.065f * h, 6 * a);
    // The 22 discs reach out to about 8 radii and overlap most near the moon, so the halo
    // brightens inwards.
    for (int i = 22; i >= 1; --i) list->AddCircleFilled(moon, (0.32f * i + 1) * R, with_alpha(P[3], 0.012f), 48);
    list->AddCircleFilled(moon, R, P[3], 48);
    list->AddCircleFilled(moon + ImVec2(-0.3f * R, -0.15f * R), 0.28f * R, rgb(0x96968C, 0.18f), 24);
    list->AddCircleFilled(moon + ImVec2(0.25f * R, 0.3f * R), 0.18f * R, rgb(0x96968C, 0.14f), 24);
    list->AddCircleFilled(moon + ImVec2(0.35f * R, -0.35f * R), 0.12f * R, rgb(0x96968C, 0.12f), 18);

    // High mist.
    for (int i = 0; i < 5; ++i) {
        const float q = hash_fraction(static_cast<float>(i), S);
        // Each bank drifts at its own speed and wraps over 1.6 widths, from 1.3 back to -0.3, so
        // the jump takes place outside the view.
        const float xb = std::fmod(1.6f * w * q + (2 * i + 6) * t * a, 1.6f * w) + x0 - 0.3f * w;
        const float yb = y0 + (0.12f + 0.08f * i) * h;
        for (int j = 0; j < 4; ++j) {
            const ImVec2 c(xb + 30 * j * a, j % 2 == 1 ? yb + 4 * a : yb);
            const float V = (1 - 0.15f * j) * 0.12f * w;
            for (int k = 0; k < 3; ++k) {
                ellipse_filled(list, c, (1 - 0.3f * k) * V, (1 - 0.3f * k) * 0.018f * h, with_alpha(P[7], 0.01f), 32);
            }
        }
    }

    // Ridges, far to near; the keep stands on the middle one.
    const int N = ridge_point_count(w, a);
    std::vector<ImVec2> points(static_cast<size_t>(N) + 1);
    for (int ridge = 0; ridge < 3; ++ridge) {
        const Ridge& r = kRidges[ridge];
        const std::vector<float> heights = ridge_heights(ridge, N, seed, scene.keep_x);
        for (int j = 0; j <= N; ++j) {
            const float u = static_cast<float>(j) / N;
            points[j] = ImVec2(x0 + u * w - r.parallax * px * w - r.parallax * w,
                               y1 - heights[j] * h + 0.5f * r.parallax * py * h);
        }
        const ImU32 colour = P[r.colour];
        // Neighbouring quads overlap so that no seam shows between them. This ImGui's
        // anti-aliased fringe is a whole pixel wide (half inside the shape), so the overlap must
        // be 1 px: with less, both fringes are translucent over the same column.
        constexpr float kOverlap = 1.0f;
        for (int j = 0; j < N; ++j) {
            list->AddQuadFilled(points[j], ImVec2(points[j + 1].x + kOverlap, points[j + 1].y),
                                ImVec2(points[j + 1].x + kOverlap, y1), ImVec2(points[j].x, y1), colour);
        }
        if (ridge < 2) {
            list->AddPolyline(points.data(), N + 1, with_alpha(P[8], ridge == 0 ? 0.16f : 0.10f), 0, 1.2f * a);
        }
        // This haze is painted after its own ridge and before the next, so it settles between
        // them. For the far ridge it begins at 0.5 * 0.44 + 0.28, half the scene height.
        const float yt = y1 - (0.5f * r.amplitude + r.base) * h;
        vertical_gradient(list, ImVec2(x0, yt), ImVec2(x1, yt + 0.12f * h), with_alpha(P[7], 0), with_alpha(P[7], 0.045f));
        // The keep must be drawn inside the loop: the next pass overwrites points, and the near
        // ridge has to be painted over the keep's foot.
        if (ridge == 1) draw_keep(list, points, N, scene.keep_x, x0, w, h, a, px, t, P);
    }

    // Low mist.
    for (int i = 0; i < 7; ++i) {
        const float q = hash_fraction(static_cast<float>(i), S + 11);
        const float xb = std::fmod(1.8f * w * q + (4 * i + 10) * t * a, 1.8f * w) + x0 - 0.4f * w - 0.04f * px * w;
        const float yb = y1 - (0.08f + 0.05f * (i % 3)) * h;
        for (int j = 0; j < 4; ++j) {
            ellipse_filled(list, ImVec2(xb, yb), 0.22f * w * (1 - 0.2f * j), 0.05f * h * (1 - 0.2f * j),
                           with_alpha(P[7], 0.014f), 40);
        }
    }

    // Embers.
    if (embers) {
        update_embers(scene, w, a, t, dt);
        for (const Ember& e : scene.embers) {
            const ImVec2 c(x0 + e.x * w - 0.05f * px * w, y0 + e.y * h);
            // Age runs from 0 to 1. The sine of it fades an ember in and out with its peak at half
            // life, while the colour moves from pale gold to ember.
            const float g = 1 - e.life / e.max_life;
            const float flicker = (0.4f * std::sin(8 * t + e.phase) + 0.6f) * std::sin(kPi * g);
            const ImU32 colour = lerp_color(kPaleGold, kEmber, g);
            list->AddCircleFilled(c, 3 * e.size, with_alpha(colour, 0.1f * flicker), 10);
            list->AddCircleFilled(c, e.size, with_alpha(colour, 0.9f * flicker), 6);
        }
    }

    // Side shade.
    horizontal_gradient(list, ImVec2(x0, y0), ImVec2(x0 + 0.18f * w, y1), with_alpha(kBackground, 0.55f),
                        with_alpha(kBackground, 0));
    horizontal_gradient(list, ImVec2(x1 - 0.18f * w, y0), ImVec2(x1, y1), with_alpha(kBackground, 0),
                        with_alpha(kBackground, 0.55f));
    list->PopClipRect();
}

void draw_hero(SceneState& scene, ImDrawList* list, ImVec2 min, ImVec2 max, const HeroView& view,
               float dt) {
    const float target = view.launcher ? 0.62f : 0.18f;
    // Eases the keep sideways even while a cover picture hides the scene, so it is in place when
    // the scene returns.
    scene.keep_x += (target - scene.keep_x) * std::min(4 * dt, 1.0f);
    if (view.cover && view.cover->texture) {
        // The zoom of 1.06 crops a little on both axes, which leaves the parallax room to move
        // even when picture and area have the same shape.
        draw_cover_image(list, reinterpret_cast<ImTextureID>(view.cover->texture),
                         static_cast<float>(view.cover->width), static_cast<float>(view.cover->height), min,
                         max, view.parallax, 1.06f, 0);
        horizontal_gradient(list, min, ImVec2(min.x + 0.6f * (max.x - min.x), max.y),
                            with_alpha(kBackground, 0.85f), with_alpha(kBackground, 0));
    } else {
        draw_scene(scene, list, min, max, view.scale, view.parallax, view.time, dt, 0, true);
    }
    // A given view height sizes the bottom fade in place of the drawn area: 400 gives a fade of
    // 140.
    const float hh = view.height > 0 ? view.height : max.y - min.y;
    vertical_gradient(list, ImVec2(min.x, max.y - 0.35f * hh), max, with_alpha(kBackground, 0), kBackground);
}

void draw_logo(ImDrawList* list, const Brand& brand, ImVec2 anchor, float size, bool centred,
               float scale) {
    const float z = size, s = scale;
    // Compares real framebuffer pixels: a size of 100 gives 270 at display scale 1 and 540 at
    // scale 2, where the large wordmark is taken if it is loaded.
    const bool large = z * 2.7f * ImGui::GetIO().DisplayFramebufferScale.x > 520 && brand.wordmark_large.texture;
    const TextureInfo& wordmark = large ? brand.wordmark_large : brand.wordmark_small;
    const float c = 0.98f * z;
    const float d = wordmark.texture && wordmark.height > 0
                        ? static_cast<float>(wordmark.width) * c / static_cast<float>(wordmark.height)
                        : 0.0f;
    const float f = 0.18f * z;
    // The anchor is the middle of the whole row or its left edge. Size 100 with a 400 by 100
    // wordmark makes 100 + 18 + 392 = 510, so a centred row starts 255 to the left.
    const float L = centred ? anchor.x - (z + f + d) / 2 : anchor.x;
    const float y = anchor.y;
    if (brand.emblem.texture) {
        const ImVec2 min(L, y - z / 2), max(L + z, y + z / 2);
        for (int g = 12; g >= 2; g -= 2) {
            const ImVec2 grow(g * s, g * s);
            list->AddRectFilled(min - grow, max + grow, with_alpha(kEmber, 0.02f), g * s + 0.2f * z);
        }
        list->AddImage(reinterpret_cast<ImTextureID>(brand.emblem.texture), min, max);
    }
    if (wordmark.texture) {
        const ImVec2 min(L + z + f, y - c / 2), max(L + z + f + d, y + c / 2);
        const ImTextureID id = reinterpret_cast<ImTextureID>(wordmark.texture);
        // The black tint keeps the texture's alpha, so four lowered copies form a soft shadow in
        // the shape of the letters. They must come before the picture itself.
        for (int k = 1; k <= 4; ++k) {
            const ImVec2 down(0, 2.0f * k * s);
            list->AddImage(id, min + down, max + down, ImVec2(0, 0), ImVec2(1, 1), with_alpha(kBlack, 0.22f));
        }
        list->AddImage(id, min, max);
    }
}

// Finds the part of the texture that fills the area without distortion. A 1600 by 900 picture in a
// square keeps its full height and 0.5625 of its width before the zoom. Sizes and zoom must be
// above zero.
CoverUv cover_uv(float tw, float th, float rw, float rh, ImVec2 parallax, float zoom) {
    const float A = tw / th, B = rw / rh;
    float su = 1, sv = 1;
    if (A > B) {
        su = B / A;
    } else {
        sv = A / B;
    }
    su /= zoom;
    sv /= zoom;
    // The parallax moves the window within the cropped margin. At 1 its far edge is exactly at 1
    // and at -1 its near edge is at 0, so values in that range stay inside the texture when the
    // zoom is at least 1.
    const float cu = 0.5f + 0.5f * parallax.x * (1 - su);
    const float cv = 0.5f + 0.5f * parallax.y * (1 - sv);
    return {ImVec2(cu - su / 2, cv - sv / 2), ImVec2(cu + su / 2, cv + sv / 2)};
}

void draw_cover_image(ImDrawList* list, ImTextureID texture, float texture_width,
                      float texture_height, ImVec2 min, ImVec2 max, ImVec2 parallax, float zoom,
                      float rounding) {
    const float rw = max.x - min.x, rh = max.y - min.y;
    // Empty sizes stop here, because cover_uv divides by them.
    if (!texture || texture_width <= 0 || texture_height <= 0 || rw <= 0 || rh <= 0) return;
    const CoverUv uv = cover_uv(texture_width, texture_height, rw, rh, parallax, zoom);
    if (rounding > 0) {
        list->AddImageRounded(texture, min, max, uv.uv0, uv.uv1, kWhite, rounding);
    } else {
        list->AddImage(texture, min, max, uv.uv0, uv.uv1);
    }
}

}  // namespace emw::app
