// The four typefaces of the window, embedded in the program and baked into ImGui's font atlas.
//
// This version of Dear ImGui draws a font only at the size it was baked at (or scales its glyph
// bitmaps, which blurs them). So every family is baked at each size the screens use, times the
// interface scale, and text asks for "family at N pixels": the baked font nearest N is drawn at
// exactly N. The atlas is rebuilt whenever the scale changes. Interface thread only.
#pragma once

#include <imgui.h>

#include <span>
#include <string_view>
#include <vector>

namespace emw::app {

enum class FontRole {
    Display = 0,  // Cinzel Decorative Bold: screen headings, PLAY label, modal heading
    Caps = 1,     // Cinzel Regular: spaced capital headings, dates, step numbers, percentages
    Body = 2,     // Fira Sans Regular: default font, paragraphs, footer, status lines
    Strong = 3,   // Fira Sans SemiBold: button labels, news titles, links, row labels
};

// One family baked at several pixel sizes. Cheap to copy; the fonts belong to ImGui's atlas and
// stay valid until the atlas is rebuilt.
class FontFamily {
public:
    // The baked font nearest `pixel_size` (by ratio; a tie takes the larger), or null when the
    // family has not been built.
    ImFont* nearest(float pixel_size) const;
    // The sizes in pixels this family was baked at, ascending.
    std::vector<float> baked_sizes() const;
    bool empty() const { return baked_.empty(); }

private:
    friend class Fonts;
    struct Baked {
        float size;
        ImFont* font;
    };
    std::vector<Baked> baked_;
};

// The sizes (at scale 1, in pixels) each family is baked at: every size the screens, widgets and
// title bar use, and a few steps over the range of the PLAY button's label.
std::span<const float> design_sizes(FontRole role);

// The embedded TrueType bytes of a family.
std::span<const unsigned char> font_data(FontRole role);

// The four families of the window. `rebuild` fills ImGui's atlas; everything else only reads.
class Fonts {
public:
    FontFamily display, caps, body, strong;

    const FontFamily& family(FontRole role) const;
    float scale() const { return scale_; }

    // Clears ImGui's font atlas, adds every family at design_sizes() x scale from the embedded
    // bytes (the atlas never owns or frees them) and builds the atlas. When the SDL renderer back
    // end is running, its font texture is dropped first; the back end makes a new one at its next
    // frame. Sets ImGui's default font to Body at 16 x scale. Must run outside a frame (between
    // ImGui::Render and the next ImGui::NewFrame). Returns false when the atlas cannot be built.
    bool rebuild(float scale);

private:
    float scale_ = 0.0f;
};

// ImGui::PushFont with the nearest baked font of `family`, drawn at exactly `pixel_size` (the
// font's scale is adjusted for the push and restored by pop_font). Pairs must nest.
void push_font(const FontFamily& family, float pixel_size);
void pop_font();

// Width and height of `text` in `family` at `pixel_size` (single line, no wrapping).
ImVec2 text_size(const FontFamily& family, float pixel_size, std::string_view text);

// Draws `text` at `pos` in `family` at `pixel_size`.
void draw_text(ImDrawList* list, const FontFamily& family, float pixel_size, ImVec2 pos,
               ImU32 colour, std::string_view text);

}  // namespace emw::app
