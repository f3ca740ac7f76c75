// The launcher: the home screen (also drawn while updating) with its news panel, settings, the
// uninstall confirmation, uninstalling, farewell, the error screen (the wizard's too) and the
// "Game running" popup.
//
// Sections: play requests; home; news panel; settings; uninstall and farewell; error; popup.
#include <algorithm>
#include <cmath>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "platform/process.h"
#include "ui/screen_logic.h"
#include "ui/screen_util.h"

namespace emw::app {

namespace {

// Copies the parts of Ui that the screen logic needs into a plain value. home() builds its view
// from these facts and play_or_update() builds its request from them, so the label drawn and the
// action taken on a click rest on the same fields.
HomeFacts home_facts(const Ui& ui) {
    HomeFacts facts;
    facts.updating = ui.screen == Screen::updating;
    facts.task_running = ui.task != TaskKind::None;
    facts.last_task = ui.last_task;
    facts.checking = ui.checking;
    facts.check_done = ui.check_done;
    facts.update_available = ui.update_available;
    facts.critical = ui.critical;
    facts.check_error = ui.check_error;
    facts.available_version = ui.available_version;
    facts.download_bytes = ui.download_bytes;
    facts.status_message = ui.status_message;
    facts.state_problem = ui.context.state_error;
    // The package record decides whether a client counts as installed. Without a "client" entry
    // has_client is false and client_version keeps its default, so read has_client before using
    // the version.
    const auto client = ui.context.state.packages.find("client");
    facts.has_client = client != ui.context.state.packages.end();
    if (facts.has_client) facts.client_version = client->second.version;
    facts.time = ui.time;
    facts.last_check_time = ui.last_check_time;
    return facts;
}

// The switch has no default, so a compiler can warn when a new StatusDot value is not handled.
// Muted leaves the switch and shares the final return, which also gives a colour to a value
// outside the enum.
ImU32 dot_colour(StatusDot dot) {
    switch (dot) {
        case StatusDot::Amber:
            return kAmber;
        case StatusDot::Ember:
            return kEmber;
        case StatusDot::Green:
            return kGreen;
        case StatusDot::Muted:
            break;
    }
    return kMutedText;
}

std::string website(const Ui& ui) { return website_for(ui.context.depot, site_host()); }

// An ASCII text with letter spacing, shortened with "..." until it fits `width`.
std::string fit_spaced(const FontFamily& font, float size, std::string text, float spacing,
                       float width) {
    // Text that already fits comes back unchanged, without dots. The spacing is part of the
    // measurement, so callers must pass the same spacing they later draw with.
    if (spaced_text_width(font, size, text, spacing) <= width) return text;
    while (!text.empty()) {
        text.pop_back();
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
            text.pop_back();
        }
        if (!text.empty()) text.pop_back();  // the lead byte of a multi-byte character
        if (spaced_text_width(font, size, text + "...", spacing) <= width) return text + "...";
    }
    // Not even a shortened text fitted. The dots are returned without a check of their own, so in
    // a very narrow space the result can still be wider than `width`.
    return "...";
}

}  // namespace

// --- Play requests ------------------------------------------------------------------------------

void Ui::play_or_update(LaunchTarget target) {
    // The facts are gathered again at the moment of the click instead of reusing those of the
    // drawn frame. From here on request.target is what counts: the request may name another target
    // than the one the button asked for.
    const PlayRequest request = play_request(home_facts(*this), target);
    switch (request.kind) {
        case PlayRequest::Kind::Nothing:
            break;
        case PlayRequest::Kind::StartTask:
            start_task(request.task, request.target);
            break;
        case PlayRequest::Kind::Launch:
            launch(request.target);
            break;
    }
}

// --- Home ---------------------------------------------------------------------------------------

void Ui::home() {
    const float s = scale;
    // Positions come from home_layout and texts and button states from home_view; the rest of the
    // method draws them and passes clicks on. It runs anew each frame and serves both the home and
    // the updating screen, so a change here shows up in both.
    const HomeLayout at = home_layout(layout.content_rect, s);
    const float e = at.column;
    const HomeView view = home_view(home_facts(*this));
    ImDrawList* list = ImGui::GetWindowDrawList();

    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y));
    // The label comes from the view, but a click does not depend on it: play_or_update decides
    // again from fresh facts whether to start a task, launch, or do nothing.
    if (draw_play_button("play", view.play_label.c_str(), ImVec2(e, at.button), fonts, anim_time,
                         view.buttons_enabled, s)) {
        play_or_update(LaunchTarget::Game);
    }
    note_item(*this, "play");

    if (!view.line.empty()) {
        const std::string line = fit_ellipsis(fonts.body, 13.5f * s, view.line, e);
        // The width is measured on the uncut text and limited to the column below. With a column
        // of 400, a text 300 wide starts 50 in; one 500 wide gives an offset of 0, so the
        // shortened text begins at the column's left edge.
        const float full = text_size(fonts.body, 13.5f * s, view.line).x;
        draw_text(list, fonts.body, 13.5f * s,
                  ImVec2(at.x + (e - std::min(e, full)) / 2, at.line_y),
                  view.line_highlight ? kPaleGold : kSoftText, line);
    }

    // While updating, the progress view takes the place of the buttons, status line and verify
    // link. It also needs `shared`; as long as that is not set, the buttons are drawn even on the
    // updating screen.
    if (screen == Screen::updating && shared) {
        progress_view(ImVec2(at.x, at.buttons_y), e, true);
    } else {
        // Two buttons and a gap of 12 units fill the column. At scale 1 a column of 400 gives two
        // buttons of 194, the second starting at 206.
        const float half = (e - 12 * s) / 2;
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.buttons_y));
        // The view was made before the play button's click was handled, so buttons_enabled can be
        // out of date within this frame. Reading `task` again keeps a second task from being
        // started on top of one that has just begun.
        if (draw_button("devkit", "Devkit", ImVec2(half, 42 * s), ButtonStyle::Secondary, fonts,
                        15.5f * s, view.buttons_enabled) &&
            task == TaskKind::None) {
            play_or_update(LaunchTarget::Devkit);
        }
        note_item(*this, "devkit");
        ImGui::SetCursorScreenPos(ImVec2(at.x + half + 12 * s, at.buttons_y));
        // Id, label and task of this button all come from the view, so one place on screen can
        // offer different actions. The id is also what note_item receives, so it changes along
        // with the action.
        if (draw_button(view.second_id.c_str(), view.second_label.c_str(), ImVec2(half, 42 * s),
                        ButtonStyle::Secondary, fonts, 15.5f * s, view.buttons_enabled) &&
            task == TaskKind::None) {
            // The old message is cleared before start_task and not after it, so a message set
            // while starting would remain visible.
            status_message.clear();
            start_task(view.second_task, LaunchTarget::None);
        }
        note_item(*this, view.second_id.c_str());

        // Status line with its dot; the whole text in a tooltip when it had to be shortened.
        const float ys = at.status_y;
        if (!view.status.empty()) {
            ImU32 dot = dot_colour(view.dot);
            // The opacity swings between 0 and 1 around 0.5. The factor 5 makes one pulse last 2
            // pi / 5, about 1.26 seconds of anim_time.
            if (view.dot_pulses) dot = with_alpha(dot, 0.5f + 0.5f * std::sin(5 * anim_time));
            list->AddCircleFilled(ImVec2(at.x + 5 * s, ys + 9 * s), 4.5f * s, dot, 16);
            // The text starts 18 units in, so that much is taken off its width. The dot before it
            // has its centre at 5 and a radius of 4.5, and so reaches to 9.5.
            const std::string shown = fit_ellipsis(fonts.body, 14.5f * s, view.status, e - 18 * s);
            draw_text(list, fonts.body, 14.5f * s, ImVec2(at.x + 18 * s, ys), kSoftText, shown);
            ImGui::SetCursorScreenPos(ImVec2(at.x, ys));
            // Text drawn straight into the draw list is not an ImGui item and cannot be hovered.
            // This button gives it a hit area; its click result is ignored. IsItemHovered below
            // asks about the last item, so no other item may be submitted in between.
            ImGui::InvisibleButton("##status", ImVec2(e, 20 * s));
            note_item(*this, "status");
            // The two strings differ when the status had to be cut, so a status that is fully
            // readable gets no tooltip.
            if (shown != view.status && ImGui::IsItemHovered()) {
                push_font(fonts.body, 14 * s);
                // The status is passed as an argument and not as the format, so a percent sign in
                // it is printed as it is.
                ImGui::SetTooltip("%s", view.status.c_str());
                pop_font();
            }
        }
        if (view.show_verify) {
            ImGui::SetCursorScreenPos(ImVec2(at.x + 18 * s, ys + 26 * s));
            // Starts the same Repair task as the button in Settings, with no launch target, so
            // nothing is named to be played afterwards.
            if (link_button("verify", "Verify integrity", fonts.strong, 13.5f * s) &&
                task == TaskKind::None) {
                status_message.clear();
                start_task(TaskKind::Repair, LaunchTarget::None);
            }
            note_item(*this, "verify");
        }
    }

    // The separator and the news are drawn outside the branch above, so they stay in place when
    // the screen changes between buttons and progress.
    list->AddLine(ImVec2(at.separator_x, at.y + 4 * s),
                  ImVec2(at.separator_x, at.news.bottom - 4 * s), with_alpha(kGold, 0.22f), s);
    news_panel(at.news);
}

// --- News panel ---------------------------------------------------------------------------------

void Ui::news_panel(const Rect& area) {
    const float s = scale;
    const float x0 = area.left, y0 = area.top, x1 = area.right, y1 = area.bottom;
    const float w = x1 - x0;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::string site = website(*this);

    spaced_text(list, fonts.caps, 14 * s, ImVec2(x0, y0 + s), kPaleGold, "LATEST NEWS", 2.5f * s);
    const float hw = spaced_text_width(fonts.caps, 14 * s, "LATEST NEWS", 2.5f * s);
    const float link_width = text_size(fonts.strong, 14 * s, "More news").x;
    ImGui::SetCursorScreenPos(ImVec2(x1 - link_width, y0));
    if (link_button("more", "More news", fonts.strong, 14 * s)) open_url(site + "/news");
    note_item(*this, "more");
    // g is half of the free space between the heading and the link, so the ornament sits in the
    // middle of it, ending 24 units short of both. At scale 1 with w = 600, heading 130 and link
    // 70, g is 200: the centre lies at 330 and the ornament may reach 176 to each side.
    const float g = (w - hw - link_width) / 2;
    draw_divider_ornament(list, ImVec2(x0 + hw + g, y0 + 9 * s), 0.8f * s, g - 24 * s);

    const float yc = y0 + 30 * s;
    // n is the number of cards the width has room for, whatever the number of news items.
    const int n = news_card_count(w, s);
    // With no items an empty frame and one line of text fill the card area. news_done separates a
    // load that has ended without items from one still under way. Returning here means the card
    // code below can count on at least one item.
    if (news_items.empty()) {
        list->AddRectFilled(ImVec2(x0, yc), ImVec2(x1, y1), rgb(0x070A12, 0.35f), 6 * s);
        list->AddRect(ImVec2(x0, yc), ImVec2(x1, y1), with_alpha(kGold, 0.25f), 6 * s, 0, 1.0f);
        const std::string text = news_done
                                     ? "News from " + website_host(site) + " will appear here."
                                     : std::string("Gathering the latest tidings...");
        const std::string shown = fit_ellipsis(fonts.body, 15 * s, text, w - 24 * s);
        const ImVec2 size = text_size(fonts.body, 15 * s, shown);
        draw_text(list, fonts.body, 15 * s,
                  ImVec2((x0 + x1) / 2 - size.x / 2, (yc + y1) / 2 - size.y / 2), kMutedText,
                  shown);
        return;
    }

    // The loop is limited by both the room and the items. The geometry is still asked for with n
    // and not with count: with room for 3 cards and 2 items, cards 0 and 1 are requested out of 3.
    const int count = std::min(n, static_cast<int>(news_items.size()));
    for (int v = 0; v < count; ++v) {
        const NewsItem& item = news_items[static_cast<std::size_t>(v)];
        const NewsCardGeometry geometry = news_card_geometry(x0, yc, x1, y1, s, n, v);
        const float cw = geometry.card.width();
        const float ch = geometry.card.height();
        // This check must come before the button below, because ImGui's InvisibleButton does not
        // accept a size of zero. It also comes before PushID, so skipping a card leaves no id on
        // the stack.
        if (cw < 1 || ch < 1) continue;  // squeezed away

        // Each card uses the same names "##news" and "hv". The index on the id stack keeps their
        // clicks and their stored hover values apart, so GetID must be called before PopID.
        ImGui::PushID(v);
        ImGui::SetCursorScreenPos(ImVec2(geometry.card.left, yc));
        const bool clicked = ImGui::InvisibleButton("##news", ImVec2(cw, ch));
        const bool hovered = ImGui::IsItemHovered();
        // The hover value has to outlive the frame, so it is kept in the window's ImGui storage
        // and starts at 0 for a card that has not been seen before.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID hv_id = ImGui::GetID("hv");
        float hv = storage->GetFloat(hv_id, 0.0f);
        // Moves hv towards 1 or 0 by a share of the remaining distance, which eases the effect in
        // and out. At dt = 0.016 the share is 0.16, so hovering gives 0.16, then about 0.29. The
        // limit of 1 keeps a long frame from overshooting the target.
        hv += ((hovered ? 1.0f : 0.0f) - hv) * std::min(10 * dt, 1.0f);
        storage->SetFloat(hv_id, hv);
        focus_ring(6 * s, s);
        ImGui::PopID();
        // note_item is called after PopID with a name that carries the index, so the cards are
        // told apart as "news0", "news1" and so on.
        const std::string card_id = "news" + std::to_string(v);
        note_item(*this, card_id.c_str());
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked) open_url(item.link);

        // Only the drawing rises, by up to 3 units; the clickable area stays at the unlifted
        // position. If it moved along, a pointer at the card's lower edge would lose the card as
        // it rose, and the hover would flicker.
        const float lift = 3 * s * hv;
        const ImVec2 min(geometry.card.left, geometry.card.top - lift);
        const ImVec2 max(geometry.card.right, geometry.card.bottom - lift);
        // Four faint copies of the card, shifted down by 2, 4, 6 and 8 units, overlap into a soft
        // shadow. Their opacity grows with the hover, from 0.06 to 0.09 each, and the card itself
        // is painted over them.
        for (int i = 1; i <= 4; ++i) {
            const float down = 2 * static_cast<float>(i) * s;
            list->AddRectFilled(ImVec2(min.x, min.y + down), ImVec2(max.x, max.y + down),
                                rgb(0x000000, 0.06f + 0.03f * hv), 6 * s);
        }
        list->AddRectFilled(min, max, lerp_color(rgb(0x101218), rgb(0x181A22), hv), 6 * s);

        // Everything inside the card is clipped to it, whatever the news holds.
        list->PushClipRect(min, max, true);
        const float ph = geometry.picture_height;
        const ImVec2 pic_min(min.x + 1, min.y + 1);
        const ImVec2 pic_max(max.x - 1, min.y + 1 + ph);
        // An item without a picture texture gets an animated scene with the emblem on top, so a
        // card has an image area whether or not a picture is at hand.
        if (item.picture.texture) {
            draw_cover_image(list, reinterpret_cast<ImTextureID>(item.picture.texture),
                             static_cast<float>(item.picture.width),
                             static_cast<float>(item.picture.height), pic_min, pic_max,
                             ImVec2(0, 0), 1 + 0.05f * hv, 5 * s);
        } else {
            // The index runs 1, 2, 3 and then starts again: card 0 uses scene 1 and card 3 does
            // too. Entry 0 is not used here, and `scenes` must hold at least four entries.
            draw_scene(scenes[v % 3 + 1], list, pic_min, pic_max, 0.6f * s, ImVec2(0, 0), anim_time,
                       dt, v + 1, false);
            if (brand.emblem.texture) {
                // The emblem is a square sized by the picture's height, 34 for a height of 100,
                // and is centred by going half a side out from the middle.
                const float side = 0.34f * ph;
                const ImVec2 centre((pic_min.x + pic_max.x) / 2, (pic_min.y + pic_max.y) / 2);
                list->AddImage(reinterpret_cast<ImTextureID>(brand.emblem.texture),
                               ImVec2(centre.x - side / 2, centre.y - side / 2),
                               ImVec2(centre.x + side / 2, centre.y + side / 2), ImVec2(0, 0),
                               ImVec2(1, 1), rgb(0xFFFFFF, 0.85f));
            }
        }
        // The lowest 35 percent of the picture fades into the card's resting colour, so that there
        // is no hard edge above the text. ImGui takes the corner colours clockwise from the top
        // left, so the first two are the clear upper corners and the last two the covered lower
        // ones.
        const float fade_top = pic_max.y - 0.35f * ph;
        list->AddRectFilledMultiColor(ImVec2(pic_min.x, fade_top), pic_max, rgb(0x101218, 0.0f),
                                      rgb(0x101218, 0.0f), rgb(0x101218, 0.9f),
                                      rgb(0x101218, 0.9f));

        const float text_x = min.x + 14 * s;
        const float text_width = cw - 28 * s;
        const float pic_bottom = pic_max.y;
        // The date is put on one line and in capitals before it is measured, because capitals are
        // wider. Size and spacing are given twice and must agree, or the fitted text would not
        // have the width that is drawn.
        spaced_text(list, fonts.caps, 11.5f * s, ImVec2(text_x, pic_bottom + 8 * s), kGold,
                    fit_spaced(fonts.caps, 11.5f * s, ascii_upper(single_line(item.date)), 1.2f * s,
                               text_width),
                    1.2f * s);
        const std::vector<std::string> title = wrap_lines(
            fonts.strong, 15.5f * s, single_line(item.title), text_width, geometry.title_lines);
        for (std::size_t k = 0; k < title.size(); ++k) {
            // The title's colour switches at the middle of the hover movement instead of being
            // blended like the background and border.
            draw_text(list, fonts.strong, 15.5f * s,
                      ImVec2(text_x, pic_bottom + 26 * s + 19 * s * static_cast<float>(k)),
                      hv > 0.5f ? kPaleGold : kText, title[k]);
        }
        // The summary starts below the lines the title really took, not below the most it could
        // take. At scale 1 that is 45 under the picture for a title of one line and 64 for two.
        const float yt = pic_bottom + 26 * s + 19 * s * static_cast<float>(title.size());
        // Both max.y and yt include the lift, so the room between them stays the same while the
        // card rises and the number of summary lines has no reason to jump.
        const int summary_lines = summary_line_count(max.y, yt, s);
        if (summary_lines > 0) {
            const std::vector<std::string> summary = wrap_lines(
                fonts.body, 13 * s, single_line(item.summary), text_width, summary_lines);
            for (std::size_t k = 0; k < summary.size(); ++k) {
                draw_text(list, fonts.body, 13 * s,
                          ImVec2(text_x, yt + 2 * s + 17 * s * static_cast<float>(k)), kMutedText,
                          summary[k]);
            }
        }
        list->PopClipRect();

        // The border comes after the pop so that no part of its stroke is clipped at the card's
        // edge, and last so that it lies over the picture.
        list->AddRect(min, max, lerp_color(with_alpha(kGold, 0.45f), kPaleGold, hv), 6 * s, 0,
                      1.2f * s);
    }
}

// --- Settings -----------------------------------------------------------------------------------

void Ui::row(int k, const char* label, const SettingsGrid& grid) {
    // Draws a row's separator and label and leaves the cursor in the value column, so the caller
    // must submit the row's control straight after. Rows are 58 units apart: a control 40 high
    // ends 10 units above the next separator, which in turn lies 8 units above its row.
    const float s = scale;
    const float yk = grid.yr + 58 * s * static_cast<float>(k);
    ImDrawList* list = ImGui::GetWindowDrawList();
    draw_text(list, fonts.strong, 16 * s, ImVec2(grid.a, yk + 10 * s), kText, label);
    list->AddLine(ImVec2(grid.a, yk - 8 * s), ImVec2(grid.right, yk - 8 * s),
                  with_alpha(kGold, 0.18f), 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(grid.v, yk));
}

void Ui::settings() {
    const float s = scale;
    heading(layout, "Settings");
    // The grid hangs from the cursor position that heading() leaves behind, so the heading must be
    // drawn first. Labels start at grid.a and controls 190 units to the right of it.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    SettingsGrid grid;
    grid.a = cursor.x;
    grid.yr = cursor.y + 4 * s;
    grid.v = grid.a + 190 * s;
    grid.right = layout.content_rect.right - 30 * s;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool idle = task == TaskKind::None;

    // Row 0: the install folder, shortened in the middle, and a link that opens it.
    draw_text(list, fonts.strong, 16 * s, ImVec2(grid.a, grid.yr + 10 * s), kText,
              "Install folder");
    // 80 units are held back for the "Open" link and the gap of 16 before it, so a long path
    // cannot push the link past the right edge.
    const float avail = grid.right - grid.v - 80 * s;
    const FontFamily& body = fonts.body;
    // The path is cut by measured width, not by a number of characters. The callback must measure
    // with the font and size used for drawing below, or the cut would come in the wrong place.
    const std::string shown = middle_cut(
        path_to_utf8(context.root), avail,
        [&body, s](std::string_view text) { return text_size(body, 15.5f * s, text).x; });
    const float shown_width = text_size(fonts.body, 15.5f * s, shown).x;
    draw_text(list, fonts.body, 15.5f * s, ImVec2(grid.v, grid.yr + 10 * s), kSoftText, shown);
    // The link follows the end of the path. The smaller of the two widths is used, so its start
    // stays within the space reserved for it.
    ImGui::SetCursorScreenPos(
        ImVec2(grid.v + std::min(avail, shown_width) + 16 * s, grid.yr + 10 * s));
    if (link_button("open", "Open", fonts.strong, 15.5f * s)) open_folder(context.root);
    note_item(*this, "open");

    // Draws the explanation beside a row's button. The offset of 206 is the button's width of 190
    // plus a gap of 16, so it has to change along with the buttons. The row height of 58 is the
    // same as in row().
    auto detail = [&](int k, const char* text) {
        const float yk = grid.yr + 58 * s * static_cast<float>(k);
        draw_text(list, fonts.body, 14 * s, ImVec2(grid.v + 206 * s, yk + 11 * s), kMutedText,
                  fit_ellipsis(fonts.body, 14 * s, text, grid.right - grid.v - 206 * s));
    };
    row(1, "Verify integrity", grid);
    // `idle` sets how the button is drawn and is tested again on the click, so a repair starts
    // only when no task was running as the frame began.
    if (draw_button("repair", "Verify integrity", ImVec2(190 * s, 40 * s), ButtonStyle::Secondary,
                    fonts, 15 * s, idle) &&
        idle) {
        status_message.clear();
        start_task(TaskKind::Repair, LaunchTarget::None);
    }
    note_item(*this, "repair");
    detail(1,
           "Checks every file against the latest release and re-downloads what is missing, "
           "damaged or out of date.");

    row(2, "Uninstall", grid);
    if (draw_button("uninstall", "Uninstall...", ImVec2(190 * s, 40 * s), ButtonStyle::Danger,
                    fonts, 15 * s, idle) &&
        idle) {
        // The uninstall screen shows status_message in its warning colour, so a message left over
        // from another screen would look like a problem with uninstalling.
        status_message.clear();
        screen = Screen::uninstall;
    }
    note_item(*this, "uninstall");
    detail(2, "Removes the game, the devkit and this launcher.");

    begin_footer(*this);
    if (footer(*this, "back", "Back", 120, ButtonStyle::Secondary)) screen = Screen::home;
}

// --- Uninstall and farewell ---------------------------------------------------------------------

void Ui::uninstall() {
    const float s = scale;
    heading(layout, "Uninstall Emberwake");
    paragraph(layout, uninstall_text(path_to_utf8(context.root)), kText, 16);
    // The three boxes write straight into remove_choices, where the position carries the meaning:
    // 0 mods, 1 game data, 2 settings and logs. start_task is not given the choices, so code that
    // needs them has to read this member in the same order.
    check_box(*this, "remove_mods", "Also delete my mods (game/mods)", &remove_choices[0],
              fonts.body, 16 * s);
    check_box(*this, "remove_data",
              "Also delete game data: saved heroes and the data extracted from my disc "
              "(game/data)",
              &remove_choices[1], fonts.body, 16 * s);
    check_box(*this, "remove_settings", "Also delete settings, logs and crash reports",
              &remove_choices[2], fonts.body, 16 * s);
    if (!status_message.empty()) {
        add_space(4 * s);
        paragraph(layout, status_message, kEmber, 15);
    }
    begin_footer(*this);
    // Uninstalling starts from this screen and not from the button in Settings, which just
    // switches here. The task check keeps it from starting beside another task.
    if (footer(*this, "uninstall", "Uninstall", 150, ButtonStyle::Danger) &&
        task == TaskKind::None) {
        status_message.clear();
        start_task(TaskKind::Uninstall, LaunchTarget::None);
        // Leaves before Cancel is drawn, so go_back() cannot run in the same frame in which the
        // task was started.
        return;
    }
    if (footer(*this, "cancel", "Cancel", 120, ButtonStyle::Secondary)) go_back();
}

void Ui::uninstalling() {
    heading(layout, "Uninstalling");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The width is what remains from the cursor to 30 units before the content's right edge. This
    // screen offers no button of its own.
    progress_view(at, layout.content_rect.right - 30 * scale - at.x, false);
}

void Ui::farewell() {
    const float s = scale;
    const Rect& content = layout.content_rect;
    heading(layout, "Farewell, champion");
    paragraph(layout, "Emberwake was removed. Thanks for playing!", kText, 16);
    std::vector<std::string> kept;
    // The outcome is copied under the mutex that guards it, and the lock ends with this block, so
    // formatting and drawing do not hold it. Without `shared` the list stays empty.
    if (shared) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        kept = shared->outcome.kept;
    }
    const std::string kept_paths = kept_text(kept);
    if (!kept_paths.empty()) paragraph(layout, kept_paths, kMutedText, 14);

    // Counts back from the lower right corner: a margin of 30 and the width of 130 across, a
    // margin of 24 and the height of 44 upwards. The size is repeated in the button below and both
    // must be changed together.
    ImGui::SetCursorScreenPos(
        ImVec2(content.right - 30 * s - 130 * s, content.bottom - 24 * s - 44 * s));
    if (draw_button("close", "Close", ImVec2(130 * s, 44 * s), ButtonStyle::Primary, fonts,
                    16.5f * s, true)) {
        quit = true;
    }
    note_item(*this, "close");
}

// --- Error --------------------------------------------------------------------------------------

void Ui::error() {
    heading(layout, "Something went wrong");
    paragraph(layout, error_message, kEmber, 16);
    paragraph(layout,
              "Nothing was half-installed: files are only replaced after everything downloaded "
              "and verified, and checked again once in place. Check your connection and try "
              "again, or run Verify integrity.",
              kMutedText, 15);

    // The choice of buttons is left to error_buttons; this method gathers the facts and carries
    // out the clicks. launch_target is passed so that a button can still lead to what the player
    // had asked for.
    ErrorFacts facts;
    facts.installed = installed();
    facts.play_option = context.play;
    facts.devkit_option = context.devkit;
    facts.launch_target = launch_target;
    facts.critical = critical;
    begin_footer(*this);
    // Buttons are placed in the order of the list. A click does not end the loop, so the remaining
    // buttons are still drawn in that frame.
    for (const ErrorButton& button : error_buttons(facts)) {
        if (!footer(*this, button.id.c_str(), button.label.c_str(), button.width, button.style)) {
            continue;
        }
        switch (button.action) {
            case ErrorButton::Action::Home:
                screen = Screen::home;
                break;
            case ErrorButton::Action::Repair:
                // This leaves the switch, not the loop: with a task running the click does nothing
                // and the error screen stays.
                if (task != TaskKind::None) break;
                status_message.clear();
                // The screen is set before start_task, so that a screen chosen while starting the
                // task is not overwritten by home.
                screen = Screen::home;
                start_task(TaskKind::Repair, button.target);
                break;
            case ErrorButton::Action::PlayAnyway:
                // Launches directly, without the play_request decision the home screen goes
                // through.
                launch(button.target);
                break;
            case ErrorButton::Action::Shortcuts:
                screen = Screen::shortcuts;
                break;
            case ErrorButton::Action::Close:
                quit = true;
                break;
        }
    }
}

// --- The "Game running" popup -------------------------------------------------------------------

void Ui::game_running_modal() {
    const float s = scale;
    const ImGuiIO& io = ImGui::GetIO();
    // The pivot of 0.5 puts the popup's middle, not its corner, at the centre of the display. The
    // position is set each frame, so the popup stays centred when the window is resized.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the popup to its contents, while the width stays at 480 units.
    ImGui::SetNextWindowSize(ImVec2(480 * s, 0));
    // The padding is read when the window begins, so it is pushed before BeginPopupModal. It is
    // popped before the early return below, because the push has happened whether or not the popup
    // is open.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28 * s, 24 * s));
    const bool open = ImGui::BeginPopupModal(
        "Game running", nullptr,
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    // EndPopup may be called only after BeginPopupModal has returned true, so a closed popup must
    // leave here.
    if (!open) return;

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // The panel covers the whole popup, also the padding ImGui clips its contents to.
    list->PushClipRect(min, ImVec2(min.x + size.x, min.y + size.y), false);
    // The panel is the first thing drawn, so the text and buttons come to lie on top of it.
    draw_panel(list, min, ImVec2(min.x + size.x, min.y + size.y), s,
               reinterpret_cast<ImTextureID>(stone), true);
    list->PopClipRect();
    push_font(fonts.display, 21 * s);
    ImGui::PushStyleColor(ImGuiCol_Text, kPaleGold);
    ImGui::TextUnformatted("Close the game first");
    ImGui::PopStyleColor();
    pop_font();
    push_font(fonts.body, 15.5f * s);
    // A wrap position of 0 wraps the text at the right end of the content area, which keeps the
    // padding free.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "Emberwake or the devkit is running from this install. Close it, then choose Retry.");
    ImGui::PopTextWrapPos();
    pop_font();
    ImGui::Dummy(ImVec2(1, 8 * s));

    if (draw_button("retry", "Retry", ImVec2(140 * s, 42 * s), ButtonStyle::Primary, fonts,
                    15.5f * s, true)) {
        // Closing does not leave this method: the rest of the popup is still submitted in this
        // frame and EndPopup is reached as usual.
        ImGui::CloseCurrentPopup();
        // Repeats the task that was last asked for, with its launch target, so both members must
        // keep their values while the popup is open.
        if (task == TaskKind::None) start_task(last_task, launch_target);
    }
    note_item(*this, "retry");
    ImGui::SameLine(0, 12 * s);
    if (draw_button("cancel", "Cancel", ImVec2(120 * s, 42 * s), ButtonStyle::Secondary, fonts,
                    15.5f * s, true)) {
        ImGui::CloseCurrentPopup();
        // Cancel closes the popup in any case. Whether it also ends the program depends on the
        // options it was started with.
        if (modal_cancel_quits(context.play, context.devkit)) quit = true;
    }
    note_item(*this, "cancel");
    ImGui::EndPopup();
}

}  // namespace emw::app
