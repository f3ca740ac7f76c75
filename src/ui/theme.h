// The window's look: the palette, the Dear ImGui style and the two colour helpers every widget
// uses. Interface thread only (apply_theme writes ImGui's current style).
#pragma once

#include <imgui.h>

#include <cstdint>

namespace emw::app {

// Packs #RRGGBB with an alpha factor (0..1) into ImGui's IM_COL32 order (0xAABBGGRR).
constexpr ImU32 rgb(std::uint32_t rrggbb, float alpha = 1.0f) {
    const float a = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
    const std::uint32_t r = (rrggbb >> 16) & 0xFF, g = (rrggbb >> 8) & 0xFF, b = rrggbb & 0xFF;
    const auto alpha_byte = static_cast<std::uint32_t>(a * 255.0f + 0.5f);
    return (alpha_byte << 24) | (b << 16) | (g << 8) | r;
}

// Palette: the colours that recur across widgets, scenery and screens.
inline constexpr ImU32 kBackground = rgb(0x070A12);  // clear colour, root fill, fades
inline constexpr ImU32 kText = rgb(0xECE6D6);        // main text, button labels at rest
inline constexpr ImU32 kMutedText = rgb(0x8A92A6);   // secondary text, footer, disabled labels
inline constexpr ImU32 kSoftText = rgb(0xB3B9C8);    // status and detail lines, title-bar icons
inline constexpr ImU32 kGold = rgb(0xD4A04A);        // borders, links, dates, separators
inline constexpr ImU32 kPaleGold = rgb(0xF6DC9A);    // headings, hover accents, check marks
inline constexpr ImU32 kLightGold = rgb(0xFFEEBE);   // top of a hovered primary button
inline constexpr ImU32 kAmber = rgb(0xD8B43E);       // primary glow, progress fill end
inline constexpr ImU32 kDarkGold = rgb(0x8C6D16);    // bottom of primary buttons, fills
inline constexpr ImU32 kBronze = rgb(0x7A4F1A);      // inner frames of primary controls
inline constexpr ImU32 kEmber = rgb(0xFF7A3D);       // warnings, errors, glows, focus halo
inline constexpr ImU32 kGreen = rgb(0x5FD39A);       // "Up to date" dot
inline constexpr ImU32 kSlate = rgb(0x2B2E35);       // ImGui buttons, panel fallback fill
inline constexpr ImU32 kGrey = rgb(0x5B606B);        // ImGui hovered states, inactive stepper
inline constexpr ImU32 kCharcoal = rgb(0x15171B);    // control shadows, progress frame
inline constexpr ImU32 kTeal = rgb(0x4F8F7F);        // thin inner lines of frames and ornaments
inline constexpr ImU32 kWhite = rgb(0xFFFFFF);
inline constexpr ImU32 kBlack = rgb(0x000000);

// Rebuilds ImGui's whole style from defaults (dark colours, the window's sizes and colours) and
// scales every size by `scale`; calling it again never compounds the scaling.
void apply_theme(float scale);

// The colour with its alpha multiplied by `factor` clamped to 0..1.
ImU32 with_alpha(ImU32 colour, float factor);

// Component-wise linear mix of the four float components of a and b; t is clamped to 0..1.
ImU32 lerp_color(ImU32 a, ImU32 b, float t);

}  // namespace emw::app
