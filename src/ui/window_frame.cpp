// One frame of the window: hero, content panel, footer, the current screen, the title bar, the
// Escape rule and the hand-off requests of later launches.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "engine/self_update.h"
#include "platform/process.h"
#include "ui/screen_util.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace emw::app {

namespace {

constexpr float kTitleBar = 38;  // height of the title bar at scale 1

// Compares positions in the Screen enum, so each value declared after finished counts as a
// launcher screen. The order of the enum therefore matters: a wizard step added after finished
// would get the launcher's hero and, on an install, the gear button.
bool launcher_screen(Screen screen) {
    return static_cast<int>(screen) > static_cast<int>(Screen::finished);
}

}  // namespace

// Layers are drawn back to front into one root window, so the order of the calls decides what
// covers what. The screen may change while the frame is being built, in draw_screen, go_back or
// title_bar. The change is noticed by the prev_screen test at the top of the next frame, which
// restarts the fade.
void Ui::frame(float frame_dt) {
    const ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x;
    const float H = io.DisplaySize.y;
    const float s = scale;
    dt = frame_dt;
    time += frame_dt;
    // Holding the animations freezes only the scenery and the parallax. The fade and the hero's
    // height use dt, so a change of screen still completes while they are held.
    const float anim_dt = animations_held ? 0.0f : frame_dt;
    anim_time += anim_dt;

    // The scenery follows the mouse, easing back to the middle when it leaves the window.
    ImVec2 target(0, 0);
    // ImGui reports a missing mouse as a huge negative position, which this test rejects, leaving
    // the target at the middle. Otherwise the position maps to -1..1 across the window: x = 750 in
    // a width of 1000 gives 0.5.
    if (io.MousePos.x > -1000 && W > 0) {
        target.x = std::clamp(io.MousePos.x / W * 2 - 1, -1.0f, 1.0f);
        target.y = std::clamp(io.MousePos.y / H * 2 - 1, -1.0f, 1.0f);
    }
    // The share of the remaining distance covered in this frame, about 0.04 at 60 frames a second.
    // The cap at 1 keeps a frame longer than 0.4 s from overshooting the target.
    const float follow = std::min(anim_dt * 2.5f, 1.0f);
    parallax.x += (target.x - parallax.x) * follow;
    parallax.y += (target.y - parallax.y) * follow;

    if (screen != prev_screen) {
        prev_screen = screen;
        transition = 0;
    }
    // The fade runs from 0 to 1 in 0.28 s, so a frame of 0.07 s adds a quarter.
    transition = std::min(transition + dt / 0.28f, 1.0f);
    const bool wide_hero = screen == Screen::home || screen == Screen::updating;
    // Eases towards the new share instead of jumping, so the panel slides when the home screen
    // gives way to another. The cap again prevents overshoot on a long frame.
    hero_fraction += ((wide_hero ? 0.52f : 0.40f) - hero_fraction) * std::min(dt * 6, 1.0f);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), kBackground);

    // Hero and logo
    const float bar = kTitleBar * s;
    // The fraction applies to the height below the title bar. With H = 720, scale 1 and a fraction
    // of 0.5, the hero ends at 682 * 0.5 + 38 = 379 and hh is 341.
    const float hero_bottom = (H - bar) * hero_fraction + bar;
    const float hh = hero_bottom - bar;
    HeroView hero;
    hero.scale = s;
    hero.parallax = parallax;
    hero.time = anim_time;
    hero.launcher = launcher_screen(screen);
    hero.height = hh;
    const bool shows_cover =
        screen == Screen::home || screen == Screen::settings || screen == Screen::updating;
    // The cover points into news_items, so the list must stay unchanged until draw_hero has used
    // it; sync_news runs later in the frame.
    if (shows_cover && !news_items.empty() && news_items.front().picture.texture) {
        hero.cover = &news_items.front().picture;
    }
    // The hero starts at the window's top edge, not below the title bar, because the bar is
    // painted over it later and is partly transparent.
    draw_hero(scenes[0], list, ImVec2(0, 0), ImVec2(W, hero_bottom), hero, anim_dt);
    if (wide_hero) {
        const float size = std::clamp(0.34f * hh, 64 * s, 128 * s);
        draw_logo(list, brand, ImVec2(56 * s, bar + 0.42f * hh), size, false, s);
    } else {
        const float size = std::clamp(0.30f * hh, 56 * s, 104 * s);
        draw_logo(list, brand, ImVec2(W / 2, bar + 0.45f * hh), size, true, s);
    }

    // Content panel
    layout.content_rect = Rect{32 * s, hero_bottom - 40 * s, W - 32 * s, H - 32 * s};
    // The panel overlaps the hero's lower edge by 40 units and leaves 32 below for the footer. In
    // the example above it spans 339 to 688.
    const Rect& content = layout.content_rect;
    draw_panel(list, ImVec2(content.left, content.top), ImVec2(content.right, content.bottom), s,
               reinterpret_cast<ImTextureID>(stone), true);

    // Footer line and website link
    std::string footer = "Launcher " + std::string(kProgramVersion);
    const auto client = context.state.packages.find("client");
    if (client != context.state.packages.end()) {
        footer += "   -   Emberwake " + client->second.version;
        if (!client->second.build.empty()) footer += " (" + client->second.build + ")";
    }
    if (context.channel != "stable") footer += "   -   " + context.channel + " channel";
    if (local_depot_) footer += "   -   local depot";
    draw_text(list, fonts.body, 12.5f * s, ImVec2(36 * s, H - 24 * s), with_alpha(kMutedText, 0.85f),
              footer);
    const std::string host(site_host());
    // Measured before drawing because the link is aligned to the right margin.
    const float link_width = text_size(fonts.body, 12.5f * s, host).x;
    ImGui::SetCursorScreenPos(ImVec2(W - 36 * s - link_width, H - 24 * s));
    if (link_button("site", host.c_str(), fonts.body, 12.5f * s)) open_url(website_url());

    if (!caption.empty()) {
        const ImVec2 size = text_size(fonts.strong, 13 * s, caption);
        const ImVec2 at(W / 2 - size.x / 2, H - 25 * s);
        list->AddRectFilled(ImVec2(at.x - 8 * s, at.y - 3 * s),
                            ImVec2(at.x + size.x + 8 * s, at.y + size.y + 3 * s),
                            with_alpha(kDarkGold, 0.9f), 4 * s);
        draw_text(list, fonts.strong, 13 * s, at, rgb(0xFFF5DC), caption);
    }

    // The screen, fading in under a veil after every change
    ImGui::SetCursorScreenPos(ImVec2(content.left + 30 * s, content.top + 28 * s));
    // This font stays pushed through the title bar and the popup until pop_font at the end, so an
    // early return in between would unbalance the font stack.
    push_font(fonts.body, 16 * s);
    draw_screen();
    if (transition < 1) {
        // The squared falloff clears the veil quickly at first: halfway through, its opacity is
        // 0.25 * 0.95, about 0.24. It is only paint over the finished screen, so the controls
        // beneath already react.
        const float veil = (1 - transition) * (1 - transition) * 0.95f;
        list->AddRectFilled(ImVec2(content.left + 8 * s, content.top + 8 * s),
                            ImVec2(content.right - 8 * s, content.bottom - 8 * s),
                            rgb(0x181B22, veil), 4 * s);
    }

    // Key repeat is on, so holding Escape keeps stepping back. While the popup is open the key
    // must not also change the screen behind it.
    if (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], true) &&
        !ImGui::IsPopupOpen("Game running")) {
        go_back();
    }

    title_bar();
    finish_task();
    sync_news();
    game_running_modal();
    pop_font();
    ImGui::End();
}

void Ui::draw_screen() {
    switch (screen) {
        case Screen::welcome: welcome(); break;
        case Screen::notice: notice(); break;
        case Screen::location: location(); break;
        case Screen::shortcuts: shortcuts(); break;
        case Screen::installing: installing(); break;
        case Screen::finished: finished(); break;
        case Screen::settings: settings(); break;
        case Screen::uninstall: uninstall(); break;
        case Screen::uninstalling: uninstalling(); break;
        case Screen::farewell: farewell(); break;
        case Screen::error: error(); break;
        case Screen::home:
        case Screen::updating:
        default: home(); break;
    }
}

void Ui::title_bar() {
    const float W = ImGui::GetIO().DisplaySize.x;
    const float s = scale;
    const float h = kTitleBar * s;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(W, h), with_alpha(kBackground, 0.85f),
                                  with_alpha(kBackground, 0.85f), with_alpha(kBackground, 0.25f),
                                  with_alpha(kBackground, 0.25f));
    list->AddLine(ImVec2(0, h - 0.5f), ImVec2(W, h - 0.5f), with_alpha(kGold, 0.18f), 1.0f);
    if (brand.emblem.texture) {
        list->AddImage(reinterpret_cast<ImTextureID>(brand.emblem.texture),
                       ImVec2(12 * s, 8 * s), ImVec2(34 * s, 30 * s));
    }
    spaced_text(list, fonts.caps, 13 * s, ImVec2(44 * s, 12 * s), with_alpha(kPaleGold, 0.85f),
                "EMBERWAKE", 2 * s);

    title_height = h;
    resize_border = 6 * s;
    // Rebuilt each frame because the gear comes and goes; a leftover rectangle would still mark
    // its place as a button.
    no_drag_rects.clear();
    const float width = 46 * s;
    float x = W;
    // Sets the cursor and records the same rectangle, so it has to run before each title_button
    // for the drawn button and its no-drag area to agree.
    auto place = [&](float left) {
        ImGui::SetCursorScreenPos(ImVec2(left, 0));
        no_drag_rects.push_back(HitRect{left, 0, left + width, h});
    };

    x -= width;
    place(x);
    if (title_button("close", TitleIcon::Close, ImVec2(width, h), s, true)) close_request();
    x -= width;
    place(x);
    if (title_button("min", TitleIcon::Minimize, ImVec2(width, h), s, false)) {
        SDL_MinimizeWindow(window);
    }
    if (installed() && launcher_screen(screen)) {
        // Buttons are laid out from the right edge. At W = 1000 and scale 1, close starts at 954,
        // minimize at 908 and the gear, after a gap of 6, at 856.
        x -= 6 * s + width;
        place(x);
        const bool clicked = title_button("settings", TitleIcon::Gear, ImVec2(width, h), s, false);
        note_item(*this, "settings");
        // Refers to the last item submitted, so no other widget may come between the button and
        // this test.
        if (ImGui::IsItemHovered()) {
            push_font(fonts.body, 14 * s);
            ImGui::SetTooltip("Settings");
            pop_font();
        }
        // A click during a task is ignored, which keeps the user on the screen that the task is
        // using. Otherwise the gear toggles: settings leads home, any other launcher screen leads
        // to settings.
        if (clicked && task == TaskKind::None) {
            status_message.clear();
            screen = screen == Screen::settings ? Screen::home : Screen::settings;
        }
    }
}

// back_step makes the decision from the screen and the mode of the run; this method only applies
// it. Quitting just sets the flag, so the current frame is still completed.
void Ui::go_back() {
    const BackStep step = back_step(screen, installed(), context.uninstall);
    if (step.quit) {
        quit = true;
    } else {
        screen = step.screen;
    }
}

void Ui::poll_hand_offs() {
    std::vector<std::vector<std::string>> requests;
    try {
        requests = take_hand_offs(context.root);
    } catch (const std::exception&) {
        return;  // the next poll tries again
    }
    // Returning here keeps a poll without requests from pulling the window to the front. Any
    // request raises it, even one that is then ignored.
    if (requests.empty()) return;
    SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
    for (const std::vector<std::string>& args : requests) {
        // The state is read anew for each request, because an earlier one in the same batch may
        // have started a task.
        const HandOffAction action = hand_off_action(args, installed(), task != TaskKind::None,
                                                     !context.state_error.empty());
        switch (action.kind) {
            case HandOffAction::Kind::Play:
                screen = Screen::home;
                status_message.clear();
                // Called after the screen and message are set, so that whatever it changes there
                // is not overwritten.
                start_task(action.task, action.target);
                break;
            case HandOffAction::Kind::Uninstall:
                // Only opens the uninstall screen; the request itself removes nothing.
                screen = Screen::uninstall;
                break;
            case HandOffAction::Kind::Ignore:
                break;
        }
    }
}

}  // namespace emw::app
