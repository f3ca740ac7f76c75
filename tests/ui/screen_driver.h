// Drives the real window from its test hooks: a script of steps run after each presented frame,
// each step repeated until it says it is done. Steps point at controls by the ids the screens
// report (WindowHooks::item_drawn), move the real pointer there, press and release its button
// and type through SDL events, so the window sees what a user's input would give it.
//
// When the script has not finished within its time limit the window is told to quit, so a fault
// fails the test instead of hanging it.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/assets.h"
#include "ui/window.h"

namespace emw::test {

// Where a control was drawn, and in which frame.
struct DrawnItem {
    ImGuiID item = 0;  // ImGui's id of the control
    ImVec2 min, max;
    std::uint64_t frame = 0;  // the script's frame generation it was drawn in
};

class ScreenScript {
public:
    using Step = std::function<bool(app::Ui&)>;

    explicit ScreenScript(std::chrono::seconds limit = std::chrono::seconds(240)) : limit_(limit) {}

    // A step that repeats until it returns true.
    ScreenScript& until(std::string name, Step step);
    // A step that runs once.
    ScreenScript& then(std::string name, std::function<void(app::Ui&)> action);
    // Waits for n more frames.
    ScreenScript& frames(int n);
    // Waits until the screen is `screen` (and one more frame, so it has been drawn).
    ScreenScript& screen(app::Screen screen);
    // Clicks the control with this id as drawn in the last frame (waits until there is one).
    ScreenScript& click(const std::string& id);
    // Clicks the point `where` gives (it may answer false while there is nothing to click yet).
    ScreenScript& click_at(const std::string& name, std::function<bool(app::Ui&, ImVec2&)> where);
    // Presses and releases a key (scancode), with the modifiers held while it is down.
    ScreenScript& key(SDL_Scancode code, SDL_Keymod modifiers = KMOD_NONE);
    // Moves the keyboard focus to the control with this id with the arrow keys, as a user would
    // (at most 40 presses).
    ScreenScript& focus(const std::string& id);
    // Clicks the path field, selects all its text and types `text` in its place.
    ScreenScript& type_into(const std::string& id, const std::string& text);
    // Reads the presented frame into `out`.
    ScreenScript& capture(app::RgbaImage* out);

    // The window's hooks for this script (the script must outlive the window's run).
    app::WindowHooks hooks();

    // The first step that did not complete ("" when all did), with "timed out at: " when the
    // time ran out.
    std::string unfinished() const;

    // The control drawn with this id in the frame just presented; false when there was none.
    bool find(const app::Ui& ui, const std::string& id, DrawnItem& out) const;
    // Every id drawn in the frame just presented.
    std::vector<std::string> drawn_ids(const app::Ui& ui) const;

private:
    struct Named {
        std::string name;
        Step step;
    };
    std::vector<Named> steps_;
    std::size_t next_ = 0;
    std::map<std::string, DrawnItem> items_;
    // Counts presented frames; a control drawn while building frame g carries g, and the steps
    // run after that frame see generation_ == g.
    std::uint64_t generation_ = 0;
    std::chrono::seconds limit_;
    std::chrono::steady_clock::time_point start_;
    bool timed_out_ = false;
};

// Reads the whole render target of the window (RGBA bytes); empty when it cannot be read.
app::RgbaImage read_frame(app::Ui& ui);

// The centre of a drawn control.
inline ImVec2 centre(const DrawnItem& item) {
    return ImVec2((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2);
}

}  // namespace emw::test
