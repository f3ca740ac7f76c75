// The window's controls, drawn with ImDrawList primitives over an ImGui::InvisibleButton that
// gives each one its hit area, id and keyboard navigation. Sizes are pixels at scale 1 times the
// interface scale unless a function takes finished pixel sizes. The only state kept between
// frames is each widget's hover and press value in ImGui's state storage ("h", "p"), keyed by
// the widget's id in the current id scope. Interface thread only; every function must run
// between ImGui::NewFrame and ImGui::Render inside a window.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.h"

namespace emw::app {

enum class ButtonStyle { Primary = 0, Secondary = 1, Danger = 2 };
enum class TitleIcon { Gear = 0, Minimize = 1, Close = 2, Square = 3 };

// A rectangle by its edges, in window pixels.
struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// What the screen-level widgets (heading, paragraph, footer_button, draw_stepper) need from the
// window: the interface scale, the fonts, the content panel and the footer row's cursor. The
// window keeps one and updates it every frame.
struct Layout {
    float scale = 1.0f;
    const Fonts* fonts = nullptr;
    Rect content_rect;
    ImVec2 footer_cursor{0, 0};  // right-to-left cursor of the footer button row
};

struct HoverPress {
    float hover = 0;  // 0..1, eases in about 0.1 s
    float press = 0;  // 0..1, eases in about 0.05 s
};

// Measures a UTF-8 text in pixels; used by the fitting functions so that they can be tested
// without a font.
using TextMeasure = std::function<float(std::string_view)>;

// --- Animation and focus -------------------------------------------------------------------------

// Advances and stores the "h" and "p" values of the current id scope towards hovered/active
// (both count only when enabled), using ImGui's frame time.
HoverPress animate_hover_press(bool hovered, bool active, bool enabled);

// Outlines the last item when it has keyboard focus and the navigation cursor is visible.
void focus_ring(float rounding, float unit);

// --- Buttons -------------------------------------------------------------------------------------

// A button of `size` pixels at the cursor; `font_size` in pixels. Returns true when clicked while
// enabled. A disabled button keeps its place, shows no glow and ignores hover and clicks.
bool draw_button(const char* id, const char* label, ImVec2 size, ButtonStyle style,
                 const Fonts& fonts, float font_size, bool enabled);

// The large gold PLAY button with a pulsing glow driven by `time` (seconds); `unit` is the scale.
bool draw_play_button(const char* id, const char* label, ImVec2 size, const Fonts& fonts,
                      float time, bool enabled, float unit);

// Underlined text link at the cursor, `size` in pixels. Returns true when clicked.
bool link_button(const char* id, const char* label, const FontFamily& font, float size);

// A title-bar button (whole rectangle of `size` pixels) with a drawn icon; `danger` turns its
// hover red. Returns true when clicked.
bool title_button(const char* id, TitleIcon icon, ImVec2 size, float unit, bool danger);

// --- Text ----------------------------------------------------------------------------------------

// Draws an ASCII text one byte at a time with `spacing` pixels between characters.
void spaced_text(ImDrawList* list, const FontFamily& font, float size, ImVec2 pos, ImU32 colour,
                 std::string_view text, float spacing);
float spaced_text_width(const FontFamily& font, float size, std::string_view text, float spacing);

// Text with two soft black shadows under it, for headings over textured panels.
void embossed_text(ImDrawList* list, const FontFamily& font, float size, ImVec2 pos, ImU32 colour,
                   std::string_view text, float unit);

// The screen heading at the cursor (Display 26 s, pale gold); moves the cursor below it.
void heading(const Layout& layout, std::string_view text);

// Body text at `size` x scale, wrapped at the content panel's right edge minus 30 s; moves the
// cursor 6 s below it.
void paragraph(const Layout& layout, std::string_view text, ImU32 colour, float size);

// The next footer button from the right: `width` x scale by 44 s, moving layout.footer_cursor.
bool footer_button(Layout& layout, const char* id, const char* label, float width,
                   ButtonStyle style, bool enabled);

// The text, shortened to whole UTF-8 characters plus "..." until it fits `width` (at worst
// "..."). A text that fits comes back unchanged.
std::string fit_ellipsis(std::string_view text, float width, const TextMeasure& measure);
std::string fit_ellipsis(const FontFamily& font, float size, std::string_view text, float width);

// Splits the text at single spaces into at most `max_lines` lines of at most `width`; the last
// line holds the rest of the text shortened with fit_ellipsis. A single word too wide for a line
// is shortened the same way, so that no line is wider than `width`.
std::vector<std::string> wrap_lines(std::string_view text, float width, int max_lines,
                                    const TextMeasure& measure);
std::vector<std::string> wrap_lines(const FontFamily& font, float size, std::string_view text,
                                    float width, int max_lines);

// --- Panels, frames and ornaments ----------------------------------------------------------------

// A stone panel (texture cropped at 1.3 unit pixels per texel, or flat slate without one) with
// shadow, sheen, inner shadow and, when `ornaments`, the gold frame with corner ornaments.
void draw_panel(ImDrawList* list, ImVec2 min, ImVec2 max, float unit, ImTextureID texture,
                bool ornaments);

// The gold double frame with a teal inner line; `rounding_factor` x unit is the corner radius.
void draw_frame(ImDrawList* list, ImVec2 min, ImVec2 max, float unit, bool corners,
                float rounding_factor);

// Filigree bracket at a rectangle corner (0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right), always growing into the rectangle.
void draw_corner_ornament(ImDrawList* list, ImVec2 corner, float unit, int corner_index);

// A knot with two fading bars, centred on `centre`, bars reaching `half_length` to each side.
void draw_divider_ornament(ImDrawList* list, ImVec2 centre, float unit, float half_length);

// --- Progress ------------------------------------------------------------------------------------

// A gold progress bar of `size` pixels at the cursor; a negative fraction shows a moving block
// (unknown progress). Takes its space with ImGui::Dummy.
void draw_progress_bar(const char* id, float fraction, ImVec2 size, float time, float unit);

// The wizard stepper (steps 0..4 "Welcome" .. "Install"; 5 = all done) at the top of the
// content panel; puts the cursor below it.
void draw_stepper(const Layout& layout, int current);

}  // namespace emw::app
