// Panels, frames, filigree ornaments, the progress bar and the wizard stepper.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/draw_util.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace emw::app {

using namespace detail;

// Paints from back to front: shadow, surface, shading, darkened rim and, if asked for, the frame.
// The shadow falls outside the given rectangle, so the caller's clip rectangle decides how much of
// it is seen.
void draw_panel(ImDrawList* list, ImVec2 min, ImVec2 max, float unit, ImTextureID texture,
                bool ornaments) {
    const float u = unit, r = 6 * u;
    // Six faint layers reach further down each time, the last by 9 units at the top and 12 at the
    // bottom. They overlap most near the panel, so the shadow thins out away from it.
    for (int i = 1; i <= 6; ++i) {
        list->AddRectFilled(ImVec2(min.x, min.y + 1.5f * i * u), ImVec2(max.x, max.y + 2 * i * u),
                            with_alpha(kBlack, 0.07f), r);
    }
    const float w = max.x - min.x, h = max.y - min.y;
    if (texture) {
        // One texel covers 1.3 unit pixels; the texture is cropped, never tiled or stretched.
        const ImVec2 uv1(std::min(w / (665.6f * u), 1.0f), std::min(h / (665.6f * u), 1.0f));
        // The part of the texture used follows the panel's size: at unit 1 a panel 332.8 wide
        // shows the left half of it. Without a texture a plain fill with the same rounding is
        // drawn.
        list->AddImageRounded(texture, min, max, ImVec2(0, 0), uv1, kWhite, r);
    } else {
        list->AddRectFilled(min, max, kSlate, r);
    }
    // Two gradients meet at half height, where both are fully clear, so no seam shows: a slight
    // brightening from the top and a stronger darkening towards the bottom.
    const float mid = min.y + h / 2;
    vertical_gradient(list, min, ImVec2(max.x, mid), with_alpha(kWhite, 0.035f), with_alpha(kBackground, 0));
    vertical_gradient(list, ImVec2(min.x, mid), max, with_alpha(kBackground, 0), with_alpha(kBackground, 0.45f));
    // Outlines inset by 1 to 5 units are each a little wider than the step between them, so they
    // merge into a dark inner rim without gaps.
    for (int k = 1; k <= 5; ++k) {
        const ImVec2 inset(k * u, k * u);
        list->AddRect(min + inset, max - inset, with_alpha(kBlack, 0.1f), r, 0, 1.2f * u);
    }
    if (ornaments) draw_frame(list, min, max, u, true, 6);
}

// The edge is built from strokes on nearly the same line, from wide to narrow: 4 units of black, 3
// of bronze, 1.6 of gold. Each leaves a rim of the one before, so changing the order would hide
// the narrow ones.
void draw_frame(ImDrawList* list, ImVec2 min, ImVec2 max, float unit, bool corners,
                float rounding_factor) {
    const float u = unit, d = rounding_factor * u;
    list->AddRect(min - ImVec2(1, 1), max + ImVec2(1, 1), with_alpha(kBlack, 0.6f), d + 1, 0, 4 * u);
    list->AddRect(min, max, kBronze, d, 0, 3 * u);
    list->AddRect(min, max, kGold, d, 0, 1.6f * u);
    // A light line on the upper edge and a dark one on the lower make the frame look raised. Both
    // stop d short of the corners so that they do not stick out over the rounding.
    list->AddLine(ImVec2(min.x + d, min.y + 0.5f * u), ImVec2(max.x - d, min.y + 0.5f * u),
                  with_alpha(kPaleGold, 0.7f), u);
    list->AddLine(ImVec2(min.x + d, max.y - 0.5f * u), ImVec2(max.x - d, max.y - 0.5f * u),
                  with_alpha(kDarkGold, 0.9f), u);
    const ImVec2 inset(5 * u, 5 * u);
    // The inner line has a smaller radius, as it lies further in: a factor of 6 leaves 3 units.
    // The limit matters for factors below 3, which would make the radius negative.
    list->AddRect(min + inset, max - inset, with_alpha(kTeal, 0.35f), std::max(d - 3 * u, 0.0f), 0, u);
    if (corners) {
        draw_corner_ornament(list, min, u, 0);
        draw_corner_ornament(list, ImVec2(max.x, min.y), u, 1);
        draw_corner_ornament(list, ImVec2(min.x, max.y), u, 2);
        draw_corner_ornament(list, max, u, 3);
    }
}

// One drawing serves all four corners by mirroring: 0 is top left, 1 top right, 2 bottom left, 3
// bottom right. Points are given as distances inwards from the corner. At unit 1, at(10, 20) for
// index 1 lies 9 to the left of the corner and 18 below it.
void draw_corner_ornament(ImDrawList* list, ImVec2 corner, float unit, int corner_index) {
    const float g = 0.9f * unit;
    const float sx = (corner_index == 1 || corner_index == 3) ? -1.0f : 1.0f;
    const float sy = (corner_index == 2 || corner_index == 3) ? -1.0f : 1.0f;
    const auto at = [&](float a, float b) { return ImVec2(corner.x + a * g * sx, corner.y + b * g * sy); };
    const ImU32 dark = rgb(0x120D06);

    // Adds an L with a rounded bend, moved inwards by `a`; a negative value moves it outwards. For
    // a = 5 it runs from (5, 33) to (5, 10.5), bends to (10.5, 5) and ends at (33, 5). PathStroke
    // empties the path, so the next shape starts afresh.
    const auto bracket = [&](float a, ImU32 colour, float width) {
        list->PathLineTo(at(a, 38 - a));
        list->PathLineTo(at(a, 0.3f * a + 9));
        list->PathBezierQuadraticCurveTo(at(a, a), at(0.3f * a + 9, a), 8);
        list->PathLineTo(at(38 - a, a));
        list->PathStroke(colour, 0, width);
    };
    bracket(0, with_alpha(dark, 0.65f), 5 * g);
    bracket(0, kGold, 2.2f * g);
    bracket(-0.6f, with_alpha(kPaleGold, 0.5f), 0.8f * g);
    bracket(5, with_alpha(kTeal, 0.65f), g);

    // Each curve starts at the point where the last one ended, so the three form one unbroken curl
    // under a single stroke.
    list->PathLineTo(at(11, 11));
    list->PathBezierCubicCurveTo(at(17, 10), at(19, 14), at(16, 17), 10);
    list->PathBezierCubicCurveTo(at(13, 20), at(9, 17), at(11, 14), 10);
    list->PathBezierCubicCurveTo(at(13, 11), at(18, 12), at(19, 16), 10);
    list->PathStroke(kGold, 0, 1.4f * g);

    // Two small points, one on each arm of the bracket. The second has the coordinates of the
    // first swapped, so the ornament stays symmetrical about its diagonal.
    list->PathLineTo(at(0, 23));
    list->PathLineTo(at(3, 26));
    list->PathLineTo(at(0, 29));
    list->PathStroke(kGold, 0, 1.2f * g);
    list->PathLineTo(at(23, 0));
    list->PathLineTo(at(26, 3));
    list->PathLineTo(at(29, 0));
    list->PathStroke(kGold, 0, 1.2f * g);

    list->AddCircleFilled(at(9, 9), 2.4f * g, kGold, 12);
    list->AddCircle(at(9, 9), 2.4f * g, dark, 12, 0.6f * g);
    // The highlight lies slightly nearer the corner than the stud's centre. Being mirrored with
    // the rest, it points to its own corner in all four cases.
    list->AddCircleFilled(at(8.4f, 8.4f), 0.9f * g, with_alpha(kPaleGold, 0.8f), 12);
}

void draw_divider_ornament(ImDrawList* list, ImVec2 centre, float unit, float half_length) {
    const float a = unit, u = 0.85f * unit, b = half_length;
    const auto at = [&](float x, float y) { return ImVec2(centre.x + x * u, centre.y + y * u); };
    const ImU32 dark = rgb(0x0A0C12);
    // The lines are drawn when they have room beside the middle piece, at unit 1 for a half length
    // above 26.1. Below that their ends would come too close or cross over; a small or negative
    // half length, as from a narrow news panel, just leaves them out.
    if (b > 4 * a + 26 * u) {
        const float y0 = centre.y - 0.6f * a, y1 = centre.y + 0.6f * a;
        horizontal_gradient(list, ImVec2(centre.x - b, y0), ImVec2(centre.x - 26 * u, y1),
                            with_alpha(kGold, 0), with_alpha(kGold, 0.8f));
        horizontal_gradient(list, ImVec2(centre.x + 26 * u, y0), ImVec2(centre.x + b, y1),
                            with_alpha(kGold, 0.8f), with_alpha(kGold, 0));
    }
    // Four curves, one per quarter, go round the oval. A segment count of 0 lets ImGui choose the
    // number of segments from the curve's size.
    const auto oval = [&](ImU32 colour, float width) {
        list->PathLineTo(at(0, -10));
        list->PathBezierCubicCurveTo(at(8, -10), at(14, -6), at(14, 0), 0);
        list->PathBezierCubicCurveTo(at(14, 6), at(8, 10), at(0, 10), 0);
        list->PathBezierCubicCurveTo(at(-8, 10), at(-14, 6), at(-14, 0), 0);
        list->PathBezierCubicCurveTo(at(-14, -6), at(-8, -10), at(0, -10), 0);
        list->PathStroke(colour, ImDrawFlags_Closed, width);
    };
    oval(dark, 5 * u);
    oval(kGold, 2 * u);
    // The dark undersides of both strands are laid down before any gold. Drawn strand by strand,
    // the second one's dark edge would cut through the gold of the first.
    list->AddBezierCubic(at(-10, -8), at(-4, -5), at(4, 5), at(10, 8), dark, 5 * u, 14);
    list->AddBezierCubic(at(10, -8), at(4, -5), at(-4, 5), at(-10, 8), dark, 5 * u, 14);
    list->AddBezierCubic(at(-10, -8), at(-4, -5), at(4, 5), at(10, 8), kGold, 2 * u, 14);
    // B in two halves, so that A is seen passing over it.
    list->AddBezierCubic(at(10, -8), at(7, -6.5f), at(4, -3.5f), at(1.5f, -0.5f), kGold, 2 * u, 8);
    list->AddBezierCubic(at(-2.5f, 1.5f), at(-5, 4), at(-7, 6.5f), at(-10, 8), kGold, 2 * u, 8);
    list->AddCircleFilled(at(0, 0), 2.2f * u, kPaleGold, 10);
    list->AddLine(at(-24, 0), at(-18, 0), kGold, 1.5f * u);
    list->AddLine(at(24, 0), at(18, 0), kGold, 1.5f * u);
    for (float side : {-1.0f, 1.0f}) {
        list->PathLineTo(at(34 * side, -4));
        list->PathLineTo(at(30 * side, 0));
        list->PathLineTo(at(34 * side, 4));
        list->PathStroke(kGold, 0, 1.5f * u);
    }
}

// A fraction of 0 or more fills the bar from the left, with values above 1 treated as 1. A
// negative one means the amount is unknown and shows a block running through. All movement follows
// from `time`, so nothing is stored between frames.
void draw_progress_bar(const char* id, float fraction, ImVec2 size, float time, float unit) {
    (void)id;  // the bar takes no input; the id names it for readers of the screen code
    const float u = unit, t = time;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Claims the space in the layout, since what goes straight into the draw list does not move
    // the cursor. The origin must be read before this.
    ImGui::Dummy(size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float w = size.x, h = size.y, hr = h / 2;
    const float x0 = origin.x, y0 = origin.y, x1 = x0 + w, y1 = y0 + h;

    list->AddRectFilled(ImVec2(x0 - 2 * u, y0 - 2 * u), ImVec2(x1 + 2 * u, y1 + 2 * u), kCharcoal, 2 * u + hr);
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), rgb(0x0A0B0E), hr);
    list->AddRect(ImVec2(x0 - 2 * u, y0 - 2 * u), ImVec2(x1 + 2 * u, y1 + 2 * u), with_alpha(kGold, 0.6f),
                  2 * u + hr, 0, 1.2f * u);
    list->AddLine(ImVec2(x0 + hr, y0 + 1.5f * u), ImVec2(x1 - hr, y0 + 1.5f * u), with_alpha(kBlack, 0.6f), 2 * u);

    const bool determinate = fraction >= 0;
    float a, b;
    if (determinate) {
        a = x0;
        b = x0 + w * std::clamp(fraction, 0.0f, 1.0f);
    } else {
        const float block = 0.28f * w;
        // The block starts fully left of the bar and ends fully right of it. With w = 100 it is 28
        // wide and its left edge runs from -28 to 100, once in about 1.8 seconds. The limits below
        // cut it off at both ends of the bar.
        a = fract(0.55f * t) * (w + block) + x0 - block;
        b = a + block;
    }
    a = std::max(a, x0);
    b = std::min(b, x1);
    // Less than a pixel of fill leaves the empty track alone, without the glow and sparks at the
    // head.
    if (b - a < 1.0f) return;

    list->PushClipRect(ImVec2(a, y0), ImVec2(b, y1), true);
    const float fill_start = determinate ? x0 : a;
    // The fill is made at least as wide as the bar is high, so that its round end keeps its shape,
    // and the clip rectangle cuts it back. For a height of 20 and 8 filled, a shape 20 wide is
    // drawn and 8 of it is seen.
    const float fill_end = b < x1 ? std::max(b, x0 + 2 * hr) : x1;
    // Remembers where the fill's vertices begin, so that the gradient recolours just these.
    // Nothing else may be added to the list between here and the shading call. The alpha is kept,
    // which preserves the smooth edges.
    const int start = list->VtxBuffer.Size;
    list->AddRectFilled(ImVec2(fill_start, y0), ImVec2(fill_end, y1), kWhite, hr);
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, start, list->VtxBuffer.Size, ImVec2(x0, y0),
                                                  ImVec2(b, y0), kDarkGold, kAmber);
    for (int i = 0; i <= 6; ++i) {
        // Seven light bands, 61 units apart, move right at 70 units a second. They wrap over the
        // filled width plus 60 and start 30 to the left, so they appear and vanish outside the
        // clip rectangle.
        const float X = std::fmod(61 * i * u + 70 * t * u, std::max(b - x0 + 60 * u, 1.0f)) + x0 - 30 * u;
        horizontal_gradient(list, ImVec2(X - 18 * u, y0), ImVec2(X, y1), with_alpha(kPaleGold, 0),
                            with_alpha(kPaleGold, 0.35f));
        horizontal_gradient(list, ImVec2(X, y0), ImVec2(X + 18 * u, y1), with_alpha(kPaleGold, 0.35f),
                            with_alpha(kPaleGold, 0));
    }
    const ImU32 clear = rgb(0xFFF5D2, 0), gloss = rgb(0xFFF5D2, 0.45f);
    // The corner colours go clockwise from the top left, so the gloss is strongest at the upper
    // right, next to the head, and fades from there.
    list->AddRectFilledMultiColor(ImVec2(x0, y0 + 0.25f * h), ImVec2(b, y0 + 0.5f * h), clear, gloss, clear, clear);
    list->PopClipRect();

    const ImVec2 head(b, y0 + hr);
    // Drawn after the clip is popped, so the glow can reach beyond the bar. Six circles add up
    // towards the middle, with radii from 2.1 down to 0.35 times the height.
    for (int k = 6; k >= 1; --k) list->AddCircleFilled(head, 0.35f * h * k, with_alpha(kEmber, 0.03f), 20);
    list->AddCircleFilled(head, 0.32f * h, rgb(0xFFF0C8, 0.9f), 12);
    for (int j = 0; j <= 4; ++j) {
        // q is a spark's age from 0 to 1. Each j has its own speed and starting point, so the
        // sparks do not rise together. With age a spark climbs, shrinks and fades; odd ones drift
        // left and even ones slightly right.
        const float q = fract((0.13f * j + 0.9f) * t + 0.37f * j);
        const float side = (j % 2 == 1) ? 1.0f : -0.4f;
        list->AddCircleFilled(ImVec2(b - 14 * u * q * side, y0 + hr - 2.2f * h * q), (1.2f - q) * 1.3f * u,
                              with_alpha(kPaleGold, (1 - q) * 0.8f), 6);
    }
}

// `current` counts from 0: steps before it are shown as done, the step itself glows, later ones
// are grey. With 2, the first two connecting lines are gold and "Location" is lit.
void draw_stepper(const Layout& layout, int current) {
    static const char* const kLabels[] = {"Welcome", "Notice", "Location", "Shortcuts", "Install"};
    const float s = layout.scale;
    const Rect& content = layout.content_rect;
    const Fonts& fonts = *layout.fonts;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float left = content.left + 30 * s, right = content.right - 30 * s;
    const float W = std::min(640 * s, right - left);
    const float y = content.top + 28 * s + 14 * s;
    const float x0 = (left + right) / 2 - W / 2;
    // Five steps have four gaps between them. At the full width of 640 the circles stand 160
    // apart, the first on the row's left end and the last on its right.
    const float step = W / 4;
    for (int i = 0; i <= 4; ++i) {
        const float cx = x0 + i * step;
        if (i < 4) {
            // The line runs from 13 units after this circle to 13 before the next; with a radius
            // of 11 that leaves a gap of 2 at both ends.
            list->AddLine(ImVec2(cx + 13 * s, y), ImVec2(cx + step - 13 * s, y),
                          i < current ? kGold : with_alpha(kGrey, 0.6f), 2 * s);
        }
        if (i == current) {
            // Five circles with radii from 21 down to 13 build the glow. They come before the
            // disc, which then covers their middle.
            for (int n = 5; n >= 1; --n) {
                list->AddCircleFilled(ImVec2(cx, y), (2 * n + 11) * s, with_alpha(kEmber, 0.05f), 24);
            }
        }
        const bool reached = i <= current;
        list->AddCircleFilled(ImVec2(cx, y), 11 * s, reached ? kDarkGold : kCharcoal, 24);
        list->AddCircle(ImVec2(cx, y), 11 * s, reached ? kPaleGold : kGrey, 24, 1.5f * s);
        char number[4];
        std::snprintf(number, sizeof number, "%d", i + 1);
        const ImVec2 ns = text_size(fonts.caps, 13 * s, number);
        draw_text(list, fonts.caps, 13 * s, ImVec2(cx - ns.x / 2, y - 0.55f * ns.y), reached ? kPaleGold : kMutedText,
                  number);
        const ImVec2 ls = text_size(fonts.strong, 12.5f * s, kLabels[i]);
        draw_text(list, fonts.strong, 12.5f * s, ImVec2(cx - ls.x / 2, y + 16 * s),
                  i == current ? kPaleGold : kMutedText, kLabels[i]);
    }
    // Leaves the cursor below the labels, which start 16 units under the circles' centre, so the
    // screen's own content follows from here.
    ImGui::SetCursorScreenPos(ImVec2(left, y + 46 * s));
}

}  // namespace emw::app
