/*
 * Builds the paths of an install's executables, starts the game, converts arguments to and from
 * command line text, and decodes UTF-8 into UTF-16. start_game checks that the chosen executable
 * exists before handing it to start_process. quote_argument and split_arguments are two halves of
 * one set of rules, so a change to how one treats quotes or backslashes needs its counterpart in
 * the other. to_utf16 stands apart from them and takes the limits for each sequence from classify.
 */
#include "platform/process.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "depot/file_util.h"

namespace emw {

namespace fs = std::filesystem;

fs::path game_executable(const fs::path& root) { return root / "game" / "EMW.exe"; }
fs::path devkit_executable(const fs::path& root) { return root / "game" / "EMWDEVKIT.exe"; }
fs::path updater_executable(const fs::path& root) { return root / "EMWUpdate.exe"; }

bool start_game(const fs::path& root, const std::vector<std::string>& game_args, bool devkit,
                std::string* error) {
    const fs::path exe = devkit ? devkit_executable(root) : game_executable(root);
    std::error_code ec;
    const fs::file_status status = fs::status(exe, ec);
    // A status that cannot be read is reported as missing too, and so is a link whose target is
    // gone, because fs::status follows links.
    if (ec || !fs::exists(status)) {
        if (error) *error = path_to_utf8(exe) + " is missing. Run Verify / Repair from the launcher.";
        return false;
    }
    return start_process(exe, game_args, exe.parent_path(), error);
}

namespace {

// One algorithm for both code unit types: every character that matters is ASCII.
template <typename Char>
std::basic_string<Char> quote(std::basic_string_view<Char> text) {
    // Empty text must be quoted or it would vanish from the command line. Backslashes alone need
    // no quotes: a\b stays as it is.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](Char c) {
        return c != Char(' ') && c != Char('\t') && c != Char('"');
    });
    if (plain) return std::basic_string<Char>(text);
    std::basic_string<Char> out;
    out.reserve(text.size() + 2);
    out.push_back(Char('"'));
    // Backslashes are held back, since how many to write depends on the character that follows the
    // run.
    std::size_t backslashes = 0;
    for (const Char c : text) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == Char('"')) {
            // One backslash before a quote becomes three: two stand for the backslash, the third
            // escapes the quote.
            out.append(2 * backslashes + 1, Char('\\'));
        } else {
            out.append(backslashes, Char('\\'));
        }
        out.push_back(c);
        backslashes = 0;
    }
    // The closing quote must not be escaped by backslashes that end the text.
    out.append(2 * backslashes, Char('\\'));
    out.push_back(Char('"'));
    return out;
}

}  // namespace

std::u16string quote_argument(std::u16string_view text) { return quote(text); }
std::string quote_argument(std::string_view utf8) { return quote(utf8); }

// Quotes only switch whether blanks separate, so a"b c"d is the single argument ab cd. An unclosed
// quote runs to the end of the text.
std::vector<std::string> split_arguments(std::string_view command_tail) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = command_tail.size();
    for (;;) {
        while (i < n && (command_tail[i] == ' ' || command_tail[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = command_tail[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < n && command_tail[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && command_tail[i] == '"') {
                    // Each pair before a quote yields one backslash. Three give a backslash and a
                    // literal quote; two give a backslash and leave the quote unread, so the next
                    // pass treats it as a delimiter.
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote stands for one literal quote.
                if (quoted && i + 1 < n && command_tail[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        // Pushed even when empty, which is how "" survives as an argument.
        args.push_back(std::move(arg));
    }
    return args;
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence that lead starts and the allowed range of its second byte, by the
// well-formed table of Unicode 3.9 (no overlong forms, no surrogates, nothing above U+10FFFF).
struct Lead {
    int length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// Length 0 marks a byte that cannot start a sequence. The narrowed ranges stop bad values early:
// ED A0 would begin the surrogate D800, and F4 90 would pass U+10FFFF.
Lead classify(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const Lead form = classify(lead);
        if (form.length == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence becomes one replacement character.
        std::uint32_t code = lead & (0xFF >> (form.length + 1));
        // Counts accepted bytes only. The byte that breaks a sequence is decoded afresh: E2 82 41
        // gives one U+FFFD and then A.
        std::size_t used = 1;
        bool complete = true;
        for (int k = 1; k < form.length; ++k) {
            if (i + used >= text.size()) {
                complete = false;
                break;
            }
            const auto byte = static_cast<std::uint8_t>(text[i + used]);
            const std::uint8_t low = k == 1 ? form.second_low : 0x80;
            const std::uint8_t high = k == 1 ? form.second_high : 0xBF;
            if (byte < low || byte > high) {
                complete = false;
                break;
            }
            // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            code = (code << 6) | (byte & 0x3F);
            ++used;
        }
        i += used;
        if (!complete) {
            out.push_back(kReplacement);
        } else if (code >= 0x10000) {
            // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
            // DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

}  // namespace emw
