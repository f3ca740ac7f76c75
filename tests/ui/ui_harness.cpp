/*
 * Turns ImGui drawing callbacks into RGBA pictures through SDL's software renderer. The
 * constructor brings up the display, SDL, ImGui and textures in dependency order, and the
 * destructor takes them down again. render() replays scripted mouse and key input for each cell
 * through build_frame(), rasterises the cell's last frame into one shared target texture and reads
 * the pixels back. build_frame() and render_draw_data() can also be called as a pair, build first,
 * to draw a single frame into the window. Everything works on the current ImGui context, so input
 * left set by one frame is seen by the next.
 */
#include "ui_harness.h"

#include <SDL.h>
#include <imgui_impl_sdlrenderer.h>
#include <stb_image_write.h>

#include <imgui_internal.h>

#include <cfloat>
#include <stdexcept>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace emw::test {

using namespace emw::app;

const char* interaction_name(Interaction interaction) {
    switch (interaction) {
    case Interaction::Normal: return "NORMAL";
    case Interaction::Hovered: return "HOVERED";
    case Interaction::Pressed: return "PRESSED";
    case Interaction::Disabled: return "DISABLED";
    case Interaction::Focused: return "FOCUSED";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

namespace {

// Keyboard navigation starts with an arrow key: this ImGui's Tab only cycles text fields.
constexpr int kNavKey = ImGuiKey_DownArrow;  // index into io.KeysDown

// Leaves the window open: build_frame() calls the matching End after the caller's drawing.
void begin_root(int width, int height) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
}

}  // namespace

UiHarness::UiHarness(float scale, std::unique_ptr<XvfbServer> xvfb)
    : xvfb_(std::move(xvfb)), scale_(scale) {
    if (!xvfb_) xvfb_ = std::make_unique<XvfbServer>();
    // Comes before SDL_Init because SDL connects to the display when its video driver starts.
    xvfb_->use_here();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
    }
    window_ = SDL_CreateWindow("toolkit", 0, 0, 1200, 720, SDL_WINDOW_HIDDEN);
    if (!window_) throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    // The target-texture flag is needed because render() draws into a texture instead of the
    // window.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) throw std::runtime_error(std::string("SDL_CreateRenderer: ") + SDL_GetError());

    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keys are fed by their ImGuiKey value; keyboard navigation needs every key mapped.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    apply_theme(scale);
    if (!fonts_.rebuild(scale)) throw std::runtime_error("the font atlas cannot be built");
    if (!ImGui_ImplSDLRenderer_Init(renderer_)) throw std::runtime_error("ImGui renderer back end");
    // Tells the destructor that there is a back end to shut down.
    backend_ = true;

    const auto load = [this](std::span<const unsigned char> png) {
        return load_texture(renderer_, png.data(), png.size());
    };
    brand_.emblem = load(emblem_png());
    brand_.wordmark_small = load(wordmark_small_png());
    brand_.wordmark_large = load(wordmark_large_png());
    const std::vector<unsigned char> stone = make_stone_texture(512, 512);
    stone_ = create_rgba_texture(renderer_, stone.data(), 512, 512);
    if (!brand_.emblem.texture || !brand_.wordmark_small.texture || !brand_.wordmark_large.texture || !stone_) {
        throw std::runtime_error(std::string("textures: ") + SDL_GetError());
    }
}

// Textures go before the renderer that owns them, and the back end before the ImGui context it is
// attached to. xvfb_ is a member, so it is released after this body, once SDL_Quit has closed the
// connection to the display.
UiHarness::~UiHarness() {
    destroy_texture(brand_.emblem);
    destroy_texture(brand_.wordmark_small);
    destroy_texture(brand_.wordmark_large);
    if (stone_) SDL_DestroyTexture(stone_);
    if (backend_) ImGui_ImplSDLRenderer_Shutdown();
    if (context_) ImGui::DestroyContext(context_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

// Only a server that cannot start gives null and fills `why`; a later failure in SDL, fonts or
// textures still leaves as an exception from the constructor.
std::unique_ptr<UiHarness> UiHarness::try_create(float scale, std::string& why) {
    std::string xvfb_why;
    std::unique_ptr<XvfbServer> xvfb = XvfbServer::try_start(xvfb_why);
    if (!xvfb) {
        why = "Xvfb cannot start: " + xvfb_why;
        return nullptr;
    }
    return std::make_unique<UiHarness>(scale, std::move(xvfb));
}

ImDrawData* UiHarness::build_frame(int width, int height, float dt, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DeltaTime = dt;
    // The back end goes first because it creates the font texture if there is none yet.
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui::NewFrame();
    begin_root(width, height);
    draw();
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData();
}

void UiHarness::render_draw_data(ImDrawData* data) {
    SDL_SetRenderTarget(renderer_, nullptr);
    // The same colour as render()'s default background: 0x070A12 is 7, 10, 18.
    SDL_SetRenderDrawColor(renderer_, 7, 10, 18, 255);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer_RenderDrawData(data);
    SDL_RenderPresent(renderer_);
}

// The target is cleared once and cells are painted over it in order, so a later cell covers an
// earlier one where they overlap.
RgbaImage UiHarness::render(int width, int height, const std::vector<Cell>& cells, unsigned background) {
    RgbaImage image;
    SDL_Texture* target =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, width, height);
    if (!target) throw std::runtime_error(std::string("render target: ") + SDL_GetError());
    SDL_SetRenderTarget(renderer_, target);
    SDL_SetRenderDrawColor(renderer_, (background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF, 255);
    SDL_RenderClear(renderer_);

    ImGuiIO& io = ImGui::GetIO();
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const ImVec2 hot(cell.pos.x + cell.hot_spot.x, cell.pos.y + cell.hot_spot.y);
        for (int f = 0; f < cell.frames; ++f) {
            // A disabled cell gets the mouse too, so the picture shows how it looks under the
            // pointer.
            const bool over = cell.interaction == Interaction::Hovered || cell.interaction == Interaction::Pressed ||
                              cell.interaction == Interaction::Disabled;
            // The mouse moves a little every frame: ImGui ignores a mouse that has not moved since
            // keyboard navigation was used.
            io.MousePos = over && f > 0 ? ImVec2(hot.x + static_cast<float>(f % 2), hot.y)
                                        : ImVec2(-FLT_MAX, -FLT_MAX);
            if (f == 0) {
                // Each cell starts without a navigation item left over from the previous one.
                GImGui->NavId = 0;
                // Without this, a cell drawn after a focused one could still show the focus ring.
                GImGui->NavDisableHighlight = true;
            }
            // Frame 0 has the mouse away, frame 1 hovers, and the button is held from frame 2 to
            // the last, so the picture catches the widget while pressed. The next cell's frame 0
            // releases it with the mouse away, which keeps the release from counting as a click.
            io.MouseDown[0] = cell.interaction == Interaction::Pressed && f >= 2;
            // Down for one frame only, a single key press; the remaining frames let the focused
            // look settle.
            io.KeysDown[kNavKey] = cell.interaction == Interaction::Focused && f == 2;
            // With the default 12 frames a cell runs for 12/30 = 0.4 s of animation time.
            build_frame(width, height, 1.0f / 30.0f, [&] {
                // The index keeps ImGui IDs apart when several cells draw a widget with the same
                // label.
                ImGui::PushID(static_cast<int>(i));
                ImGui::SetCursorScreenPos(cell.pos);
                cell.draw(cell.pos, cell.interaction != Interaction::Disabled);
                ImGui::PopID();
            });
        }
        SDL_SetRenderTarget(renderer_, target);
        // Outside the frame loop, so intermediate animation frames never reach the picture.
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }
    // Releases what the last cell may have held, so a later frame does not start with it down.
    io.MouseDown[0] = false;
    io.KeysDown[kNavKey] = false;

    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    SDL_SetRenderTarget(renderer_, target);
    // Reads from the current render target, so the target must still be bound; rows are packed at
    // width * 4 bytes, matching the buffer and write_png().
    const int read = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, image.pixels.data(), width * 4);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_DestroyTexture(target);
    // Checked after the texture is destroyed, so a failed read does not leak it.
    if (read != 0) throw std::runtime_error(std::string("SDL_RenderReadPixels: ") + SDL_GetError());
    return image;
}

bool write_png(const std::string& path, const RgbaImage& image) {
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) != 0;
}

}  // namespace emw::test
