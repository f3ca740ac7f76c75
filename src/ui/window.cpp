// The window's life: start-up, window size and scale, the main loop with its frame pacing, event
// handling and shut-down.
#include "ui/window.h"

#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cstdio>

#include "app/run_modes.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "platform/message_box.h"
#include "platform/window_system.h"
#include "ui/frame_signature.h"
#include "ui/theme.h"

namespace emw::app {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Nanoseconds of a monotonic clock.
std::int64_t now_ns() {
    static const std::uint64_t frequency = SDL_GetPerformanceFrequency();
    const std::uint64_t counter = SDL_GetPerformanceCounter();
    return static_cast<std::int64_t>(counter / frequency * kSecond +
                                     counter % frequency * kSecond / frequency);
}

SDL_HitTestResult to_sdl(HitZone zone) {
    switch (zone) {
        case HitZone::Normal: return SDL_HITTEST_NORMAL;
        case HitZone::Draggable: return SDL_HITTEST_DRAGGABLE;
        case HitZone::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case HitZone::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
        case HitZone::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HitZone::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
        case HitZone::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case HitZone::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case HitZone::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HitZone::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    }
    return SDL_HITTEST_NORMAL;
}

// Called by SDL inside its event processing, on the interface thread.
SDL_HitTestResult SDLCALL hit_test(SDL_Window* window, const SDL_Point* point, void* data) {
    const Ui& ui = *static_cast<const Ui*>(data);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    return to_sdl(hit_zone(static_cast<float>(point->x), static_cast<float>(point->y), width,
                           height, maximized, ui.title_height, ui.resize_border,
                           ui.no_drag_rects));
}

// Only a desktop may show the window; SDL_VIDEODRIVER in the environment still wins.
bool driver_chosen_by_user() {
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    return chosen && *chosen;
}

void prefer_desktop_video_drivers() {
    std::vector<std::string> drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) drivers.push_back(SDL_GetVideoDriver(i));
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    const std::string desktop = desktop_video_drivers(drivers, wayland && *wayland);
    // With no desktop driver at all SDL picks one that shows nothing, which open() refuses.
    if (!desktop.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, desktop.c_str());
}

bool is_input(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

Ui::Ui(Context& run_context) : context(run_context) { layout.fonts = &fonts; }

Ui::~Ui() { close(); }

// --- Start-up -----------------------------------------------------------------------------------

bool Ui::compute_scale(float& result) const {
    int window_w = 0;
    int window_h = 0;
    int output_w = 0;
    int output_h = 0;
    SDL_GetWindowSize(window, &window_w, &window_h);
    float density = 0;
    if (renderer && window_w > 0 && SDL_GetRendererOutputSize(renderer, &output_w, &output_h) == 0) {
        density = static_cast<float>(output_w) / static_cast<float>(window_w);
    }
    // The system's DPI of the window's monitor where it tells one (Windows), else SDL's.
    float dpi = window_dpi(window);
    const int display = SDL_GetWindowDisplayIndex(window);
    if (dpi <= 0 && (display < 0 || SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) != 0)) {
        dpi = 0;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* gdk_scale = SDL_getenv("GDK_SCALE");
    const float display_scale =
        display_scale_for(driver ? driver : "", dpi, density, gdk_scale ? gdk_scale : "");
    result = interface_scale(display_scale, density);
    return true;
}

bool Ui::open() {
    read_tool_modes();
    SDL_SetHint("SDL_APP_NAME", "Emberwake");
    // A click on the inactive window acts at once instead of only focusing it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Leave the desktop's compositor on: this is an ordinary window, not a game.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    prefer_desktop_video_drivers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_chosen_by_user() && !is_desktop_video_driver(driver ? driver : "")) {
        std::fprintf(stderr, "Cannot open a window: no desktop display is available\n");
        return false;
    }
    window = SDL_CreateWindow("Emberwake", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1200,
                              720,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE |
                                  SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }

    // The program's own icon where its file has one (Windows: every size the system asks for),
    // else the embedded picture.
    const RgbaImage icon = set_window_icon_from_resources(window)
                               ? RgbaImage{}
                               : decode_image(window_icon_png().data(), window_icon_png().size());
    if (!icon.empty()) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<unsigned char*>(icon.pixels.data()), icon.width, icon.height, 32,
            icon.width * 4, SDL_PIXELFORMAT_ABGR8888);
        if (surface) {
            SDL_SetWindowIcon(window, surface);
            SDL_FreeSurface(surface);
        }
    }

    // The renderer comes before the size: its output size against the window's gives the pixel
    // density that the scale needs. The window is still hidden.
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        return false;
    }
    SDL_RenderSetVSync(renderer, snapshot ? 0 : 1);

    compute_scale(scale);
    if (snapshot) scale = snapshot_scale_or(modes.snapshot_scale, scale);
    SDL_Rect usable{0, 0, 1920, 1040};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 ||
        usable.h <= 0) {
        usable = SDL_Rect{0, 0, 1920, 1040};
    }
    const WindowSize size =
        snapshot ? snapshot_window_size(scale) : window_size_for(scale, usable.w, usable.h);
    SDL_SetWindowMinimumSize(window, size.min_width, size.min_height);
    SDL_SetWindowSize(window, size.width, size.height);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_SetWindowHitTest(window, hit_test, this);

    brand.emblem = load_texture(renderer, emblem_png().data(), emblem_png().size());
    brand.wordmark_small =
        load_texture(renderer, wordmark_small_png().data(), wordmark_small_png().size());
    brand.wordmark_large =
        load_texture(renderer, wordmark_large_png().data(), wordmark_large_png().size());
    const std::vector<unsigned char> stone_pixels = make_stone_texture(512, 512);
    stone = create_rgba_texture(renderer, stone_pixels.data(), 512, 512);

    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    set_scale(scale);

    imgui_platform_ = ImGui_ImplSDL2_InitForSDLRenderer(window);
    imgui_renderer_ = ImGui_ImplSDLRenderer_Init(renderer);
    if (!imgui_platform_ || !imgui_renderer_) {
        std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        return false;
    }
    try {
        local_depot_ = parse_depot_location(context.depot).local;
    } catch (const std::exception&) {
        local_depot_ = false;  // the entry has already accepted the depot
    }
    SDL_ShowWindow(window);
    apply_start_plan();
    start_tool_modes();
    return true;
}

void Ui::set_scale(float new_scale) {
    scale = new_scale;
    layout.scale = new_scale;
    apply_theme(new_scale);
    if (!fonts.rebuild(new_scale)) {
        // The embedded fonts could not be baked: ImGui's own font keeps the window usable.
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        atlas.Clear();
        atlas.AddFontDefault();
        atlas.Build();
    }
}

void Ui::apply_start_plan() {
    LaunchFacts facts;
    facts.installed = context.installed;
    facts.uninstall = context.uninstall;
    facts.play = context.play;
    facts.devkit = context.devkit;
    facts.repair = context.repair;
    facts.update_now = context.update_now;
    facts.state_problem = !context.state_error.empty();
    facts.check_notice = context.check_notice;
    const StartPlan plan = plan_start(facts);
    screen = prev_screen = plan.screen;
    if (!plan.error_message.empty()) error_message = plan.error_message;
    if (plan.screen == Screen::welcome) {
        const std::string root = path_to_utf8(context.root);
        const std::size_t length = std::min(root.size(), sizeof install_path - 1);
        root.copy(install_path, length);
        install_path[length] = '\0';
        start_menu = context.start_menu_shortcuts;
        desktop = context.desktop_shortcuts;
    }
    if (plan.task != TaskKind::None) start_task(plan.task, plan.target);
    if (plan.start_news) start_news();
}

// --- Main loop ----------------------------------------------------------------------------------

void Ui::handle_event(const SDL_Event& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (is_input(event)) {
        last_input_ns_ = now_ns();
        return;
    }
    if (event.type == SDL_QUIT) {
        close_request();
        return;
    }
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(window)) return;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            last_input_ns_ = now_ns();
            force_render_ = true;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            force_render_ = true;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            close_request();
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
            float next = scale;
            compute_scale(next);
            force_render_ = true;
            set_window_icon_from_resources(window);  // the icon sizes of the new monitor's DPI
            if (!snapshot && scale_changed(scale, next)) {
                set_scale(next);
                SDL_SetWindowMinimumSize(window, static_cast<int>(1100 * next),
                                         static_cast<int>(650 * next));
            }
            break;
        }
        default:
            break;
    }
}

void Ui::drain_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);
}

void Ui::close_request() {
    if (request_close(*this)) cancel = true;
}

void Ui::run() {
    const std::int64_t start = now_ns();
    std::int64_t deadline = start;
    std::int64_t previous_frame = start;
    last_input_ns_ = start;

    while (!quit) {
        if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) && !snapshot) {
            // Nothing is drawn while minimized; wake up now and then for hand-offs only.
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 500)) handle_event(event);
            drain_events();
            hand_off_clock += 0.5f;
            if (hand_off_clock >= 0.3f) {
                hand_off_clock = 0;
                poll_hand_offs();
            }
            previous_frame = now_ns();
            continue;
        }

        std::int64_t now = now_ns();
        if (snapshot || now >= deadline) {
            drain_events();
        } else {
            const int wait_ms = std::max<int>(1, static_cast<int>((deadline - now) / 1'000'000));
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, wait_ms)) handle_event(event);
            drain_events();
            now = now_ns();
            // Input draws a frame at once; any other wake-up waits for the deadline.
            if (now < deadline && now - last_input_ns_ > 2'000'000) continue;
        }
        if (quit) break;

        PacingFacts pacing;
        pacing.idle_seconds = static_cast<double>(now - last_input_ns_) / kSecond;
        pacing.task_running = task != TaskKind::None;
        pacing.transition = transition;
        pacing.item_active = ImGui::IsAnyItemActive();
        pacing.focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        const int rate = frame_rate(pacing);
        animations_held = animations_paused(pacing) && !snapshot;

        if (cancel && task == TaskKind::None && screen != Screen::installing &&
            screen != Screen::updating) {
            cancel = false;
        }
        const float dt = std::clamp(static_cast<float>(now - previous_frame) / kSecond, 0.0f, 0.1f);
        hand_off_clock += dt;
        if (hand_off_clock >= 0.3f && !snapshot) {
            hand_off_clock = 0;
            poll_hand_offs();
        }

        draw_frame(snapshot ? 1.0f / 30.0f : dt);
        deadline = now + kSecond / rate;
        previous_frame = now;
        if (hooks.after_frame) hooks.after_frame(*this);
    }
}

void Ui::draw_frame(float frame_dt) {
    const std::int64_t build_start = now_ns();
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The renderer's output against the window's size; the platform back end assumes OpenGL.
    ImGuiIO& io = ImGui::GetIO();
    int output_w = 0;
    int output_h = 0;
    if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0 &&
        SDL_GetRendererOutputSize(renderer, &output_w, &output_h) == 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(output_w) / io.DisplaySize.x,
                                            static_cast<float>(output_h) / io.DisplaySize.y);
    }
    // Enter presses the focused control as Space does (this ImGui only gives Enter to text
    // fields); a text field being edited keeps its Enter.
    const auto key_down = [&io](int key) {
        const int index = io.KeyMap[key];
        return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index];
    };
    if (!io.WantTextInput && (key_down(ImGuiKey_Enter) || key_down(ImGuiKey_KeyPadEnter))) {
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    }
    ImGui::NewFrame();
    frame(frame_dt);
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    // A frame that shows exactly what the window already shows is not rendered again. In the
    // picture-taking mode only the frames that are saved are rendered: the others are built all
    // the same, so that animations, progress and news move on as they would on screen, but a
    // software renderer would spend most of the run on pictures nobody sees. The UI test mode
    // renders every frame, since its last one is read back.
    const std::uint64_t signature = draw_data_signature(*data);
    const bool uitest = !modes.uitest_folder.empty();
    const bool capture = snapshot && snapshot_due();
    const bool changed =
        snapshot ? capture : force_render_ || uitest || signature != last_signature_;

    const std::int64_t render_start = now_ns();
    if (changed) {
        SDL_RenderSetScale(renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
        SDL_SetRenderDrawColor(renderer, 7, 10, 18, 255);
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(data);
        // The tool modes read the frame before it is presented.
        if (capture) take_snapshot();
        if (uitest) ui_test_after_render();
        SDL_RenderPresent(renderer);
        last_signature_ = signature;
        force_render_ = false;
        ++frame_times.presented;
    }
    const std::int64_t end = now_ns();
    frame_times.build_ns = render_start - build_start;
    frame_times.render_ns = end - render_start;
    frame_times.vertices = data->TotalVtxCount;
    ++frame_times.frames;
}

// --- Shut-down ----------------------------------------------------------------------------------

void Ui::destroy_news_textures() {
    for (NewsItem& item : news_items) destroy_texture(item.picture);
}

void Ui::close() {
    if (closed_) return;
    closed_ = true;
    if (window) SDL_HideWindow(window);
    cancel = true;
    news_stop = true;
    folder_dialog.close();
    if (task_thread.joinable()) task_thread.join();
    if (news_thread.joinable()) news_thread.join();
    destroy_news_textures();
    news_items.clear();
    destroy_texture(brand.emblem);
    destroy_texture(brand.wordmark_small);
    destroy_texture(brand.wordmark_large);
    if (stone) SDL_DestroyTexture(stone);
    stone = nullptr;
    if (imgui_renderer_) ImGui_ImplSDLRenderer_Shutdown();
    if (imgui_platform_) ImGui_ImplSDL2_Shutdown();
    if (imgui_) ImGui::DestroyContext(imgui_);
    imgui_ = nullptr;
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
    SDL_Quit();
}

int run_window(Context& context, const WindowHooks& hooks) {
    Ui ui(context);
    ui.hooks = hooks;
    if (!ui.open()) return 1;
    ui.run();
    ui.close();
    return ui.exit_code();
}

int run_window(Context& context) { return run_window(context, WindowHooks{}); }

bool show_error_box(const std::string& message) {
    // Where the system has its own error box, it shows the error only when the program has no
    // standard error: a script or a test that reads it is never left waiting for a click.
    if (has_system_error_box()) return show_system_error_box("Emberwake", message);
    // The box needs a desktop, like the window: without one SDL would try other ways (a zenity
    // that cannot open a display either) and might not say that nothing was shown.
    prefer_desktop_video_drivers();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_chosen_by_user() && !is_desktop_video_driver(driver ? driver : "")) {
        SDL_Quit();
        return false;
    }
    const bool shown =
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Emberwake", message.c_str(), nullptr) == 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return shown;
}

}  // namespace emw::app
