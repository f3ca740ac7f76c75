// The widget board and the scenery board: every widget in every state, the three scenery
// palettes and a full window layout with the hero, the logo and a content panel.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui_harness.h"

namespace emw::test {

using namespace emw::app;

namespace {

// Builds lists of cells and hands them to the harness, which draws them and returns one picture as
// an RgbaImage. Both board functions work alike: they compute positions from the harness scale,
// push cells whose draw callbacks hold the widget calls, and finish with render. The callbacks
// capture locals by reference, so those locals must live until render returns. The window layout
// is a plain per-frame function that a cell calls with its own time and scene states. The order of
// the states below is the column order of the widget table, for headings and cells alike.
constexpr Interaction kStates[] = {Interaction::Normal, Interaction::Hovered, Interaction::Pressed,
                                   Interaction::Disabled, Interaction::Focused};

// One table line. Heights and sizes are stored unscaled and multiplied by the scale where they are
// used, so one list serves every scale.
struct Row {
    const char* name;
    float height;        // at scale 1
    // Also centres the widget vertically in its row. It may be smaller than what is drawn: the
    // text field is 220 wide but gives 100, which still puts the mouse inside it.
    ImVec2 size;         // the widget's size at scale 1 (for the mouse position)
    bool has_disabled;   // widgets without a disabled state show their normal look there
    // The drawers capture nothing, so fonts, scale and the enabled flag all arrive as arguments.
    std::function<void(const Fonts&, float s, bool enabled)> draw;
};

// Writes at an absolute position through the draw list, so callers need not set the ImGui cursor
// first.
void label(ImVec2 pos, const Fonts& fonts, float s, const char* text, ImU32 colour = kMutedText) {
    draw_text(ImGui::GetWindowDrawList(), fonts.strong, 13 * s, pos, colour, text);
}

// For parts that need no simulated mouse or focus: interaction and hot spot keep the defaults of
// Cell.
Cell static_cell(ImVec2 pos, std::function<void(ImVec2, bool)> draw) {
    Cell cell;
    cell.pos = pos;
    cell.frames = 2;
    cell.draw = std::move(draw);
    return cell;
}

}  // namespace

// Works downwards from one running y, so a changed row height moves everything below it. At scale
// 1 the rows end at 802, the progress bars start at 832, the steppers at 1052 and the panels at
// 1362.
RgbaImage render_widget_board(UiHarness& ui) {
    const float s = ui.scale();
    const Fonts& fonts = ui.fonts();
    // ImGui edits the check box and text field through pointers, so their values need storage that
    // outlives a frame. Being static also lets the captureless row drawers reach them, and keeps
    // the values from one call to the next.
    static bool checked = true;
    static char path[64] = "/home/player/Games/Emberwake";
    // Must not be changed once cells are being built, because the cells keep pointers and
    // references to its elements.
    const std::vector<Row> rows = {
        {"Primary", 76, {180, 44}, true,
         [](const Fonts& f, float s, bool e) { draw_button("b", "Install", ImVec2(180 * s, 44 * s), ButtonStyle::Primary, f, 16.5f * s, e); }},
        {"Secondary", 76, {180, 44}, true,
         [](const Fonts& f, float s, bool e) { draw_button("b", "Back", ImVec2(180 * s, 44 * s), ButtonStyle::Secondary, f, 16.5f * s, e); }},
        {"Danger", 76, {180, 44}, true,
         [](const Fonts& f, float s, bool e) { draw_button("b", "Uninstall", ImVec2(180 * s, 44 * s), ButtonStyle::Danger, f, 16.5f * s, e); }},
        {"PLAY", 110, {200, 64}, true,
         [](const Fonts& f, float s, bool e) { draw_play_button("p", "PLAY", ImVec2(200 * s, 64 * s), f, 0.7f, e, s); }},
        {"Link", 50, {60, 14}, false,
         [](const Fonts& f, float s, bool) { link_button("l", "More news", f.strong, 14 * s); }},
        {"Title: gear", 56, {46, 38}, false,
         [](const Fonts&, float s, bool) { title_button("g", TitleIcon::Gear, ImVec2(46 * s, 38 * s), s, false); }},
        {"Title: minimize", 56, {46, 38}, false,
         [](const Fonts&, float s, bool) { title_button("m", TitleIcon::Minimize, ImVec2(46 * s, 38 * s), s, false); }},
        {"Title: close", 56, {46, 38}, false,
         [](const Fonts&, float s, bool) { title_button("c", TitleIcon::Close, ImVec2(46 * s, 38 * s), s, true); }},
        {"Title: square", 56, {46, 38}, false,
         [](const Fonts&, float s, bool) { title_button("q", TitleIcon::Square, ImVec2(46 * s, 38 * s), s, false); }},
        {"Check box", 56, {12, 12}, true,
         [](const Fonts& f, float s, bool e) {
             push_font(f.body, 16 * s);
             // ImGui's own widgets take no enabled argument as the custom buttons do, so the
             // disabled state is wrapped around them. Begin and End must use the same condition to
             // stay paired.
             if (!e) ImGui::BeginDisabled();
             ImGui::Checkbox("Desktop shortcuts", &checked);
             if (!e) ImGui::EndDisabled();
             // Receives no rectangle or id, so it stays next to the check box with no other item
             // in between. After EndDisabled the disabled dimming no longer applies.
             focus_ring(3 * s, s);
             pop_font();
         }},
        {"Text field", 64, {100, 18}, true,
         [](const Fonts& f, float s, bool e) {
             push_font(f.body, 16 * s);
             // With the 16 px font, 10 px of padding above and below makes the field 36 px high at
             // scale 1. The push must be matched by the pop after the field.
             ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12 * s, 10 * s));
             ImGui::SetNextItemWidth(220 * s);
             if (!e) ImGui::BeginDisabled();
             ImGui::InputText("##path", path, sizeof path);
             if (!e) ImGui::EndDisabled();
             ImGui::PopStyleVar();
             pop_font();
         }},
    };

    // At scale 1 the state columns start at x = 174, 424, 674, 924 and 1174.
    const float left = 24 * s, name_width = 150 * s, column = 250 * s, top = 70 * s;
    std::vector<Cell> cells;
    cells.push_back(static_cell(ImVec2(0, 0), [&](ImVec2, bool) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        draw_text(list, fonts.display, 26 * s, ImVec2(left, 14 * s), kPaleGold, "Widgets");
        for (int c = 0; c < 5; ++c) {
            spaced_text(list, fonts.caps, 14 * s, ImVec2(left + name_width + c * column, 48 * s), kGold,
                        interaction_name(kStates[c]), 2.5f * s);
        }
    }));
    float y = top;
    for (const Row& row : rows) {
        const float row_height = row.height * s;
        // Centres the widget, then lifts it by 8 to keep it clear of the separator at the row's
        // bottom. For the first row at scale 1: 70 + (76 - 44) / 2 - 8 = 78.
        const float widget_y = y + (row_height - row.size.y * s) / 2 - 8 * s;
        // y and row_height are captured by value because y moves on before render runs the
        // callback; by reference, every row label would land at the final y.
        cells.push_back(static_cell(ImVec2(left, y), [&, y, row_height](ImVec2, bool) {
            label(ImVec2(left, y + row_height / 2 - 16 * s), fonts, s, row.name, kText);
            ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y + row_height - 4 * s),
                                                ImVec2(left + name_width + 5 * column, y + row_height - 4 * s),
                                                with_alpha(kGold, 0.12f), 1);
        }));
        for (int c = 0; c < 5; ++c) {
            Cell cell;
            cell.pos = ImVec2(left + name_width + c * column, widget_y);
            cell.interaction = kStates[c];
            // Rows without a disabled look get a note in that column instead of a widget, so the
            // reader does not take a normal-looking widget for a missing state.
            if (cell.interaction == Interaction::Disabled && !row.has_disabled) {
                cells.push_back(static_cell(ImVec2(cell.pos.x, y + row_height / 2 - 16 * s), [&, y, row_height, c](ImVec2, bool) {
                    label(ImVec2(left + name_width + c * column, y + row_height / 2 - 16 * s), fonts, s, "(always enabled)");
                }));
                continue;
            }
            // The middle of the widget, without the cell position added: (90, 22) for the primary
            // button at scale 1.
            cell.hot_spot = ImVec2(row.size.x * s / 2, row.size.y * s / 2);
            // A pointer to the vector's element, copied into the callback, so each cell keeps its
            // own row after the loop has moved on.
            const Row* r = &row;
            cell.draw = [r, &fonts, s](ImVec2, bool enabled) { r->draw(fonts, s, enabled); };
            cells.push_back(cell);
        }
        y += row_height;
    }

    // Progress bars, stepper, text helpers, panels and ornaments below the table.
    const float y2 = y + 30 * s;
    const float bar_w = 420 * s, bar_h = 14 * s;
    // The negative value is the case labelled unknown; the other three are both ends of the range
    // and a value between. The names below must stay in the same order.
    const float fractions[] = {0.0f, 0.35f, 1.0f, -1.0f};
    const char* bar_names[] = {"Progress 0", "Progress 35 %", "Progress 100 %", "Progress unknown"};
    for (int i = 0; i < 4; ++i) {
        const float by = y2 + i * 50 * s;
        cells.push_back(static_cell(ImVec2(left + name_width, by), [&, i, by](ImVec2 pos, bool) {
            label(ImVec2(left, by - 2 * s), fonts, s, bar_names[i], kText);
            ImGui::SetCursorScreenPos(pos);
            // The fourth argument is where the window layout passes its running time. A constant
            // here gives every frame the same input.
            draw_progress_bar("bar", fractions[i], ImVec2(bar_w, bar_h), 1.3f, s);
        }));
    }
    const float y3 = y2 + 220 * s;
    const int steps[] = {0, 2, 5};
    for (int i = 0; i < 3; ++i) {
        const float sy = y3 + i * 100 * s;
        cells.push_back(static_cell(ImVec2(left, sy), [&, i, sy](ImVec2, bool) {
            char name[32];
            std::snprintf(name, sizeof name, "Stepper at %d", steps[i]);
            label(ImVec2(left, sy + 6 * s), fonts, s, name, kText);
            // The rectangle starts 30 left of and 28 above the intended content corner, the same
            // insets the window layout uses inside its panel. For the first stepper at scale 1 it
            // starts at (144, 1024), for content at (174, 1052).
            Layout layout{s, &fonts, Rect{left + name_width - 30 * s, sy - 28 * s, left + name_width + 700 * s, sy + 90 * s}, {}};
            draw_stepper(layout, steps[i]);
        }));
    }

    // Text: heading, paragraph, spaced capitals, embossed, fitting and wrapping with their boxes.
    const float tx = left + name_width + 3 * column + 20 * s, ty = y2;
    // This column sits right of the bars and steppers: at scale 1 it starts at x = 944, while the
    // stepper rectangles end at 874.
    cells.push_back(static_cell(ImVec2(tx, ty), [&, tx, ty](ImVec2, bool) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        Layout layout{s, &fonts, Rect{tx - 30 * s, ty - 28 * s, tx + 420 * s, ty + 600 * s}, {}};
        ImGui::SetCursorScreenPos(ImVec2(tx, ty));
        heading(layout, "Welcome, traveller");
        paragraph(layout, "Emberwake installs into a folder of your choice. Everything it downloads is verified before it is used.", kText, 16);
        paragraph(layout, "Secondary text at size 14 in muted grey.", kMutedText, 14);
        // Taken after the heading and paragraphs have moved the cursor, so the samples below
        // follow however many lines those needed. From here on, positions are offsets from this
        // point, since draw list calls do not move the cursor.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        spaced_text(list, fonts.caps, 14 * s, p, kPaleGold, "LATEST NEWS", 2.5f * s);
        // Must use the same font, size, text and spacing as the drawing call above, or the
        // ornament would overlap the words or drift away. Its centre is 130 past the text and it
        // reaches 110 to each side, leaving a gap of 20.
        const float hw = spaced_text_width(fonts.caps, 14 * s, "LATEST NEWS", 2.5f * s);
        draw_divider_ornament(list, ImVec2(p.x + hw + 130 * s, p.y + 8 * s), s, 110 * s);
        spaced_text(list, fonts.caps, 11.5f * s, ImVec2(p.x, p.y + 30 * s), kGold, "12 MARCH 2025", 1.2f * s);
        embossed_text(list, fonts.display, 21 * s, ImVec2(p.x, p.y + 52 * s), kPaleGold, "Close the game first", s);
        const float box = 230 * s;
        const char* long_text = "A very long news title about the smithy's new anvils and the river crossing";
        float by = p.y + 96 * s;
        // Outlines the width given to fit_ellipsis with 1 px to spare, so text that is cut too
        // late visibly crosses the line.
        list->AddRect(ImVec2(p.x - 1, by - 1), ImVec2(p.x + box + 1, by + 20 * s), with_alpha(kGold, 0.3f));
        draw_text(list, fonts.strong, 15.5f * s, ImVec2(p.x, by), kText, fit_ellipsis(fonts.strong, 15.5f * s, long_text, box));
        by += 30 * s;
        // Asks for at most three lines. The frame below is always three lines of 17 tall, even if
        // fewer come back.
        const std::vector<std::string> lines = wrap_lines(fonts.body, 13 * s, long_text, box, 3);
        list->AddRect(ImVec2(p.x - 1, by - 1), ImVec2(p.x + box + 1, by + 17 * s * 3 + 2), with_alpha(kGold, 0.3f));
        for (size_t k = 0; k < lines.size(); ++k) {
            draw_text(list, fonts.body, 13 * s, ImVec2(p.x, by + 17 * s * k), kMutedText, lines[k]);
        }
        // Accents, dashes, an ellipsis, curly quotes and the euro sign show whether the font has
        // glyphs beyond ASCII.
        draw_text(list, fonts.body, 13 * s, ImVec2(p.x, by + 60 * s), kSoftText, "Ünïcode: Łódź – Zürich … “quotes” €5");
    }));

    // Panels: stone with ornaments, and the flat fallback.
    const float py = y3 + 310 * s;
    cells.push_back(static_cell(ImVec2(left, py), [&, py](ImVec2, bool) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        label(ImVec2(left, py - 22 * s), fonts, s, "Panel (stone, ornaments)", kText);
        draw_panel(list, ImVec2(left, py), ImVec2(left + 520 * s, py + 240 * s), s, ui.stone(), true);
        label(ImVec2(left + 580 * s, py - 22 * s), fonts, s, "Panel (no texture)", kText);
        // A null texture selects the look without stone, shown beside the textured panel for
        // comparison.
        draw_panel(list, ImVec2(left + 580 * s, py), ImVec2(left + 900 * s, py + 240 * s), s, nullptr, false);
        label(ImVec2(left + 960 * s, py - 22 * s), fonts, s, "Frame", kText);
        draw_frame(list, ImVec2(left + 960 * s, py), ImVec2(left + 1300 * s, py + 240 * s), s, true, 6);
    }));

    // 24 + 24 + 150 + 5 x 250 = 1448 at scale 1.
    const int width = static_cast<int>(left * 2 + name_width + 5 * column);
    // The panels are 240 tall, which leaves 40 below them.
    const int height = static_cast<int>(py + 280 * s);
    return ui.render(width, height, cells);
}

// Draws one frame of a whole window, from back to front, so later parts cover earlier ones. The
// size is already scaled, while the fixed distances inside are multiplied by the scale here.
// Coordinates start at (0, 0), so the layout must sit in the picture's top left corner. Time and
// dt come from the caller, and the scene states must be the same objects on each frame for the
// animation to build up.
void draw_window_layout(UiHarness& ui, ImVec2 size, SceneState& hero, SceneState (&cards)[3], float time,
                        float dt, bool launcher_layout) {
    const float s = ui.scale();
    const Fonts& fonts = ui.fonts();
    const float W = size.x, H = size.y;

        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), kBackground);
        const float bar = 38 * s;
        const float fraction = launcher_layout ? 0.52f : 0.40f;
        // The fraction applies to the height below the title bar. For 1200 x 720 at scale 1, the
        // launcher gives 682 x 0.52 + 38 = 392.6 and the wizard 682 x 0.40 + 38 = 310.8; hh is 38
        // less.
        const float hero_bottom = (H - bar) * fraction + bar, hh = hero_bottom - bar;
        HeroView view;
        view.scale = s;
        view.parallax = ImVec2(0.2f, -0.1f);
        view.time = time;
        view.launcher = launcher_layout;
        view.height = hh;
        // The hero starts at the window's top and runs behind the translucent title bar, although
        // view.height counts only the part below the bar.
        draw_hero(hero, list, ImVec2(0, 0), ImVec2(W, hero_bottom), view, dt);
        if (launcher_layout) {
            // The logo follows the hero's height within limits: 0.34 x 354.6 = 120.6 at 1200 x
            // 720, just under the cap of 128.
            const float z = std::clamp(0.34f * hh, 64 * s, 128 * s);
            draw_logo(list, ui.brand(), ImVec2(56 * s, bar + 0.42f * hh), z, false, s);
        } else {
            const float z = std::clamp(0.30f * hh, 56 * s, 104 * s);
            // The anchor is the window's middle here, so the flag before the scale is true; the
            // launcher anchors at the left and passes false.
            draw_logo(list, ui.brand(), ImVec2(W / 2, bar + 0.45f * hh), z, true, s);
        }
        // The panel's top lies 40 above the hero's lower edge, so it overlaps the picture and has
        // to be drawn after it.
        Layout layout{s, &fonts, Rect{32 * s, hero_bottom - 40 * s, W - 32 * s, H - 32 * s}, {}};
        const Rect& c = layout.content_rect;
        draw_panel(list, ImVec2(c.left, c.top), ImVec2(c.right, c.bottom), s, ui.stone(), true);
        // Title bar.
        list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(W, bar), rgb(0x070A12, 0.85f), rgb(0x070A12, 0.85f),
                                      rgb(0x070A12, 0.25f), rgb(0x070A12, 0.25f));
        list->AddLine(ImVec2(0, bar - 0.5f), ImVec2(W, bar - 0.5f), with_alpha(kGold, 0.18f));
        list->AddImage(reinterpret_cast<ImTextureID>(ui.brand().emblem.texture), ImVec2(12 * s, 8 * s), ImVec2(34 * s, 30 * s));
        spaced_text(list, fonts.caps, 13 * s, ImVec2(44 * s, 12 * s), with_alpha(kPaleGold, 0.85f), "EMBERWAKE", 2 * s);
        // Title buttons are placed by the cursor, so it is set before each one. They are 46 wide:
        // close touches the right edge, minimize touches close, and the gear ends 6 before
        // minimize.
        ImGui::SetCursorScreenPos(ImVec2(W - 46 * s, 0));
        title_button("close", TitleIcon::Close, ImVec2(46 * s, bar), s, true);
        ImGui::SetCursorScreenPos(ImVec2(W - 92 * s, 0));
        title_button("min", TitleIcon::Minimize, ImVec2(46 * s, bar), s, false);
        ImGui::SetCursorScreenPos(ImVec2(W - 144 * s, 0));
        title_button("settings", TitleIcon::Gear, ImVec2(46 * s, bar), s, false);
        // Content.
        if (launcher_layout) {
            ImGui::SetCursorScreenPos(ImVec2(c.left + 30 * s, c.top + 28 * s));
            // Width and height of the play button, as clamped shares of the panel inside its
            // margins. At 1200 x 720 and scale 1 they are 0.34 x 1076 = 365.8 and 0.36 x 283.4 =
            // 102.
            const float e = std::clamp(0.34f * (c.right - 30 * s - c.left - 30 * s), 320 * s, 420 * s);
            const float M = std::clamp(0.36f * (c.bottom - 24 * s - c.top - 28 * s), 78 * s, 104 * s);
            draw_play_button("play", "PLAY", ImVec2(e, M), fonts, time, true, s);
            ImGui::SetCursorScreenPos(ImVec2(c.left + 30 * s, c.top + 28 * s + M + 40 * s));
            draw_progress_bar("progress", 0.62f, ImVec2(e, 12 * s), time, s);
            const float nx = c.left + 30 * s + e + 40 * s;
            spaced_text(list, fonts.caps, 14 * s, ImVec2(nx, c.top + 29 * s), kPaleGold, "LATEST NEWS", 2.5f * s);
            const float hw = spaced_text_width(fonts.caps, 14 * s, "LATEST NEWS", 2.5f * s);
            const float right = c.right - 30 * s;
            // Centres the ornament between the heading's end and the 80 kept free for the link,
            // with 12 of air on both sides.
            draw_divider_ornament(list, ImVec2((nx + hw + right - 80 * s) / 2, c.top + 37 * s), s,
                                  (right - 80 * s - nx - hw) / 2 - 12 * s);
            // Right-aligned by measuring the text first; font and size must match the link's own.
            ImGui::SetCursorScreenPos(ImVec2(right - text_size(fonts.strong, 14 * s, "More news").x, c.top + 28 * s));
            link_button("more", "More news", fonts.strong, 14 * s);
            // Two gaps of 12 are taken off before dividing by three, so the last card ends exactly
            // at the right margin: (1138 - 467.8 - 24) / 3 = 215.4 each.
            const float card_w = (right - nx - 24 * s) / 3, card_top = c.top + 64 * s, card_bottom = c.bottom - 24 * s;
            for (int i = 0; i < 3; ++i) {
                const float x = nx + i * (card_w + 12 * s);
                list->AddRectFilled(ImVec2(x, card_top), ImVec2(x + card_w, card_bottom), rgb(0x070A12, 0.55f), 6 * s);
                // The scene covers the upper half of the card's dark background. Each card has its
                // own state and seed, 1 to 3.
                draw_scene(cards[i], list, ImVec2(x, card_top), ImVec2(x + card_w, card_top + 0.5f * (card_bottom - card_top)),
                           s, ImVec2(0, 0), time, dt, i + 1, false);
                spaced_text(list, fonts.caps, 11.5f * s, ImVec2(x + 14 * s, card_top + 0.5f * (card_bottom - card_top) + 8 * s),
                            kGold, "2 MARCH 2025", 1.2f * s);
                // 28 is the text margin of 14 on both sides; two lines at most.
                const auto title = wrap_lines(fonts.strong, 15.5f * s, "The smithy reopens with new anvils for every hero", card_w - 28 * s, 2);
                for (size_t k = 0; k < title.size(); ++k) {
                    draw_text(list, fonts.strong, 15.5f * s,
                              ImVec2(x + 14 * s, card_top + 0.5f * (card_bottom - card_top) + 26 * s + 19 * s * k), kText, title[k]);
                }
            }
        } else {
            // Stepper, heading and paragraph get no position of their own and follow one another
            // from this cursor, so their order is their order on screen.
            ImGui::SetCursorScreenPos(ImVec2(c.left + 30 * s, c.top + 28 * s));
            draw_stepper(layout, 2);
            heading(layout, "Choose where to install");
            paragraph(layout, "Emberwake and its devkit will be installed into this folder. You can move it later by reinstalling.", kText, 16);
            // Has to be set before the footer buttons, which are given no position. It lies at the
            // right margin, 44 above the bottom margin: (1138, 620) at 1200 x 720.
            layout.footer_cursor = ImVec2(c.right - 30 * s, c.bottom - 24 * s - 44 * s);
            footer_button(layout, "next", "Next", 140, ButtonStyle::Primary, true);
            footer_button(layout, "back", "Back", 120, ButtonStyle::Secondary, true);
        }
        draw_text(list, fonts.body, 12.5f * s, ImVec2(36 * s, H - 24 * s), with_alpha(kMutedText, 0.85f),
                  "Launcher 0.3.1   -   Emberwake 1.4.0 (2041)");
    }

RgbaImage render_scenery_board(UiHarness& ui, bool launcher_layout) {
    const float s = ui.scale();
    const Fonts& fonts = ui.fonts();
    const float W = 1200 * s, H = 720 * s;
    static SceneState hero;
    static SceneState cards[3];
    // The hero outlives the call because its state must carry over between frames, so it is reset
    // here to drop embers from an earlier board. keep_x is set after the reset, which would
    // otherwise wipe it.
    hero = SceneState{};
    if (launcher_layout) hero.keep_x = 0.62f;
    std::vector<Cell> cells;

    // A window layout: hero with embers, title bar, logo, content panel with the wizard's parts.
    Cell layout_cell;
    layout_cell.pos = ImVec2(0, 0);
    layout_cell.frames = 75;  // 2.5 s, so that embers have risen
    layout_cell.draw = [&, launcher_layout](ImVec2, bool) {
        // Static, so it advances by 1/30 s per drawn frame and runs on into later boards.
        static float time = 0;
        time += 1.0f / 30.0f;
        draw_window_layout(ui, ImVec2(W, H), hero, cards, time, 1.0f / 30.0f, launcher_layout);
    };
    cells.push_back(layout_cell);

    // The three palettes, as the news placeholders draw them.
    const float card_w = 380 * s, card_h = 220 * s, top = H + 50 * s;
    for (int seed = 0; seed < 3; ++seed) {
        const float x = 24 * s + seed * (card_w + 24 * s);
        cells.push_back(static_cell(ImVec2(x, top), [&, seed, x, top, card_w, card_h](ImVec2, bool) {
            char name[48];
            std::snprintf(name, sizeof name, "Seed %d: palette %d", seed, scene_palette_index(seed));
            draw_text(ImGui::GetWindowDrawList(), fonts.strong, 13 * s, ImVec2(x, top - 22 * s), kText, name);
            // A new state on each draw, together with a fixed time, keeps these cards still,
            // unlike the ones in the layout above.
            SceneState state;
            draw_scene(state, ImGui::GetWindowDrawList(), ImVec2(x, top), ImVec2(x + card_w, top + card_h), s,
                       ImVec2(0, 0), 2.0f, 1.0f / 30.0f, seed, false);
        }));
    }
    return ui.render(static_cast<int>(W), static_cast<int>(top + card_h + 24 * s), cells);
}

}  // namespace emw::test
