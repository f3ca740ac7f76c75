/*
 * Turns plain facts about the install, the last check and the window into what the screens show:
 * layout numbers, texts, button lists and the action behind a press. On the launcher home,
 * needs_update feeds both home_view and play_request, so the big button's label and its effect
 * rest on the same test. Byte limits and middle cuts go through whole_prefix, which keeps UTF-8
 * characters intact. The news helpers work out website addresses, card sizes and line counts.
 * Nothing is kept between calls, so the functions may be called in any order and as often as every
 * frame.
 */
#include "ui/screen_logic.h"

#include <algorithm>
#include <cctype>

#include "depot/file_util.h"
#include "news/news.h"

namespace emw::app {

namespace fs = std::filesystem;

namespace {

// UTF-8 marks every byte after the first of a character with the top bits 10. For the two bytes C3
// A9, A9 & C0 gives 80 (a continuation) and C3 & C0 gives C0 (a first byte).
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the longest prefix of text that is at most `limit` bytes and ends on a
// character boundary.
std::size_t whole_prefix(std::string_view text, std::size_t limit) {
    // Returning here also keeps text[limit] in range for the loop below, which looks at the first
    // byte that would be cut off.
    if (limit >= text.size()) return text.size();
    while (limit > 0 && is_continuation(text[limit])) --limit;
    return limit;
}

}  // namespace

// --- Launcher home ------------------------------------------------------------------------------

HomeLayout home_layout(const Rect& content, float scale) {
    // At scale 1, a content area 1000 wide and 400 high leaves 940 x 348 inside the margins. The
    // column would be 319.6 and is raised to 320; the button would be 125 and is held at 104. The
    // line then sits 114 below the top margin, the small buttons 142 and the status 200. The
    // separator falls halfway across the 34-unit gap before the news.
    const float s = scale;
    HomeLayout layout;
    layout.x = content.left + 30 * s;
    layout.y = content.top + 28 * s;
    const float bottom = content.bottom - 24 * s;
    const float right = content.right - 30 * s;
    layout.column = std::clamp(0.34f * (right - layout.x), 320 * s, 420 * s);
    layout.button = std::clamp(0.36f * (bottom - layout.y), 78 * s, 104 * s);
    layout.line_y = layout.y + layout.button + 10 * s;
    layout.buttons_y = layout.line_y + 28 * s;
    layout.status_y = layout.buttons_y + 58 * s;
    layout.separator_x = layout.x + layout.column + 17 * s;
    layout.news = Rect{layout.x + layout.column + 34 * s, layout.y, right, bottom};
    return layout;
}

bool needs_update(const HomeFacts& facts) {
    return facts.update_available || !facts.state_problem.empty();
}

// A failed check is never stale, and neither is one exactly kStaleCheckSeconds old, because the
// comparison is strict.
bool stale_check(const HomeFacts& facts) {
    return facts.check_done && facts.check_error.empty() &&
           facts.time - facts.last_check_time > kStaleCheckSeconds;
}

// While a task runs the request stays Nothing with no target, so a second press cannot start
// another task. Otherwise the target is set for both outcomes, so a StartTask request also carries
// what to launch.
PlayRequest play_request(const HomeFacts& facts, LaunchTarget target) {
    PlayRequest request;
    if (facts.task_running) return request;
    request.target = target;
    if (needs_update(facts) || stale_check(facts)) {
        request.kind = PlayRequest::Kind::StartTask;
        // A state problem picks Repair even when an update is waiting too. A merely stale check
        // picks Update, although no update is known yet.
        request.task = facts.state_problem.empty() ? TaskKind::Update : TaskKind::Repair;
    } else {
        request.kind = PlayRequest::Kind::Launch;
    }
    return request;
}

namespace {

std::string under_button_line(const HomeFacts& facts) {
    if (facts.updating) {
        return facts.last_task == TaskKind::Repair ? "Verifying every file..."
                                                   : "Installing the latest release...";
    }
    // Tested after `updating`, since an update can still count as waiting while its task runs.
    // Version and size are left out when unknown: a critical "1.2" without a size gives "Critical
    // update 1.2  -  then the game starts".
    if (needs_update(facts)) {
        std::string line = facts.critical ? "Critical update" : "Update";
        if (!facts.available_version.empty()) line += " " + facts.available_version;
        if (facts.download_bytes > 0) line += "  -  " + format_bytes(facts.download_bytes);
        return line + "  -  then the game starts";
    }
    if (facts.has_client) return "Emberwake " + facts.client_version + " is ready";
    return "";
}

// The first matching case wins, so a repair need hides a failed check, and a failed check hides a
// known update. With no match the view keeps its empty status and muted dot.
void choose_status(const HomeFacts& facts, HomeView& view) {
    if (facts.checking) {
        view.status = "Checking for updates...";
        view.dot = StatusDot::Amber;
        view.dot_pulses = true;
    } else if (!facts.state_problem.empty()) {
        view.status = "Needs repair: " + facts.state_problem;
        view.dot = StatusDot::Ember;
    } else if (!facts.check_error.empty()) {
        view.status = "Offline: " + facts.check_error;
        view.dot = StatusDot::Ember;
    } else if (facts.update_available) {
        view.status = facts.critical ? "A critical update is waiting" : "An update is available";
        view.dot = StatusDot::Ember;
    } else if (facts.check_done) {
        view.status = "Up to date";
        view.dot = StatusDot::Green;
    }
    // A message of the last action (a finished update, a cancel) replaces the text, not the dot.
    if (!facts.status_message.empty() && !facts.checking) view.status = facts.status_message;
}

}  // namespace

HomeView home_view(const HomeFacts& facts) {
    HomeView view;
    // `updating` comes first because needs_update may still be true during the task. The label
    // reads UPDATE for a state problem as well, where play_request starts a repair.
    view.play_label = facts.updating ? "UPDATING" : needs_update(facts) ? "UPDATE" : "PLAY";
    view.buttons_enabled = !facts.task_running;
    view.line = under_button_line(facts);
    view.line_highlight = needs_update(facts) && !facts.updating;
    if (facts.update_available) {
        view.second_id = "update";
        view.second_label = "Update now";
        view.second_task = TaskKind::Update;
    } else {
        view.second_id = "check";
        view.second_label = facts.checking ? "Checking..." : "Check for updates";
        view.second_task = TaskKind::Check;
    }
    choose_status(facts, view);
    view.show_verify = !facts.checking;
    return view;
}

// --- Error screen -------------------------------------------------------------------------------

std::vector<ErrorButton> error_buttons(const ErrorFacts& facts) {
    using Action = ErrorButton::Action;
    std::vector<ErrorButton> buttons;
    if (facts.installed) {
        buttons.push_back({"back", "Back", 120, ButtonStyle::Primary, Action::Home});
        // Only the command line options decide what follows a repair. A launch_target set without
        // them leaves None, so the repair starts nothing afterwards.
        const LaunchTarget after_repair = facts.play_option     ? LaunchTarget::Game
                                          : facts.devkit_option ? LaunchTarget::Devkit
                                                                : LaunchTarget::None;
        buttons.push_back({"verify", "Verify integrity", 180, ButtonStyle::Secondary,
                           Action::Repair, after_repair});
        // Here launch_target counts too, so a failed start from the launcher also offers to play
        // anyway. A critical update withholds the button.
        const bool wanted_to_play =
            facts.play_option || facts.devkit_option || facts.launch_target != LaunchTarget::None;
        if (wanted_to_play && !facts.critical) {
            const bool devkit = facts.devkit_option || facts.launch_target == LaunchTarget::Devkit;
            buttons.push_back({"anyway", "Play anyway", 160, ButtonStyle::Secondary,
                               Action::PlayAnyway,
                               devkit ? LaunchTarget::Devkit : LaunchTarget::Game});
        }
    } else {
        buttons.push_back({"retry", "Back", 120, ButtonStyle::Primary, Action::Shortcuts});
    }
    buttons.push_back({"close", "Close", 120, ButtonStyle::Secondary, Action::Close});
    return buttons;
}

// --- Install location ---------------------------------------------------------------------------

LocationView location_view(const LocationFacts& facts) {
    LocationView view;
    // The early return leaves next_enabled false, so an unusable folder blocks Next and shows
    // neither the install hint nor the free space.
    if (!facts.message.empty()) {
        view.note = facts.message;
        view.note_is_error = true;
        return view;
    }
    view.note = facts.installed_here
                    ? "An existing installation was found here; it will be repaired and updated."
                    : "The download is about 200 MB.";
    if (facts.free_bytes) view.note += "  Free space: " + format_bytes(*facts.free_bytes) + ".";
    view.next_enabled = true;
    return view;
}

// The walk is by name only and asks `exists` about each step. It ends at a root, which is its own
// parent, or at the first part of a relative path. If nothing exists, "a/b" comes back as "a", so
// the result is not proof that a folder exists.
fs::path nearest_existing(const fs::path& path,
                          const std::function<bool(const fs::path&)>& exists) {
    fs::path current = path;
    while (!current.empty() && !exists(current)) {
        const fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) break;
        current = parent;
    }
    return current;
}

fs::path decide_chosen_folder(const fs::path& chosen, ChosenFolderKind kind) {
    if (kind == ChosenFolderKind::FolderWithoutInstall) return chosen / "Emberwake";
    return chosen;
}

void copy_to_buffer(std::string_view text, char* buffer, std::size_t size) {
    // Without this test, size - 1 would wrap round to a huge limit.
    if (size == 0) return;
    // One byte is reserved for the zero, which string_view::copy does not write. With size 4 and
    // the bytes 'a', 'b', C3, A9 the limit is 3; A9 is a continuation byte, so the length drops to
    // 2 and the buffer holds "ab".
    const std::size_t length = whole_prefix(text, size - 1);
    text.copy(buffer, length);
    buffer[length] = '\0';
}

const char* browse_label(bool browsing) { return browsing ? "..." : "Browse..."; }

// --- Settings, uninstall, farewell, finished ----------------------------------------------------

std::string middle_cut(std::string_view text, float width, const TextMeasure& measure) {
    if (measure(text) <= width) return std::string(text);
    const std::size_t split = whole_prefix(text, text.size() / 2);
    std::string first(text.substr(0, split));
    std::string second(text.substr(split));
    auto joined = [&] { return first + "..." + second; };
    // Each pass takes one character from both sides of the gap and measures again. The loop also
    // stops once either half has 4 bytes or fewer, so the result can still be too wide:
    // "abcdefghij" is never cut further than "abcd...ghij".
    while (measure(joined()) > width && first.size() > 4 && second.size() > 4) {
        // Drop the last character of the first half and the first of the second.
        std::size_t end = first.size() - 1;
        while (end > 0 && is_continuation(first[end])) --end;
        // `end` has been moved back to the first byte of the last character, so the erase removes
        // all its bytes.
        first.erase(end);
        std::size_t begin = 1;
        while (begin < second.size() && is_continuation(second[begin])) ++begin;
        second.erase(0, begin);
    }
    return joined();
}

std::string finished_text(std::string_view root) {
    return "Emberwake was installed in " + std::string(root) + ".";
}

std::string uninstall_text(std::string_view root) {
    return "This removes the game, the devkit and the launcher from " + std::string(root) +
           ", together with their shortcuts. Files you created are kept unless you tick them "
           "below.";
}

std::string kept_text(const std::vector<std::string>& kept) {
    if (kept.empty()) return "";
    std::string text = "Kept:";
    for (const std::string& path : kept) text += "\n  " + path;
    return text;
}

bool modal_cancel_quits(bool play_option, bool devkit_option) {
    return play_option || devkit_option;
}

// --- News ---------------------------------------------------------------------------------------

std::string website_for(std::string_view depot, std::string_view project_host) {
    const std::string site = news_site_base(depot);
    if (!site.empty()) return site;
    return "https://" + std::string(project_host);
}

std::string website_host(std::string_view website) {
    std::string_view rest = website;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        return std::string(
            rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

int news_card_count(float panel_width, float scale) { return panel_width >= 570 * scale ? 3 : 2; }

NewsCardGeometry news_card_geometry(float x0, float yc, float x1, float y1, float scale, int n,
                                    int v) {
    const float s = scale;
    const float gap = 16 * s;
    // Needs n of at least 1. Three cards across 620 at scale 1 lose two gaps of 16, leaving 196
    // each, so card 1 starts 212 from x0.
    const float cw = (x1 - x0 - static_cast<float>(n - 1) * gap) / static_cast<float>(n);
    const float ch = y1 - yc;
    NewsCardGeometry card;
    card.card.left = x0 + static_cast<float>(v) * (cw + gap);
    card.card.top = yc;
    card.card.right = card.card.left + cw;
    card.card.bottom = yc + ch;
    // The picture is 16:9 unless that exceeds 56 % of the card's height, and never negative in a
    // very low panel. A card 196 x 300 gets 110.25, which leaves 152.75 for the body, enough for
    // two title lines.
    card.picture_height = std::max(0.0f, std::min(0.56f * ch, cw * 9 / 16));
    const float picture_bottom = card.card.top + 1 + card.picture_height;
    card.title_lines = card.card.bottom - picture_bottom - 26 * s - 10 * s > 100 * s ? 2 : 1;
    return card;
}

int summary_line_count(float card_bottom, float title_bottom, float scale) {
    const float room = (card_bottom - title_bottom - 8 * scale) / (17 * scale);
    if (!(room > 0)) return 0;  // also for NaN
    // Capping before the cast matters, since converting a huge or infinite float to int is
    // undefined. At scale 1, 40 pixels below the title give 32 / 17 = 1.88, so one line.
    return static_cast<int>(std::min(room, 3.0f));
}

std::string single_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass the `<
        // 0x20` test without this cast, destroying the text.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return line;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // The plain range test does not depend on the locale and leaves the bytes of multi-byte
        // characters alone.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

}  // namespace emw::app
