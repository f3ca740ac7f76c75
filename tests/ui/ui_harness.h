// Renders toolkit drawings to pictures for tests, benchmarks and the widget board program: a real
// SDL window on a private Xvfb, SDL's software renderer and Dear ImGui with the window's fonts
// and embedded pictures. Input is fed to ImGui directly (mouse position and button, Tab key) so
// that each widget can be shown hovered, pressed or focused.
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "ui/assets.h"
#include "ui/fonts.h"
#include "ui/scenery.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace emw::test {

enum class Interaction { Normal, Hovered, Pressed, Disabled, Focused };
const char* interaction_name(Interaction interaction);

// One thing to draw at `pos`; `draw` receives the position and whether the widget is enabled.
// Interactive cells are drawn alone over several frames with their input, so that animations
// settle; `hot_spot` (relative to pos) is where the mouse goes.
struct Cell {
    ImVec2 pos;
    Interaction interaction = Interaction::Normal;
    ImVec2 hot_spot{0, 0};
    std::function<void(ImVec2 pos, bool enabled)> draw;
    int frames = 12;
};

class UiHarness {
public:
    // Starts a private Xvfb, opens a hidden window with a software renderer, creates the ImGui
    // context, bakes the fonts at `scale` and uploads the brand pictures and the stone texture.
    // Throws std::runtime_error when any of it fails.
    explicit UiHarness(float scale, std::unique_ptr<XvfbServer> xvfb = nullptr);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // Starts one, or returns null and says why (Xvfb cannot start).
    static std::unique_ptr<UiHarness> try_create(float scale, std::string& why);

    float scale() const { return scale_; }
    const app::Fonts& fonts() const { return fonts_; }
    const app::Brand& brand() const { return brand_; }
    ImTextureID stone() const { return reinterpret_cast<ImTextureID>(stone_); }
    SDL_Renderer* renderer() const { return renderer_; }

    // Draws the cells into a width x height picture over `background` (R, G, B) and reads it
    // back.
    app::RgbaImage render(int width, int height, const std::vector<Cell>& cells,
                          unsigned background = 0x070A12);

    // Runs one ImGui frame of `dt` seconds inside a full-size transparent root window and returns
    // its draw data (valid until the next frame). Used by the benchmark.
    ImDrawData* build_frame(int width, int height, float dt, const std::function<void()>& draw);
    // Renders draw data into the window's back buffer with the software renderer.
    void render_draw_data(ImDrawData* data);

private:
    std::unique_ptr<XvfbServer> xvfb_;
    float scale_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* stone_ = nullptr;
    ImGuiContext* context_ = nullptr;
    bool backend_ = false;
    app::Fonts fonts_;
    app::Brand brand_;
};

// The board of every widget in every state, and the scenery board (each palette, the hero with the
// logo and a content panel), at the harness's scale.
app::RgbaImage render_widget_board(UiHarness& ui);
app::RgbaImage render_scenery_board(UiHarness& ui, bool launcher_layout);

// One frame of a window of `size` pixels: hero with embers, title bar, logo and a
// content panel (the launcher's PLAY button, progress and news cards, or the wizard's stepper,
// heading, paragraph and footer buttons). Draws into the current window.
void draw_window_layout(UiHarness& ui, ImVec2 size, app::SceneState& hero, app::SceneState (&cards)[3],
                        float time, float dt, bool launcher_layout);

// Writes RGBA pixels as a PNG file; false on failure.
bool write_png(const std::string& path, const app::RgbaImage& image);

}  // namespace emw::test
