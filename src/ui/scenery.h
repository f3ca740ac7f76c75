// The procedural night landscape of the hero area and of news cards without a picture, the hero
// composition, the logo, cover-fit pictures and the panel's stone texture. Drawing functions are
// for the interface thread between ImGui::NewFrame and ImGui::Render; the pure helpers below them
// may run anywhere.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "ui/assets.h"

namespace emw::app {

struct Ember {
    float x = 0, y = 0;    // fractions of the scene rectangle (y = 0 top, 1 bottom)
    float vx = 0, vy = 0;  // fractions per second
    float life = 0, max_life = 0;  // seconds
    float size = 0;        // pixels
    float phase = 0;       // radians
};

inline constexpr std::size_t kMaxEmbers = 160;

// Per-instance scenery state: the keep's place and the rising embers. Stars, mist and ridges
// depend only on the inputs of draw_scene and keep nothing.
struct SceneState {
    float keep_x = 0.3f;  // the keep's place as a fraction of the width
    std::vector<Ember> embers;  // at most kMaxEmbers
    std::mt19937 rng{1234};
    float spawn = 0;  // fractional embers waiting to be spawned
};

// Draws the landscape clipped to (min)-(max): sky, stars, moon, mist, three ridges with a keep on
// the middle one, low mist and, when `embers` is on, advances and draws the state's embers.
// `unit` is the interface scale, `parallax` the smoothed mouse position in -1..1, `time` and `dt`
// seconds; `seed` picks the palette and star field. Draws nothing for a rectangle 2 px or less
// wide or high.
void draw_scene(SceneState& scene, ImDrawList* list, ImVec2 min, ImVec2 max, float unit,
                ImVec2 parallax, float time, float dt, int seed, bool embers);

// What the hero area needs from the window.
struct HeroView {
    float scale = 1.0f;
    ImVec2 parallax{0, 0};
    float time = 0;
    bool launcher = false;  // a launcher screen (the keep glides to the right)
    // Height of the hero below the title bar, over whose lowest 35 % the hero fades into the
    // window background; 0 means the rectangle's height.
    float height = 0;
    // The newest news picture on the screens that show it, else null: drawn instead of the
    // landscape.
    const TextureInfo* cover = nullptr;
};

// The hero area over (min)-(max): the keep glides towards its screen's place, then the cover
// picture (with a dark left fade) or the landscape with embers, then a fade into the window
// background over the bottom 35 %.
void draw_hero(SceneState& scene, ImDrawList* list, ImVec2 min, ImVec2 max, const HeroView& view,
               float dt);

// The product's pictures (textures may be null: a missing one is skipped).
struct Brand {
    TextureInfo emblem;
    TextureInfo wordmark_small;
    TextureInfo wordmark_large;
};

// The emblem with its ember glow and the wordmark beside it, `size` pixels high, its left edge at
// anchor.x (or centred on it), vertically centred on anchor.y. `scale` is the interface scale;
// the large wordmark is used when the picture is drawn large on the screen.
void draw_logo(ImDrawList* list, const Brand& brand, ImVec2 anchor, float size, bool centred,
               float scale);

// Draws the picture to cover the rectangle (cropping, never stretching), panned by `parallax` and
// zoomed by `zoom`; nothing for a non-positive size.
void draw_cover_image(ImDrawList* list, ImTextureID texture, float texture_width,
                      float texture_height, ImVec2 min, ImVec2 max, ImVec2 parallax, float zoom,
                      float rounding);

// The panel texture: width x height RGBA bytes, row-major, the same on every run and seamless
// when tiled.
std::vector<unsigned char> make_stone_texture(int width, int height);

// --- Pure parts of the scenery, exposed for tests ------------------------------------------------

// Palette index 0..2 of a seed (negative seeds too).
int scene_palette_index(int seed);
// P0..P8 of a palette: sky top, sky middle, horizon, moon, far ridge, middle ridge, near ridge,
// mist, rim light.
const std::array<ImU32, 9>& scene_palette(int seed);

// Number of segments of a ridge `width` pixels wide at `unit`: clamped to 60..360.
int ridge_point_count(float width, float unit);

// Heights (fractions of the scene height above its bottom) of ridge 0..2 at the point_count + 1
// points of a scene with `seed`; the middle ridge holds a plateau around keep_x.
std::vector<float> ridge_heights(int ridge, int point_count, int seed, float keep_x);

// Spawns (from the state's generator) and moves the embers of a scene `width` pixels wide for a
// frame of `dt` seconds; never more than kMaxEmbers live.
void update_embers(SceneState& scene, float width, float unit, float time, float dt);

// Texture coordinates that make a tw x th picture cover a rw x rh rectangle.
struct CoverUv {
    ImVec2 uv0, uv1;
};
CoverUv cover_uv(float texture_width, float texture_height, float rect_width, float rect_height,
                 ImVec2 parallax, float zoom);

}  // namespace emw::app
