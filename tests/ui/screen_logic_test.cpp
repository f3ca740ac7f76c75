// The screens' decisions as plain functions: the big button's label and the line under it, the
// status line, what a play request starts, the error screen's buttons, the location screen's
// note, the folder dialog's answer, the middle cut of the settings path, the website of a depot
// and the news cards' geometry.
#include "ui/screen_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ui/location_facts.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;

// The starting point the cases modify: client 1.0.0 is installed and the last check finished at 90
// with the clock at 100, so it is ten seconds old. A case whose change does nothing therefore
// expects the plain up-to-date result.
HomeFacts up_to_date() {
    HomeFacts facts;
    facts.check_done = true;
    facts.has_client = true;
    facts.client_version = "1.0.0";
    facts.time = 100;
    facts.last_check_time = 90;
    return facts;
}

// One row of the table: change edits a fresh up_to_date(), and the other fields are the exact
// texts and dot expected from it. Results that follow directly from a single fact, such as
// second_id or buttons_enabled, are not listed here but worked out in the loop.
struct HomeCase {
    const char* name;
    std::function<void(HomeFacts&)> change;
    const char* label;
    const char* line;
    bool highlight;
    const char* second_label;
    const char* status;
    StatusDot dot;
};

// Covers the view one fact at a time and then the cases where facts compete: a state problem wins
// over a check error, a running check wins over a status message, and a status message replaces
// the text but leaves the dot's colour alone.
TEST(HomeView, LabelLineButtonsAndStatusFollowTheCheck) {
    const HomeCase cases[] = {
        {"up to date", [](HomeFacts&) {}, "PLAY", "Emberwake 1.0.0 is ready", false,
         "Check for updates", "Up to date", StatusDot::Green},
        {"checking",
         [](HomeFacts& f) {
             // The check is unfinished, yet the big button and its line stay as they were, because
             // the installed client can still be named. Only the second button and the status show
             // the check.
             f.checking = true;
             f.task_running = true;
             f.check_done = false;
         },
         "PLAY", "Emberwake 1.0.0 is ready", false, "Checking...", "Checking for updates...",
         StatusDot::Amber},
        {"update waiting",
         [](HomeFacts& f) {
             f.update_available = true;
             f.available_version = "1.1.0";
             // 12900000 / (1024 * 1024) is 12.30, so the line reads 12.3 MB: sizes are counted in
             // units of 1024 although they are labelled MB.
             f.download_bytes = 12900000;
         },
         "UPDATE", "Update 1.1.0  -  12.3 MB  -  then the game starts", true, "Update now",
         "An update is available", StatusDot::Ember},
        {"critical, nothing known about it",
         [](HomeFacts& f) {
             // With neither a version nor a size set, both parts and their separators must vanish
             // from the line instead of showing as blanks or zeros.
             f.update_available = true;
             f.critical = true;
         },
         "UPDATE", "Critical update  -  then the game starts", true, "Update now",
         "A critical update is waiting", StatusDot::Ember},
        {"state problem beats offline",
         [](HomeFacts& f) {
             // update_available stays false here, so the big button says UPDATE while the second
             // one still offers a check: the two labels do not depend on the same facts.
             f.state_problem = "The install state file is damaged.";
             f.check_error = "no network";
         },
         "UPDATE", "Update  -  then the game starts", true, "Check for updates",
         "Needs repair: The install state file is damaged.", StatusDot::Ember},
        {"offline", [](HomeFacts& f) { f.check_error = "Cannot reach the update server."; }, "PLAY",
         "Emberwake 1.0.0 is ready", false, "Check for updates",
         "Offline: Cannot reach the update server.", StatusDot::Ember},
        {"a message replaces the text, not the dot",
         [](HomeFacts& f) {
             f.status_message = "Updated to the latest version (12 files verified).";
         },
         "PLAY", "Emberwake 1.0.0 is ready", false, "Check for updates",
         "Updated to the latest version (12 files verified).", StatusDot::Green},
        {"no message while checking",
         [](HomeFacts& f) {
             f.checking = true;
             f.status_message = "Cancelled.";
         },
         "PLAY", "Emberwake 1.0.0 is ready", false, "Checking...", "Checking for updates...",
         StatusDot::Amber},
        {"updating by repair",
         [](HomeFacts& f) {
             // last_task selects the line under the button, so a repair reads "Verifying every
             // file...". The waiting update still decides the second button and the status.
             f.updating = true;
             f.task_running = true;
             f.last_task = TaskKind::Repair;
             f.update_available = true;
         },
         "UPDATING", "Verifying every file...", false, "Update now", "An update is available",
         StatusDot::Ember},
        {"updating",
         [](HomeFacts& f) {
             f.updating = true;
             f.task_running = true;
         },
         "UPDATING", "Installing the latest release...", false, "Check for updates", "Up to date",
         StatusDot::Green},
        {"no client and no check yet",
         [](HomeFacts& f) {
             // With no client there is no version to name, and with no check there is no result to
             // report, so both texts are empty and the dot is muted. The button still says PLAY.
             f.has_client = false;
             f.check_done = false;
         },
         "PLAY", "", false, "Check for updates", "", StatusDot::Muted},
    };
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that one case's changes cannot leak into the next.
        HomeFacts facts = up_to_date();
        c.change(facts);
        const HomeView view = home_view(facts);
        EXPECT_EQ(view.play_label, c.label);
        EXPECT_EQ(view.line, c.line);
        EXPECT_EQ(view.line_highlight, c.highlight);
        EXPECT_EQ(view.second_label, c.second_label);
        // The second button's id and task follow update_available alone. In the state problem row
        // they stay "check" and Check, although the big button says UPDATE.
        EXPECT_EQ(view.second_id, facts.update_available ? "update" : "check");
        EXPECT_EQ(view.second_task, facts.update_available ? TaskKind::Update : TaskKind::Check);
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.dot, c.dot);
        // The pulse and the verify link follow checking, while the buttons follow task_running.
        // The "no message while checking" row sets only checking, so it expects a pulsing dot
        // together with enabled buttons, which would catch a mix-up of the two flags.
        EXPECT_EQ(view.dot_pulses, facts.checking);
        EXPECT_EQ(view.show_verify, !facts.checking);
        EXPECT_EQ(view.buttons_enabled, !facts.task_running);
    }
}

// Checks which of three answers a press gets: do nothing, launch at once, or run a task first. A
// state problem asks for Repair, whereas a waiting update or an old check asks for Update.
TEST(PlayRequest, UpdatesFirstOnlyWhenNeededOrStaleAndNeverWhileBusy) {
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        LaunchTarget target;
        PlayRequest::Kind kind;
        TaskKind task;
    };
    using Kind = PlayRequest::Kind;
    // The last check is at 90, so the ten-minute limit falls at 690. A clock of 690.5 is too old
    // and starts an update, while exactly 690 still launches: the limit itself counts as fresh.
    const Case cases[] = {
        {"fresh check", [](HomeFacts&) {}, LaunchTarget::Game, Kind::Launch, TaskKind::None},
        {"busy", [](HomeFacts& f) { f.task_running = true; }, LaunchTarget::Game, Kind::Nothing,
         TaskKind::None},
        {"update waiting", [](HomeFacts& f) { f.update_available = true; }, LaunchTarget::Devkit,
         Kind::StartTask, TaskKind::Update},
        {"state problem", [](HomeFacts& f) { f.state_problem = "damaged"; }, LaunchTarget::Game,
         Kind::StartTask, TaskKind::Repair},
        {"check older than ten minutes", [](HomeFacts& f) { f.time = f.last_check_time + 600.5f; },
         LaunchTarget::Game, Kind::StartTask, TaskKind::Update},
        {"check exactly ten minutes old", [](HomeFacts& f) { f.time = f.last_check_time + 600; },
         LaunchTarget::Game, Kind::Launch, TaskKind::None},
        {"offline, however old",
         [](HomeFacts& f) {
             // The check is 99910 seconds old, far past the limit, but a failed check turns the
             // age rule off; otherwise a player without a network could not start the installed
             // game.
             f.check_error = "offline";
             f.time = 100000;
         },
         LaunchTarget::Game, Kind::Launch, TaskKind::None},
        {"never checked",
         [](HomeFacts& f) {
             // The age rule needs a finished check. Without one, last_check_time says nothing, and
             // the large gap to the clock must not start an update.
             f.check_done = false;
             f.time = 100000;
         },
         LaunchTarget::Devkit, Kind::Launch, TaskKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts facts = up_to_date();
        c.change(facts);
        const PlayRequest request = play_request(facts, c.target);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.task, c.task);
        // For Nothing the target carries no expectation, so it is not compared.
        if (c.kind != Kind::Nothing) {
            EXPECT_EQ(request.target, c.target);
        }
    }
}

// Checks the set of buttons, their order and what each one does. The order matters because the
// first is drawn as the primary button and the last has to be "Close".
TEST(ErrorButtons, OfferWhatTheSituationAllows) {
    using Action = ErrorButton::Action;
    // target is compared only for Repair and PlayAnyway, the two actions that can lead to a
    // launch; the None in the other rows is not checked.
    struct Expected {
        const char* id;
        Action action;
        LaunchTarget target;
    };
    struct Case {
        const char* name;
        ErrorFacts facts;
        std::vector<Expected> buttons;
    };
    // Gives the facts of an existing install; the "not installed" case uses a default ErrorFacts
    // instead.
    auto installed = [](bool play, bool devkit, LaunchTarget target, bool critical) {
        ErrorFacts facts;
        facts.installed = true;
        facts.play_option = play;
        facts.devkit_option = devkit;
        facts.launch_target = target;
        facts.critical = critical;
        return facts;
    };
    // An option from the command line sets the target of both "verify" and "anyway", and it wins
    // over launch_target: --devkit with a Game target still expects Devkit. A target chosen in the
    // launcher reaches only "anyway", so "verify" then launches nothing. A critical update removes
    // "anyway" and leaves the rest.
    const Case cases[] = {
        {"not installed",
         ErrorFacts{},
         {{"retry", Action::Shortcuts, LaunchTarget::None},
          {"close", Action::Close, LaunchTarget::None}}},
        {"installed",
         installed(false, false, LaunchTarget::None, false),
         {{"back", Action::Home, LaunchTarget::None},
          {"verify", Action::Repair, LaunchTarget::None},
          {"close", Action::Close, LaunchTarget::None}}},
        {"opened with --play",
         installed(true, false, LaunchTarget::None, false),
         {{"back", Action::Home, LaunchTarget::None},
          {"verify", Action::Repair, LaunchTarget::Game},
          {"anyway", Action::PlayAnyway, LaunchTarget::Game},
          {"close", Action::Close, LaunchTarget::None}}},
        {"opened with --devkit",
         installed(false, true, LaunchTarget::Game, false),
         {{"back", Action::Home, LaunchTarget::None},
          {"verify", Action::Repair, LaunchTarget::Devkit},
          {"anyway", Action::PlayAnyway, LaunchTarget::Devkit},
          {"close", Action::Close, LaunchTarget::None}}},
        {"Devkit pressed in the launcher",
         installed(false, false, LaunchTarget::Devkit, false),
         {{"back", Action::Home, LaunchTarget::None},
          {"verify", Action::Repair, LaunchTarget::None},
          {"anyway", Action::PlayAnyway, LaunchTarget::Devkit},
          {"close", Action::Close, LaunchTarget::None}}},
        {"critical update waiting",
         installed(true, false, LaunchTarget::Game, true),
         {{"back", Action::Home, LaunchTarget::None},
          {"verify", Action::Repair, LaunchTarget::Game},
          {"close", Action::Close, LaunchTarget::None}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ErrorButton> buttons = error_buttons(c.facts);
        // The loop indexes both lists with the same i, so a difference in length has to end the
        // test here.
        ASSERT_EQ(buttons.size(), c.buttons.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].id, c.buttons[i].id);
            EXPECT_EQ(buttons[i].action, c.buttons[i].action);
            if (c.buttons[i].action == Action::Repair ||
                c.buttons[i].action == Action::PlayAnyway) {
                EXPECT_EQ(buttons[i].target, c.buttons[i].target);
            }
        }
        // The rightmost button is the primary one; "Close" is always last.
        EXPECT_EQ(buttons.front().style, ButtonStyle::Primary);
        // Holds for the "not installed" case too: its first button has the id "retry" and the
        // action Shortcuts, but is also labelled "Back".
        EXPECT_EQ(buttons.front().label, "Back");
        EXPECT_EQ(buttons.back().label, "Close");
    }
}

TEST(LocationView, NoteAndNextFollowTheFolderFacts) {
    struct Case {
        const char* name;
        LocationFacts facts;
        const char* note;
        bool error;
    };
    // The refused case has 5000 free bytes, yet its note must contain the message alone. In the
    // others, 3 << 30 bytes gives 3.0 GB and 1536 / 1024 gives 1.5 KB. An unknown amount drops the
    // whole free space sentence instead of showing zero.
    const Case cases[] = {
        {"refused",
         {"That path is a file, not a folder.", false, 5000},
         "That path is a file, not a folder.",
         true},
        {"new folder",
         {"", false, std::uint64_t{3} << 30},
         "The download is about 200 MB.  Free space: 3.0 GB.",
         false},
        {"existing install",
         {"", true, 1536},
         "An existing installation was found here; it will be repaired and updated.  Free "
         "space: 1.5 KB.",
         false},
        {"free space unknown", {"", false, std::nullopt}, "The download is about 200 MB.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocationView view = location_view(c.facts);
        EXPECT_EQ(view.note, c.note);
        EXPECT_EQ(view.note_is_error, c.error);
        EXPECT_EQ(view.next_enabled, !c.error);
    }
}

// typed and read_at record what was last read and when. With a reading at 10, the same text at
// 10.5 is still good, but at 11 it is stale: a full second already counts as too old, unlike the
// ten-minute limit of play_request, which includes its end.
TEST(LocationProbe, ReadsAgainWhenTheTextChangesOrASecondHasPassed) {
    LocationProbe probe;
    EXPECT_TRUE(probe.stale("/a", 0));  // never read
    probe.typed = "/a";
    probe.read_at = 10;
    EXPECT_FALSE(probe.stale("/a", 10.5f));
    EXPECT_TRUE(probe.stale("/a/b", 10.5f));
    EXPECT_TRUE(probe.stale("/a", 11));
    EXPECT_TRUE(probe.stale("/a", 9));  // the clock went back (a new window)
}

TEST(NearestExisting, ClimbsToTheFirstPartThatExists) {
    // The lookup runs against this set, not the disk, so the result does not depend on the
    // machine. "/opt/x" finds neither itself nor "/opt" in it and climbs on to "/".
    const std::set<fs::path> existing = {"/", "/home", "/home/me"};
    auto exists = [&](const fs::path& p) { return existing.count(p) > 0; };
    EXPECT_EQ(nearest_existing("/home/me/Games/Emberwake", exists), fs::path("/home/me"));
    EXPECT_EQ(nearest_existing("/home/me", exists), fs::path("/home/me"));
    EXPECT_EQ(nearest_existing("/opt/x", exists), fs::path("/"));
    // Nothing of a relative path exists: it climbs to its first part and stops there.
    EXPECT_EQ(nearest_existing("Games/Emberwake", exists), fs::path("Games"));
    // An empty path has no parent to climb to and comes back empty.
    EXPECT_EQ(nearest_existing("", exists), fs::path());
}

TEST(CopyToBuffer, CutsLongTextsBetweenCharacters) {
    char buffer[8];
    copy_to_buffer("/a/b", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/a/b");
    // Eight bytes hold seven characters and the terminator, so the first 7 of these 11 bytes
    // remain.
    copy_to_buffer("/abcdefghij", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/abcdef");
    // "/abcde" + "é" (2 bytes) is 8 bytes: the é does not fit in 7 and is left out whole.
    copy_to_buffer("/abcde\xC3\xA9", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/abcde");
}

TEST(MiddleCut, KeepsBothEndsAndWholeCharacters) {
    // One unit of width per byte.
    const TextMeasure bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
    // These 14 bytes fit into 20, so the text must come back without dots.
    EXPECT_EQ(middle_cut("/home/me/Games", 20, bytes), "/home/me/Games");
    const std::string long_path = "/home/me/a-very-long-folder-name/another-one/Emberwake";
    const std::string cut = middle_cut(long_path, 30, bytes);
    EXPECT_LE(cut.size(), 30u);
    // Together with the upper limit this leaves 28 to 30 bytes. Three of them are dots, so at
    // least 25 bytes of the path survive, enough at either end for the 6 and 9 bytes compared
    // next.
    EXPECT_GE(cut.size(), 28u);  // it stops as soon as it fits
    EXPECT_EQ(cut.substr(0, 6), "/home/");
    EXPECT_EQ(cut.substr(cut.size() - 9), "Emberwake");
    EXPECT_NE(cut.find("..."), std::string::npos);
    // Halves never fall to 4 bytes: a width too small leaves it wider than asked.
    const std::string tiny = middle_cut(long_path, 5, bytes);
    EXPECT_EQ(tiny.size(), 4u + 3u + 4u);
    // Multi-byte characters (é is two bytes) are never split.
    const std::string accented = "/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/x";
    // The text has 1 + 7 * 2 + 2 = 17 bytes, more than 12, so a cut has to fall somewhere among
    // the two-byte characters.
    const std::string accented_cut = middle_cut(accented, 12, bytes);
    for (std::size_t i = 0; i < accented_cut.size(); ++i) {
        // 0xA9 is the second byte of é, so one without 0xC3 before it would be the rear half of a
        // split character. The assertion on i keeps i - 1 from wrapping around when such a byte
        // comes first.
        if (static_cast<unsigned char>(accented_cut[i]) == 0xA9) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(static_cast<unsigned char>(accented_cut[i - 1]), 0xC3) << accented_cut;
        }
    }
}

TEST(Website, ComesFromAWebDepotOrTheProject) {
    EXPECT_EQ(website_for("https://cdn.example:8443/depot/", "emberwake.example"),
              "https://cdn.example:8443");
    EXPECT_EQ(website_for("/srv/depot", "emberwake.example"), "https://emberwake.example");
    EXPECT_EQ(website_for("file:///srv/depot", "emberwake.example"), "https://emberwake.example");
    EXPECT_EQ(website_host("https://cdn.example:8443"), "cdn.example");
    EXPECT_EQ(website_host("https://emberwake.example"), "emberwake.example");
    // The brackets stay, and the colons inside them must not be taken for the start of a port.
    EXPECT_EQ(website_host("http://[::1]:8080/x"), "[::1]");
    EXPECT_EQ(website_host("https://user@host.example/"), "host.example");
}

TEST(NewsCards, ThreeCardsFromTheMinimumWindowWidthTwoBelowAbout1048) {
    struct Case {
        float window_width;
        float scale;
        int cards;
    };
    // What counts is the width divided by the scale: 1650 / 1.5 is 1100 and gives three cards,
    // 1560 / 1.5 is 1040 and gives two. The pair 1048 and 1047 pins the limit itself.
    const Case cases[] = {{1100, 1, 3}, {1200, 1, 3},    {1048, 1, 3},   {1047, 1, 2},
                          {900, 1, 2},  {1650, 1.5f, 3}, {1560, 1.5f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_width);
        const float s = c.scale;
        // The content panel of a window of that width (32 s margins).
        const Rect content{32 * s, 300 * s, c.window_width - 32 * s, 688 * s};
        const HomeLayout layout = home_layout(content, s);
        EXPECT_EQ(news_card_count(layout.news.width(), s), c.cards);
    }
    const Rect content{32, 300, 1100 - 32, 688};
    EXPECT_NEAR(home_layout(content, 1).news.width(), 610, 1);
}

TEST(NewsCards, StayInsideThePanelWithoutOverlapping) {
    for (const float s : {1.0f, 1.5f, 2.0f}) {
        for (const int n : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "scale " << s << ", " << n << " cards");
            const float x0 = 400 * s, x1 = 1100 * s, yc = 430 * s, y1 = 680 * s;
            // Starts one gap to the left of the panel, so the first card passes the same 16 s gap
            // check as the others and must begin exactly at x0.
            float previous_right = x0 - 16 * s;
            for (int v = 0; v < n; ++v) {
                const NewsCardGeometry card = news_card_geometry(x0, yc, x1, y1, s, n, v);
                EXPECT_NEAR(card.card.left - previous_right, 16 * s, 0.01f);
                EXPECT_GE(card.card.left, x0 - 0.01f);
                EXPECT_LE(card.card.right, x1 + 0.01f);
                EXPECT_FLOAT_EQ(card.card.top, yc);
                EXPECT_FLOAT_EQ(card.card.bottom, y1);
                // Two limits hold at once. The card is 250 s tall, so 0.56 of it allows 140 s;
                // 9/16 of the width keeps the picture no taller than 16:9. For a card 200 s wide
                // the second limit gives 112.5 s and is the tighter one.
                EXPECT_LE(card.picture_height, 0.56f * card.card.height() + 0.01f);
                EXPECT_LE(card.picture_height, card.card.width() * 9 / 16 + 0.01f);
                previous_right = card.card.right;
            }
            // The last card ends at the panel's edge, so no room is left over. With three cards at
            // scale 1, the 700 units less two gaps of 16 leave 668 for the cards together.
            EXPECT_NEAR(previous_right, x1, 0.01f);
        }
    }
    // A squeezed panel gives empty cards and pictures, never negative ones.
    const NewsCardGeometry squeezed = news_card_geometry(0, 0, 20, 10, 1, 3, 2);
    // Two gaps of 16 already exceed the panel's width of 20, so the room for cards works out below
    // zero and has to be clamped.
    EXPECT_GE(squeezed.picture_height, 0);
}

TEST(NewsCards, TitleAndSummaryLinesFollowTheRoomBelowThePicture) {
    // A tall card: the body under the picture is more than 100 s, so titles get two lines.
    const NewsCardGeometry tall = news_card_geometry(0, 0, 600, 420, 1, 3, 0);
    EXPECT_EQ(tall.title_lines, 2);
    // The 720-pixel window's cards are short: one title line.
    const NewsCardGeometry short_card = news_card_geometry(460, 410, 1138, 660, 1, 3, 0);
    EXPECT_EQ(short_card.title_lines, 1);

    struct Case {
        float room;  // card bottom - title bottom, at scale 1
        int lines;
    };
    // The values sit on both sides of the limits: 24.9 gives no line and 25 gives one, 58 gives
    // two and 59 three. 500 still gives three, the most a card shows, and -40, a title ending
    // below the card, gives none instead of a negative count.
    for (const Case c : {Case{0, 0}, Case{24.9f, 0}, Case{25, 1}, Case{58, 2}, Case{59, 3},
                         Case{500, 3}, Case{-40, 0}}) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(summary_line_count(1000, 1000 - c.room, 1), c.lines);
        // The same room at scale 2 is twice as many pixels and must give the same count: 50 pixels
        // hold one line there.
        EXPECT_EQ(summary_line_count(2000, 2000 - 2 * c.room, 2), c.lines);
    }
}

TEST(ScreenTexts, KeptPathsAndUpperCaseDates) {
    // An empty list gives no text at all, not a lone "Kept:" heading.
    EXPECT_EQ(kept_text({}), "");
    EXPECT_EQ(kept_text({"/g/game/mods", "/g/game/data"}), "Kept:\n  /g/game/mods\n  /g/game/data");
    // Each control character becomes one space and runs are not merged: \r\n\t turns into three
    // spaces, and the bell plus the space after it into two. The bytes of é are not control
    // characters and pass through.
    EXPECT_EQ(single_line("Line\nbreaks\r\n\tand a bell\x07 stay \xC3\xA9"),
              "Line breaks   and a bell  stay \xC3\xA9");
    // Only a to z change. The bytes of é have to stay as they are, since changing one of them
    // alone would break the character.
    EXPECT_EQ(ascii_upper("Oct 20, 2026 \xC3\xA9t\xC3\xA9"), "OCT 20, 2026 \xC3\xA9T\xC3\xA9");
    // Either flag alone is enough to make cancelling quit; with neither set it does not.
    EXPECT_TRUE(modal_cancel_quits(true, false));
    EXPECT_TRUE(modal_cancel_quits(false, true));
    EXPECT_FALSE(modal_cancel_quits(false, false));
}

}  // namespace
}  // namespace emw::app
