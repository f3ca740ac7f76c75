/*
 * Builds a queue of named steps and plays it back against the live window, at most one step per
 * frame. The builder methods only append to steps_; nothing runs until the window calls the hooks
 * that hooks() returns. While a frame is built, item_drawn files the reported rectangles in items_
 * under generation_; after_frame then runs the current step, which can look controls up through
 * find() and queue SDL events for later frames. generation_ grows only after the step, which is
 * what lets find() tell fresh rectangles from old ones.
 */
#include "screen_driver.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace emw::test {

namespace {

void push_mouse_button(app::Ui& ui, Uint32 type, ImVec2 at) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = SDL_GetWindowID(ui.window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<Sint32>(at.x);
    event.button.y = static_cast<Sint32>(at.y);
    SDL_PushEvent(&event);
}

// The modifiers in the event come from SDL's current state, so key() has to set that state before
// it calls this.
void push_key(app::Ui& ui, Uint32 type, SDL_Scancode code) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(ui.window);
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    event.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
    SDL_PushEvent(&event);
}

void push_text(app::Ui& ui, const std::string& text) {
    // One event holds at most 31 bytes; cut between UTF-8 characters.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = std::min<std::size_t>(31, text.size() - at);
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to the
        // character's first byte. With a two-byte character at bytes 30 and 31, length drops from
        // 31 to 30 and the pair opens the next event. Stopping at 1 keeps the outer loop advancing
        // even when the text is not valid UTF-8.
        while (length > 1 && at + length < text.size() &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
            --length;
        }
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(ui.window);
        text.copy(event.text.text, length, at);
        event.text.text[length] = '\0';
        SDL_PushEvent(&event);
        at += length;
    }
}

}  // namespace

ScreenScript& ScreenScript::until(std::string name, Step step) {
    steps_.push_back({std::move(name), std::move(step)});
    return *this;
}

ScreenScript& ScreenScript::then(std::string name, std::function<void(app::Ui&)> action) {
    return until(std::move(name), [action = std::move(action)](app::Ui& ui) {
        action(ui);
        return true;
    });
}

ScreenScript& ScreenScript::frames(int n) {
    // The target sits behind a shared pointer because a std::function may be copied and the copies
    // must share it; 0 means not set yet. With n = 2 and a first run at frame count 10, the target
    // is 12 and the step passes once the counter gets there.
    auto until_frame = std::make_shared<std::uint64_t>(0);
    return until("wait " + std::to_string(n) + " frames", [until_frame, n](app::Ui& ui) {
        if (*until_frame == 0) *until_frame = ui.frame_times.frames + static_cast<std::uint64_t>(n);
        if (ui.frame_times.frames < *until_frame) return false;
        *until_frame = 0;  // the step may be run again by a reused script
        return true;
    });
}

ScreenScript& ScreenScript::screen(app::Screen wanted) {
    until(std::string("screen ") + app::screen_name(wanted),
          [wanted](app::Ui& ui) { return ui.screen == wanted; });
    return frames(1);
}

ScreenScript& ScreenScript::click(const std::string& id) {
    // The lambda keeps this, so the script must stay at the same address once steps are added. The
    // rectangle is looked up again on each call, not remembered from an earlier frame.
    return click_at(id, [this, id](app::Ui& ui, ImVec2& at) {
        DrawnItem item;
        if (!find(ui, id, item)) return false;
        at = centre(item);
        return true;
    });
}

ScreenScript& ScreenScript::click_at(const std::string& name,
                                     std::function<bool(app::Ui&, ImVec2&)> where) {
    auto at = std::make_shared<ImVec2>();
    until("point at " + name, [where, at](app::Ui& ui) {
        if (!where(ui, *at)) return false;
        SDL_WarpMouseInWindow(ui.window, static_cast<int>(at->x), static_cast<int>(at->y));
        return true;
    });
    frames(2);
    until("press " + name, [where, at](app::Ui& ui) {
        ImVec2 now;
        if (!where(ui, now)) return false;  // still there
        // A point recorded at (100, 200) that is now at (100, 212) only moves the pointer; the
        // press waits for a later frame in which the point has shifted by no more than half a
        // pixel.
        if (std::abs(now.x - at->x) > 0.5f || std::abs(now.y - at->y) > 0.5f) {
            // It moved (the panel glides to a new screen's layout): follow it first.
            *at = now;
            SDL_WarpMouseInWindow(ui.window, static_cast<int>(at->x), static_cast<int>(at->y));
            return false;
        }
        push_mouse_button(ui, SDL_MOUSEBUTTONDOWN, *at);
        return true;
    });
    // Runs at least one frame after the press, as after_frame runs one step at a time. It reuses
    // the pressed point instead of calling where again, so it works even if the press made the
    // control disappear.
    return then("release " + name,
                [at](app::Ui& ui) { push_mouse_button(ui, SDL_MOUSEBUTTONUP, *at); });
}

ScreenScript& ScreenScript::key(SDL_Scancode code, SDL_Keymod modifiers) {
    const std::string name = SDL_GetScancodeName(code);
    then("press key " + name, [code, modifiers](app::Ui& ui) {
        SDL_SetModState(modifiers);
        push_key(ui, SDL_KEYDOWN, code);
    });
    return then("release key " + name, [code](app::Ui& ui) {
        // Sent before the modifiers are cleared, so the release event still carries them.
        push_key(ui, SDL_KEYUP, code);
        SDL_SetModState(KMOD_NONE);
    });
}

ScreenScript& ScreenScript::focus(const std::string& id) {
    struct State {
        bool key_down = false;
        SDL_Scancode key = SDL_SCANCODE_DOWN;
        int presses = 0;
    };
    auto state = std::make_shared<State>();
    return until("focus " + id, [this, id, state](app::Ui& ui) {
        // Press and release take turns over the frames, and the focus is checked only with the key
        // up, so the step cannot finish with an arrow key still held down.
        if (state->key_down) {
            push_key(ui, SDL_KEYUP, state->key);
            state->key_down = false;
            return false;
        }
        DrawnItem target;
        if (!find(ui, id, target)) return false;
        const ImGuiContext& g = *GImGui;
        if (g.NavId == target.item && !g.NavDisableHighlight) return true;
        if (++state->presses > 40) return false;  // the script's time limit reports it
        if (std::getenv("EMW_DEBUG_FOCUS")) {
            const ImRect r = g.NavWindow ? g.NavWindow->NavRectRel[0] : ImRect();
            std::fprintf(stderr,
                         "focus %s: target %08x (%g,%g) nav %08x (%g,%g)-(%g,%g) hidden %d\n",
                         id.c_str(), target.item, centre(target).x, centre(target).y, g.NavId,
                         r.Min.x, r.Min.y, r.Max.x, r.Max.y, g.NavDisableHighlight);
        }
        SDL_Scancode key = SDL_SCANCODE_DOWN;  // the first press shows the focus
        if (g.NavId != 0 && !g.NavDisableHighlight && g.NavWindow) {
            // ImGui scores a candidate that lies both above (or below) and beside the current
            // item as above (below): move vertically unless the two share a row.
            const ImRect rel = g.NavWindow->NavRectRel[0];
            const ImVec2 offset = g.NavWindow->Pos;
            const float top = rel.Min.y + offset.y;
            const float bottom = rel.Max.y + offset.y;
            // Two items share a row when their vertical ranges overlap. For a focused item
            // spanning 100 to 130, a target at 120 to 150 shares the row and is approached with
            // Left or Right, while one at 130 to 160 only touches it and gets Down.
            const bool same_row = target.min.y < bottom && target.max.y > top;
            if (!same_row) {
                key = target.max.y <= top ? SDL_SCANCODE_UP : SDL_SCANCODE_DOWN;
            } else {
                key = centre(target).x < (rel.Min.x + rel.Max.x) / 2 + offset.x
                          ? SDL_SCANCODE_LEFT
                          : SDL_SCANCODE_RIGHT;
            }
        }
        push_key(ui, SDL_KEYDOWN, key);
        state->key = key;
        state->key_down = true;
        return false;
    });
}

ScreenScript& ScreenScript::type_into(const std::string& id, const std::string& text) {
    click(id);
    frames(1);
    key(SDL_SCANCODE_A, KMOD_LCTRL);
    then("type into " + id, [text](app::Ui& ui) { push_text(ui, text); });
    return frames(2);
}

ScreenScript& ScreenScript::capture(app::RgbaImage* out) {
    return then("capture", [out](app::Ui& ui) { *out = read_frame(ui); });
}

app::WindowHooks ScreenScript::hooks() {
    start_ = std::chrono::steady_clock::now();
    app::WindowHooks hooks;
    hooks.after_frame = [this](app::Ui& ui) {
        if (next_ < steps_.size() && steps_[next_].step(ui)) {
            if (std::getenv("EMW_DEBUG_SCRIPT")) {
                std::fprintf(stderr, "frame %llu: done %s (screen %s)\n",
                             static_cast<unsigned long long>(generation_),
                             steps_[next_].name.c_str(), app::screen_name(ui.screen));
            }
            ++next_;
        }
        // Must come after the step: find() accepts only rectangles stamped with the current
        // generation_, which are those of the frame just built.
        ++generation_;
        if (std::chrono::steady_clock::now() - start_ > limit_) {
            timed_out_ = true;
            ui.quit = true;
        }
    };
    hooks.item_drawn = [this](const char* id, ImGuiID item, ImVec2 min, ImVec2 max) {
        // Entries are overwritten, not erased; a control that is no longer drawn keeps its old
        // frame number and so drops out of find() and drawn_ids().
        items_[id] = DrawnItem{item, min, max, generation_};
    };
    return hooks;
}

std::string ScreenScript::unfinished() const {
    const std::string current = next_ < steps_.size() ? steps_[next_].name : "";
    if (timed_out_) return "timed out at: " + (current.empty() ? "(done)" : current);
    return current;
}

bool ScreenScript::find(const app::Ui&, const std::string& id, DrawnItem& out) const {
    const auto it = items_.find(id);
    if (it == items_.end() || it->second.frame != generation_) return false;
    out = it->second;
    return true;
}

std::vector<std::string> ScreenScript::drawn_ids(const app::Ui&) const {
    std::vector<std::string> ids;
    for (const auto& [id, item] : items_) {
        if (item.frame == generation_) ids.push_back(id);
    }
    return ids;
}

app::RgbaImage read_frame(app::Ui& ui) {
    app::RgbaImage image;
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(ui.renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
        return image;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // On a little-endian machine this packed format lies in memory as R, G, B, A, the byte order
    // the image promises. Rows follow each other without padding, hence the pitch of width * 4.
    if (SDL_RenderReadPixels(ui.renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, image.pixels.data(),
                             width * 4) != 0) {
        return app::RgbaImage{};
    }
    return image;
}

}  // namespace emw::test
