// Buttons, links, title-bar buttons, text helpers and text fitting.
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/draw_util.h"
#include "ui/theme.h"

namespace emw::app {

using namespace detail;

namespace {

// Scales the rectangle by k around its own centre, returning the new top-left corner and writing
// the new bottom-right one through out_max, which must not be null. With x from 100 to 300 and k =
// 0.97 the half width becomes 97, so the result runs from 103 to 297. The centre never moves,
// which lets the buttons shrink under a press while a label centred in them stays in place.
ImVec2 scaled_about_centre(ImVec2 min, ImVec2 max, float k, ImVec2* out_max) {
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const ImVec2 half((max.x - min.x) / 2 * k, (max.y - min.y) / 2 * k);
    *out_max = c + half;
    return c - half;
}

// The gold fill of primary buttons and the PLAY button: a white rounded rectangle whose
// vertices are recoloured top -> middle (at 48 %) -> bottom, and a gloss over the upper third.
void gold_fill(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, float hover, bool enabled) {
    ImU32 top = lerp_color(kPaleGold, kLightGold, 0.6f * hover);
    ImU32 middle = lerp_color(kGold, kAmber, 0.5f * hover);
    ImU32 bottom = kDarkGold;
    // A disabled button replaces all three colours, so a hover value still fading out cannot tint
    // it.
    if (!enabled) {
        top = kGrey;
        middle = kSlate;
        bottom = kCharcoal;
    }
    // The vertex count must be read before the rectangle is added: recolour then touches just the
    // vertices this call appended and leaves earlier drawing in the same list alone.
    const int start = list->VtxBuffer.Size;
    list->AddRectFilled(min, max, kWhite, rounding);
    const float y0 = min.y, y1 = max.y, ym = y0 + 0.48f * (y1 - y0);
    recolour(list, start, list->VtxBuffer.Size, [=](ImVec2 p) {
        if (p.y < ym) return lerp_color(top, middle, (p.y - y0) / (ym - y0));
        return lerp_color(middle, bottom, (p.y - ym) / (y1 - ym));
    });
    // The gloss is pulled in by the corner radius on both sides, so its straight ends stay clear
    // of the rounded corners.
    vertical_gradient(list, ImVec2(min.x + rounding, y0 + 2.0f),
                      ImVec2(max.x - rounding, y0 + 0.35f * (y1 - y0)), with_alpha(kWhite, 0.22f),
                      with_alpha(kWhite, 0.0f));
}

// ImGui keeps this flag in its internal context, hence the imgui_internal.h include. It hides the
// highlight while the mouse is in use, so the focus rings appear for keyboard navigation.
bool nav_cursor_visible() {
    return !GImGui->NavDisableHighlight;
}

}  // namespace

// --- Animation and focus -------------------------------------------------------------------------

HoverPress animate_hover_press(bool hovered, bool active, bool enabled) {
    // The storage belongs to the current window and the two ids are hashed with the id stack. The
    // caller must therefore still be inside its own PushID, or several widgets would share one
    // pair of values. A widget seen for the first time starts at 0, at rest.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID hover_id = ImGui::GetID("h");
    const ImGuiID press_id = ImGui::GetID("p");
    const float d = ImGui::GetIO().DeltaTime;
    float h = storage->GetFloat(hover_id, 0.0f);
    float p = storage->GetFloat(press_id, 0.0f);
    const float target_h = hovered && enabled ? 1.0f : 0.0f;
    const float target_p = active && enabled ? 1.0f : 0.0f;
    // Each frame covers a share of the remaining distance: at 60 frames a second hover goes 0,
    // 0.167, 0.306 and so on towards 1. The cap at 1 matters on slow frames: from 0.1 s upwards
    // the value lands on the target instead of overshooting it.
    h += (target_h - h) * std::min(10.0f * d, 1.0f);
    p += (target_p - p) * std::min(22.0f * d, 1.0f);
    storage->SetFloat(hover_id, h);
    storage->SetFloat(press_id, p);
    return {h, p};
}

// Works on ImGui's last item, so it has to follow the widget's InvisibleButton before another item
// is submitted. It uses the full item rectangle, not the one shrunk by a press, so the ring holds
// still while the button moves.
void focus_ring(float rounding, float unit) {
    if (!ImGui::IsItemFocused() || !nav_cursor_visible()) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 grow1(4 * unit, 4 * unit), grow2(6 * unit, 6 * unit);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // The radius grows by the same amount as the rectangle, which keeps the ring parallel to the
    // button's rounded edge.
    list->AddRect(min - grow1, max + grow1, with_alpha(kPaleGold, 0.95f), rounding + 4 * unit, 0,
                  2 * unit);
    list->AddRect(min - grow2, max + grow2, with_alpha(kEmber, 0.35f), rounding + 6 * unit, 0,
                  2 * unit);
}

// --- Buttons -------------------------------------------------------------------------------------

bool draw_button(const char* id, const char* label, ImVec2 size, ButtonStyle style,
                 const Fonts& fonts, float font_size, bool enabled) {
    // The id scope stays open through the animation call, because the stored "h" and "p" values
    // are keyed by it. The "##b" name only needs to be unique inside that scope.
    ImGui::PushID(id);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton("##b", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (!enabled) ImGui::EndDisabled();
    const HoverPress hp = animate_hover_press(hovered, active, enabled);
    if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Strokes, radii and offsets derive from the height, with 42 pixels as one unit. A footer
    // button, 44 pixels high at scale 1, gets u = 1.05 and r = 5.24.
    const float u = size.y / 42.0f;
    const float r = 5 * u;
    focus_ring(r, u);
    ImGui::PopID();

    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 max;
    // Drawing into the list submits no item, so the item rectangle is still that of the
    // InvisibleButton. Only the picture shrinks, by up to 3 %; the hit area keeps its full size,
    // so a press near the edge does not lose its target.
    const ImVec2 min = scaled_about_centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                           1.0f - 0.03f * hp.press, &max);
    const float h = hp.hover;
    ImU32 label_colour;
    if (style == ButtonStyle::Primary) {
        // The eased hover value approaches 0 gradually, so the threshold drops layers that are too
        // faint to see.
        if (enabled && h > 0.01f) {
            // The glow is a stack of faint rectangles, each 1.6 u larger than the one before. All
            // five overlap next to the button and just the last reaches 8 u out, which makes the
            // light fade outwards without a blur.
            for (int i = 1; i <= 5; ++i) {
                const ImVec2 g(1.6f * i * u, 1.6f * i * u);
                list->AddRectFilled(min - g, max + g, with_alpha(kAmber, 0.03f * h), r + 1.6f * i * u);
            }
        }
        // The dark plate reaches 2 u beyond the button and must be drawn before the gold, which
        // would otherwise be covered by it. The two outlines follow the fill for the same reason.
        const ImVec2 base(2 * u, 2 * u);
        list->AddRectFilled(min - base, max + base, kCharcoal, r + 2 * u);
        gold_fill(list, min, max, r, h, enabled);
        list->AddRect(min, max, with_alpha(kPaleGold, enabled ? 0.8f : 0.2f), r, 0, u);
        list->AddRect(min - base, max + base, kBronze, r + 2 * u, 0, 1.2f * u);
        label_colour = enabled ? rgb(0x261606) : kMutedText;
    } else {
        const bool danger = style == ButtonStyle::Danger;
        const ImU32 top = danger ? lerp_color(rgb(0x461A1A), rgb(0x6E2420), 0.8f * h)
                                 : lerp_color(rgb(0x30343C), rgb(0x424650), 0.8f * h);
        const ImU32 bottom = danger ? rgb(0x220C0C) : rgb(0x14161B);
        const ImU32 accent = danger ? rgb(0xFF6B6B) : kEmber;
        if (enabled && h > 0.01f) {
            for (int i = 1; i <= 4; ++i) {
                const ImVec2 g(1.5f * i * u, 1.5f * i * u);
                list->AddRectFilled(min - g, max + g, with_alpha(accent, 0.03f * h), r + 1.5f * i * u);
            }
        }
        const int start = list->VtxBuffer.Size;
        list->AddRectFilled(min, max, kWhite, r);
        // Recolours the vertices just added along a vertical line from the top edge to the bottom
        // one. Each vertex keeps its alpha, which the antialiased edge of the rounded rectangle
        // depends on.
        ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, start, list->VtxBuffer.Size, min,
                                                      ImVec2(min.x, max.y), top, bottom);
        list->AddLine(ImVec2(min.x + r, min.y + 1.2f * u), ImVec2(max.x - r, min.y + 1.2f * u),
                      with_alpha(kWhite, 0.1f), u);
        const ImU32 border = danger ? rgb(0xFF6B6B) : kGold;
        // The border's opacity runs from 0.55 at rest to 1.0 at full hover, and is fixed at 0.25
        // when disabled.
        list->AddRect(min, max, with_alpha(border, enabled ? 0.55f + 0.45f * h : 0.25f), r, 0, 1.3f * u);
        label_colour = !enabled ? kMutedText
                                : lerp_color(kText, danger ? rgb(0xFFD2C8) : kPaleGold, h);
    }

    // The label is measured at its full size and does not shrink with the button. In a 200 pixel
    // wide button an 80 pixel text starts 60 pixels from the left edge, pressed or not.
    const ImVec2 text = text_size(fonts.strong, font_size, label);
    const ImVec2 pos((min.x + max.x - text.x) / 2, (min.y + max.y - text.y) / 2 - 0.5f * u);
    // A pale copy one unit lower gives the dark label on gold a lit lower edge. It goes first so
    // that the label itself covers it.
    if (style == ButtonStyle::Primary && enabled) {
        draw_text(list, fonts.strong, font_size, pos + ImVec2(0, u), with_alpha(kPaleGold, 0.6f), label);
    }
    draw_text(list, fonts.strong, font_size, pos, label_colour, label);
    return pressed && enabled;
}

// Follows the same order as draw_button: submit the item, read its state, animate and outline it
// inside the id scope, then paint back to front. The unit comes from the caller here instead of
// from the height, so strokes follow the interface scale even if the button's proportions change.
bool draw_play_button(const char* id, const char* label, ImVec2 size, const Fonts& fonts,
                      float time, bool enabled, float unit) {
    const float u = unit;
    ImGui::PushID(id);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton("##play", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (!enabled) ImGui::EndDisabled();
    const HoverPress hp = animate_hover_press(hovered, active, enabled);
    if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    focus_ring(10 * u, u);
    ImGui::PopID();

    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 max;
    const ImVec2 min = scaled_about_centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                           1.0f - 0.025f * hp.press, &max);
    const float r = 8 * u;
    if (enabled) {
        // The sine term swings between 0.5 and 1.0 about every 2.6 seconds, and the hover term
        // runs from 0.35 to 1.0. Layer opacity thus lies between about 0.004 and 0.022, so an
        // enabled button keeps pulsing faintly without the mouse.
        const float e = std::clamp((std::sin(2.4f * time) * 0.25f + 0.75f) *
                                       (0.65f * hp.hover + 0.35f) * 0.022f,
                                   0.0f, 1.0f);
        // Nine stacked layers reach 19.8 u outwards; the inner three are amber and the outer six
        // ember.
        for (int i = 1; i <= 9; ++i) {
            const ImVec2 g(2.2f * i * u, 2.2f * i * u);
            list->AddRectFilled(min - g, max + g, with_alpha(i <= 3 ? kAmber : kEmber, e),
                                r + 2.2f * i * u);
        }
    }
    const ImVec2 base(3 * u, 3 * u);
    list->AddRectFilled(min - base, max + base, kCharcoal, r + 3 * u);
    gold_fill(list, min, max, r, hp.hover, enabled);
    const ImVec2 inset(6 * u, 6 * u);
    list->AddRect(min + inset, max - inset, with_alpha(kBronze, enabled ? 0.85f : 0.4f), 6 * u, 0,
                  1.4f * u);
    list->AddRect(min + ImVec2(7.2f * u, 7.2f * u), max - ImVec2(5 * u, 5 * u),
                  with_alpha(kPaleGold, enabled ? 0.35f : 0.1f), 6 * u, 0, u);
    // The rounding factor is multiplied by the unit passed in, so 10 times 0.75 u gives a corner
    // radius of 7.5 u.
    draw_frame(list, min - base, max + base, 0.75f * u, true, 10);

    const float w = max.x - min.x, h = max.y - min.y;
    (void)w;
    // The tighter of the two limits wins: a 300 by 80 button allows 33 by width and 32 by height,
    // so the text is 32 pixels. Using the requested size, not the shrunken rectangle, keeps the
    // letters from changing size during a press.
    const float fs = std::min(0.11f * size.x, 0.4f * size.y);
    const float spacing = 0.12f * fs;
    const float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
    const float x = cx - spaced_text_width(fonts.display, fs, label, spacing) / 2;
    const float y = cy + u - 0.55f * fs;
    (void)h;
    if (enabled) {
        // Three passes give the label its cut-in look: a light copy below, a translucent dark one
        // above, and the solid text last so that it lies over both.
        spaced_text(list, fonts.display, fs, ImVec2(x, y + 1.4f * u), with_alpha(kPaleGold, 0.75f), label, spacing);
        spaced_text(list, fonts.display, fs, ImVec2(x, y - 0.8f * u), rgb(0x3C2408, 0.6f), label, spacing);
        spaced_text(list, fonts.display, fs, ImVec2(x, y), rgb(0x261606), label, spacing);
    } else {
        spaced_text(list, fonts.display, fs, ImVec2(x, y), kMutedText, label, spacing);
    }
    return pressed && enabled;
}

bool link_button(const char* id, const char* label, const FontFamily& font, float size) {
    const ImVec2 text = text_size(font, size, label);
    // The position must be read before the InvisibleButton, which moves the cursor on; text and
    // underline are drawn from it afterwards.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(id);
    // ImGui asserts that an invisible button has no zero side, and an empty label measures 0 wide,
    // hence the minimum of one pixel.
    const bool clicked = ImGui::InvisibleButton("##l", ImVec2(std::max(text.x, 1.0f), std::max(text.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    // The ring's unit follows the text: 15 pixel text gives a unit of 1.
    focus_ring(2, size / 15);
    ImGui::PopID();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 colour = hovered ? kPaleGold : kGold;
    draw_text(list, font, size, pos, colour, label);
    const float y = pos.y + text.y;
    list->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + text.x, y), with_alpha(colour, hovered ? 0.9f : 0.35f), 1.0f);
    return clicked;
}

bool title_button(const char* id, TitleIcon icon, ImVec2 size, float unit, bool danger) {
    const float u = unit;
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##i", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const HoverPress hp = animate_hover_press(hovered, active, true);
    focus_ring(3 * u, u);
    ImGui::PopID();

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const float h = hp.hover;
    if (h > 0.01f) {
        // The highlight has square corners and fills the whole item, unlike the rounded buttons
        // above.
        list->AddRectFilled(min, max, danger ? rgb(0xC42B1C, 0.85f * h) : with_alpha(kWhite, 0.08f * h));
    }
    const ImU32 colour = lerp_color(kSoftText, danger ? kWhite : kPaleGold, h);
    // Icon dimensions are multiples of D, taken from the shorter side so that a wide button does
    // not stretch them. For 46 by 32 pixels D is 5.76 and the closing cross spans 11.5 pixels.
    const float D = 0.18f * std::min(size.x, size.y);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    switch (icon) {
    case TitleIcon::Minimize:
        list->AddLine(ImVec2(c.x - 1.2f * D, c.y + 0.1f * D), ImVec2(c.x + 1.2f * D, c.y + 0.1f * D), colour, 1.2f * u);
        break;
    case TitleIcon::Close:
        list->AddLine(c - ImVec2(D, D), c + ImVec2(D, D), colour, 1.3f * u);
        list->AddLine(ImVec2(c.x - D, c.y + D), ImVec2(c.x + D, c.y - D), colour, 1.3f * u);
        break;
    case TitleIcon::Square:
        list->AddRect(c - ImVec2(D, D), c + ImVec2(D, D), colour, 0, 0, 1.2f * u);
        break;
    case TitleIcon::Gear:
        // Eight teeth stand 45 degrees apart, turned by 0.2 radians. Each is a trapezoid from 1.1
        // D to 1.55 D that narrows outwards, with its corners listed clockwise as ImGui's
        // antialiased fills need.
        for (int k = 0; k < 8; ++k) {
            const float a = k * 3.14159265f / 4 + 0.2f;
            const ImVec2 dir(std::cos(a), std::sin(a)), perp(-std::sin(a), std::cos(a));
            list->AddQuadFilled(c + dir * (1.1f * D) - perp * (0.38f * D), c + dir * (1.55f * D) - perp * (0.28f * D),
                                c + dir * (1.55f * D) + perp * (0.28f * D), c + dir * (1.1f * D) + perp * (0.38f * D),
                                colour);
        }
        // With its stroke the ring covers radii from 0.84 D to 1.26 D. It therefore overlaps the
        // tooth roots at 1.1 D and leaves a gap around the hub.
        list->AddCircle(c, 1.05f * D, colour, 20, 0.42f * D);
        list->AddCircleFilled(c, 0.38f * D, colour, 12);
        break;
    }
    return clicked;
}

// --- Text ----------------------------------------------------------------------------------------

void spaced_text(ImDrawList* list, const FontFamily& font, float size, ImVec2 pos, ImU32 colour,
                 std::string_view text, float spacing) {
    ImFont* baked = font.nearest(size);
    if (!baked) return;
    float x = pos.x;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* c = text.data() + i;
        // Passing a one-byte range means the text needs no terminating zero. It also means a
        // multi-byte UTF-8 character would be torn apart, so the text has to be ASCII.
        list->AddText(baked, size, ImVec2(x, pos.y), colour, c, c + 1);
        // This advance must match the sum in spaced_text_width, or labels centred with that
        // function would drift sideways.
        x += baked->CalcTextSizeA(size, FLT_MAX, 0.0f, c, c + 1).x + spacing;
    }
}

float spaced_text_width(const FontFamily& font, float size, std::string_view text, float spacing) {
    ImFont* baked = font.nearest(size);
    // The empty case has to leave here: size() - 1 below is unsigned and would wrap to a huge
    // number.
    if (!baked || text.empty()) return 0;
    float width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* c = text.data() + i;
        width += baked->CalcTextSizeA(size, FLT_MAX, 0.0f, c, c + 1).x;
    }
    // Spacing counts between characters, not after the last one: four letters totalling 40 pixels
    // with a spacing of 3 give 49.
    return width + spacing * static_cast<float>(text.size() - 1);
}

void embossed_text(ImDrawList* list, const FontFamily& font, float size, ImVec2 pos, ImU32 colour,
                   std::string_view text, float unit) {
    // The shadows take on the text's own alpha, so a fading text does not leave them behind. At
    // alpha 128 the first shadow has an opacity of about 0.28 instead of 0.55.
    const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    draw_text(list, font, size, pos + ImVec2(0, 1.5f * unit), with_alpha(kBlack, 0.55f * a), text);
    draw_text(list, font, size, pos + ImVec2(unit, 2 * unit), with_alpha(kBlack, 0.3f * a), text);
    draw_text(list, font, size, pos, colour, text);
}

void heading(const Layout& layout, std::string_view text) {
    const float s = layout.scale;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    embossed_text(ImGui::GetWindowDrawList(), layout.fonts->display, 26 * s, pos, kPaleGold, text, s);
    // The text goes straight into the draw list, so ImGui does not move the cursor by itself. The
    // step is a fixed 40 s, which allows for a single line: 60 pixels at scale 1.5.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + 26 * s + 14 * s));
}

void paragraph(const Layout& layout, std::string_view text, ImU32 colour, float size) {
    const float s = layout.scale;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    push_font(layout.fonts->body, size * s);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // ImGui expects the wrap position relative to the window, while content_rect is compared with
    // screen positions here, so the window's x is subtracted.
    ImGui::PushTextWrapPos(layout.content_rect.right - 30 * s - ImGui::GetWindowPos().x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    pop_font();
    // The pops submit no item, so the item rectangle is still the wrapped text's and its bottom
    // reflects the real number of lines.
    ImGui::SetCursorScreenPos(ImVec2(start.x, ImGui::GetItemRectMax().y + 6 * s));
}

bool footer_button(Layout& layout, const char* id, const char* label, float width,
                   ButtonStyle style, bool enabled) {
    const float s = layout.scale;
    // The cursor arrives as the right edge of the free space. At scale 1, x = 1000 and a width of
    // 120 place the button from 880 to 1000 and leave the cursor at 866, after the 14 pixel gap.
    // The first call in a frame thus yields the rightmost button.
    layout.footer_cursor.x -= width * s;
    ImGui::SetCursorScreenPos(layout.footer_cursor);
    layout.footer_cursor.x -= 14 * s;
    return draw_button(id, label, ImVec2(width * s, 44 * s), style, *layout.fonts, 16.5f * s, enabled);
}

// --- Fitting -------------------------------------------------------------------------------------

namespace {

// Removes the last whole UTF-8 character (its continuation bytes and their lead byte).
void drop_last_character(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    // Removes the lead byte or a plain ASCII character: for the bytes C3 A9 the loop takes A9 and
    // this takes C3. The check is needed because text made of continuation bytes alone is already
    // empty by now.
    if (!text.empty()) text.pop_back();
}

TextMeasure measure_with(const FontFamily& font, float size) {
    // The font is looked up once and its pointer captured, so the returned function must not
    // outlive the font atlas. Without a font everything measures 0, and a text then passes
    // unshortened for any width that is not negative.
    ImFont* baked = font.nearest(size);
    return [baked, size](std::string_view text) {
        if (!baked) return 0.0f;
        return baked->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    };
}

}  // namespace

std::string fit_ellipsis(std::string_view text, float width, const TextMeasure& measure) {
    if (measure(text) <= width) return std::string(text);
    std::string remainder(text);
    std::string candidate;
    // The whole text is known not to fit, so a character goes before the first measurement. At 10
    // pixels a character and a width of 70, "Emberwake" ends as "Embe...". The loop stops once
    // nothing is left to drop, even if the dots alone are too wide.
    do {
        drop_last_character(remainder);
        candidate = remainder + "...";
    } while (!remainder.empty() && measure(candidate) > width);
    return candidate;
}

std::string fit_ellipsis(const FontFamily& font, float size, std::string_view text, float width) {
    return fit_ellipsis(text, width, measure_with(font, size));
}

// Fills lines greedily: words join the current line until the next one would overflow it. Whatever
// remains for the last permitted line is handed to fit_ellipsis in one piece.
std::vector<std::string> wrap_lines(std::string_view text, float width, int max_lines,
                                    const TextMeasure& measure) {
    std::vector<std::string> lines;
    if (max_lines <= 0 || text.empty()) return lines;
    // One line needs its own path: the loop below compares the count with max_lines - 1 after
    // adding a line, and would never see it equal 0.
    if (max_lines == 1) {
        lines.push_back(fit_ellipsis(text, width, measure));
        return lines;
    }
    // Words at single spaces (two spaces give an empty word, which keeps the spacing).
    std::vector<std::string_view> words;
    // Byte offset of each word, kept so that the last line can be cut from the original text with
    // its spacing intact. "a  b" gives the words "a", "" and "b" at 0, 2 and 3.
    std::vector<size_t> starts;
    for (size_t pos = 0;;) {
        const size_t space = text.find(' ', pos);
        starts.push_back(pos);
        words.push_back(text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }
    std::string line(words[0]);  // the first word of a line is always taken
    for (size_t i = 1; i < words.size(); ++i) {
        std::string candidate = line + " " + std::string(words[i]);
        if (measure(candidate) <= width) {
            line = std::move(candidate);
            continue;
        }
        // A closed line that is one word too wide for the box is shortened too, so that no line
        // spills out of it.
        lines.push_back(measure(line) <= width ? line : fit_ellipsis(line, width, measure));
        // At 10 pixels a character, width 70 and two lines, "one two three four" closes "one two"
        // first. The remainder "three four" needs 100 pixels, so it becomes "thre...".
        if (static_cast<int>(lines.size()) == max_lines - 1) {
            // The last line: the word that did not fit and all the text after it.
            lines.push_back(fit_ellipsis(text.substr(starts[i]), width, measure));
            return lines;
        }
        line = std::string(words[i]);
    }
    // The line is empty when a trailing space was pushed past the width, and skipping it avoids a
    // blank last line. The shortening matters for a final word that is too wide by itself.
    if (!line.empty()) lines.push_back(fit_ellipsis(line, width, measure));
    return lines;
}

std::vector<std::string> wrap_lines(const FontFamily& font, float size, std::string_view text,
                                    float width, int max_lines) {
    return wrap_lines(text, width, max_lines, measure_with(font, size));
}

}  // namespace emw::app
