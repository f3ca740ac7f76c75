/*
 * Bakes the embedded font families into ImGui's atlas at fixed sizes and draws or measures text at
 * any pixel size with them. Fonts::rebuild makes one ImFont per design size and scale;
 * FontFamily::nearest then picks the closest, and the remaining difference is made up by scaling.
 * push_font and pop_font do this for ImGui's current font, while text_size and draw_text pass the
 * size directly. A rebuild has to come before any of these and again whenever the scale changes.
 */
#include "ui/fonts.h"

#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

extern const unsigned char emw_font_display[];
extern const std::size_t emw_font_display_size;
extern const unsigned char emw_font_caps[];
extern const std::size_t emw_font_caps_size;
extern const unsigned char emw_font_body[];
extern const std::size_t emw_font_body_size;
extern const unsigned char emw_font_strong[];
extern const std::size_t emw_font_strong_size;

namespace emw::app {
namespace {

// Sizes at scale 1. Display: headings (21, 22, 26) and steps across the PLAY label, whose size
// follows the button (about 31 to 42 px). Caps: dates, title bar, step numbers, percentages.
// Body and Strong: every text size of the screens and widgets.
constexpr float kDisplaySizes[] = {21, 22, 26, 31.5f, 34, 36.5f, 39, 41.5f};
// Each entry costs one more baked font in the atlas; the four lists together make 29.
constexpr float kCapsSizes[] = {11.5f, 13, 14, 20};
constexpr float kBodySizes[] = {12.5f, 13, 13.5f, 14, 14.5f, 15, 15.5f, 16};
constexpr float kStrongSizes[] = {12.5f, 13, 13.5f, 14, 14.5f, 15, 15.5f, 16, 16.5f};

// Running text (paths, news, messages) may hold any Latin text and common punctuation; the
// Cinzel families only draw fixed headings, dates and numbers.
constexpr ImWchar kTextRanges[] = {0x0020, 0x007E, 0x00A0, 0x017F, 0x2010, 0x2027,
                                   0x2030, 0x203A, 0x20AC, 0x20AC, 0x2122, 0x2122, 0};
// Inclusive first and last pairs, ended by 0. ImGui keeps only the pointer until the atlas is
// built, so the array must outlive rebuild's loop.
constexpr ImWchar kHeadingRanges[] = {0x0020, 0x007E, 0x2013, 0x2014, 0x2018, 0x201D,
                                      0x2026, 0x2026, 0};

// What pop_font needs to undo one push: the font and the scale it had before.
struct FontStack {
    ImFont* font;
    float previous_scale;
};
// Runs in step with ImGui's own font stack, so each push_font needs its pop_font, in reverse
// order.
ImVector<FontStack> g_pushed;

const char* family_name(FontRole role) {
    switch (role) {
    case FontRole::Display: return "Cinzel Decorative Bold";
    case FontRole::Caps: return "Cinzel";
    case FontRole::Body: return "Fira Sans";
    case FontRole::Strong: return "Fira Sans SemiBold";
    }
    return "";
}

}  // namespace

std::span<const float> design_sizes(FontRole role) {
    switch (role) {
    case FontRole::Display: return kDisplaySizes;
    case FontRole::Caps: return kCapsSizes;
    case FontRole::Body: return kBodySizes;
    case FontRole::Strong: return kStrongSizes;
    }
    return {};
}

std::span<const unsigned char> font_data(FontRole role) {
    switch (role) {
    case FontRole::Display: return {emw_font_display, emw_font_display_size};
    case FontRole::Caps: return {emw_font_caps, emw_font_caps_size};
    case FontRole::Body: return {emw_font_body, emw_font_body_size};
    case FontRole::Strong: return {emw_font_strong, emw_font_strong_size};
    }
    return {};
}

ImFont* FontFamily::nearest(float pixel_size) const {
    // Keeps zero and negative sizes out of the division and the logarithm below.
    const float wanted = std::max(pixel_size, 0.01f);
    ImFont* best = nullptr;
    float best_distance = 0, best_size = 0;
    for (const Baked& baked : baked_) {
        // The logarithm compares ratios, not pixels: for a wanted 20, sizes 10 and 40 are equally
        // far. Such a tie goes to the larger one, as shrinking looks better than enlarging.
        const float distance = std::fabs(std::log(baked.size / wanted));
        const bool closer = distance < best_distance - 1e-5f;
        const bool tie_larger = std::fabs(distance - best_distance) <= 1e-5f && baked.size > best_size;
        if (!best || closer || tie_larger) {
            best = baked.font;
            best_distance = distance;
            best_size = baked.size;
        }
    }
    // Null when nothing has been baked, which the callers check for.
    return best;
}

std::vector<float> FontFamily::baked_sizes() const {
    std::vector<float> sizes;
    for (const Baked& baked : baked_) sizes.push_back(baked.size);
    return sizes;
}

const FontFamily& Fonts::family(FontRole role) const {
    switch (role) {
    case FontRole::Display: return display;
    case FontRole::Caps: return caps;
    case FontRole::Body: return body;
    case FontRole::Strong: return strong;
    }
    return body;
}

bool Fonts::rebuild(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    // The renderer's texture shows the old atlas; drop it, the back end uploads the new one.
    if (io.BackendRendererUserData) ImGui_ImplSDLRenderer_DestroyFontsTexture();
    // Destroys every ImFont, so font pointers taken earlier are dead from here on. ImGui locks the
    // atlas during a frame, so rebuild belongs between frames, with nothing pushed.
    io.Fonts->Clear();
    io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    scale_ = scale;
    for (FontRole role : {FontRole::Display, FontRole::Caps, FontRole::Body, FontRole::Strong}) {
        // family() only offers a const view; the cast is allowed because rebuild is itself a
        // non-const member of the same object.
        FontFamily& target = const_cast<FontFamily&>(family(role));
        target.baked_.clear();
        const std::span<const unsigned char> data = font_data(role);
        const bool text = role == FontRole::Body || role == FontRole::Strong;
        for (float design : design_sizes(role)) {
            // At scale 1.5 the design size 16 is baked at 24 pixels.
            const float size = design * scale;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;  // the bytes are part of the program
            config.OversampleH = 1;  // baked at the exact size drawn: no sub-pixel copies
            config.OversampleV = 1;
            config.PixelSnapH = true;
            std::snprintf(config.Name, sizeof config.Name, "%s %.2fpx", family_name(role), size);
            ImFont* font = io.Fonts->AddFontFromMemoryTTF(
                const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), size,
                &config, text ? kTextRanges : kHeadingRanges);
            if (!font) return false;
            target.baked_.push_back({size, font});
        }
    }
    if (!io.Fonts->Build()) return false;
    // 16 is among the Body sizes, so this finds an exact match.
    io.FontDefault = body.nearest(16.0f * scale);
    return true;
}

void push_font(const FontFamily& family, float pixel_size) {
    ImFont* font = family.nearest(pixel_size);
    if (!font) font = ImGui::GetFont();
    g_pushed.push_back({font, font->Scale});
    // With 16 as the largest Body size at scale 1, a wanted 20 gives 20 / 16 = 1.25. The scale is
    // set before PushFont, which works out the current text size from it.
    font->Scale = pixel_size / font->FontSize;
    ImGui::PushFont(font);
}

void pop_font() {
    // A pop without a push is ignored and leaves ImGui's stack alone.
    if (g_pushed.empty()) return;
    const FontStack top = g_pushed.back();
    g_pushed.pop_back();
    // Restore first: PopFont recomputes the size of the font underneath, which may be this one.
    top.font->Scale = top.previous_scale;
    ImGui::PopFont();
}

ImVec2 text_size(const FontFamily& family, float pixel_size, std::string_view text) {
    ImFont* font = family.nearest(pixel_size);
    if (!font) return ImVec2(0, 0);
    // No width limit and no wrapping; only line breaks in the text start a new line. The end
    // pointer is passed because a string_view need not end in a zero.
    return font->CalcTextSizeA(pixel_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* list, const FontFamily& family, float pixel_size, ImVec2 pos,
               ImU32 colour, std::string_view text) {
    ImFont* font = family.nearest(pixel_size);
    if (!font || text.empty()) return;
    // Picks the font just as text_size does, so a measured size fits what is drawn here. The
    // font's Scale plays no part in either.
    list->AddText(font, pixel_size, pos, colour, text.data(), text.data() + text.size());
}

}  // namespace emw::app
