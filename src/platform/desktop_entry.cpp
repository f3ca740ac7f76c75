/*
 * Converts between a DesktopEntry and the text of a .desktop file. For writing, desktop_entry_text
 * escapes each text field, while the command goes through desktop_exec_value, which quotes every
 * argument before escaping the joined line. For reading, desktop_entry_value finds a raw value,
 * and the caller passes it to parse_desktop_exec for a command or to desktop_unescape_value for
 * other text. The two directions mirror each other, so a change to one escape layer needs its
 * counterpart changed as well.
 */
#include "platform/desktop_entry.h"

#include <cstdint>

namespace emw {

namespace {

// Characters that force quoting of an Exec argument, and control characters besides.
bool needs_quotes(std::string_view text) {
    // An empty argument has to appear as "" or it would vanish between the separating spaces.
    if (text.empty()) return true;
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
        switch (c) {
            case ' ': case '"': case '\'': case '\\': case '>': case '<': case '~': case '|':
            case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')':
            case '`': case '=':
                return true;
            default:
                break;
        }
    }
    return false;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The carriage return is dropped only at the end, which lets files with CRLF line ends be
    // read.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string desktop_escape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only the first of several leading spaces is escaped, as it shields the others: two
            // spaces and "a" become "\s a". At the end each space is escaped.
            case ' ':
                // Readers drop spaces after '=' and at the end of a line; escaped ones survive.
                out += i == 0 || text.find_first_not_of(' ', i) == std::string_view::npos ? "\\s"
                                                                                          : " ";
                break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string desktop_unescape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                out.push_back('\\');
                out.push_back(next);
                break;
        }
        // Skips the second character of the pair. A doubled backslash followed by n thus gives a
        // backslash and an n, not a line feed.
        ++i;
    }
    return out;
}

std::string desktop_quote_argument(std::string_view text) {
    const bool quoted = needs_quotes(text);
    std::string out;
    out.reserve(text.size() + 2);
    if (quoted) out.push_back('"');
    for (const char c : text) {
        // Since needs_quotes reports all four of these characters, they do not occur in an
        // unquoted argument.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        // Doubled with or without quotes, because a single percent sign starts a field code.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quoted) out.push_back('"');
    return out;
}

std::string desktop_exec_value(const std::vector<std::string>& exec) {
    std::string line;
    for (const std::string& arg : exec) {
        // An empty first argument has already become two quote characters, so the line is empty
        // only before the first argument.
        if (!line.empty()) line.push_back(' ');
        line += desktop_quote_argument(arg);
    }
    // Must follow the quoting: one backslash in an argument becomes two by quoting and four in the
    // file.
    return desktop_escape_value(line);
}

std::vector<std::string> parse_desktop_exec(std::string_view value) {
    // The string escapes have to go first, so that the loop sees the quoting as
    // desktop_quote_argument wrote it.
    const std::string line = desktop_unescape_value(value);
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            // Quotes only switch the mode and are not copied, so a"b c"d is the single argument
            // "ab cd" and "" gives an empty one. An unclosed quote runs to the end of the line.
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            // Outside quotes, or before another character, a backslash is an ordinary character.
            if (quoted && c == '\\' && i + 1 < n) {
                const char next = line[i + 1];
                if (next == '"' || next == '`' || next == '$' || next == '\\') {
                    arg.push_back(next);
                    i += 2;
                    continue;
                }
            }
            if (c == '%' && i + 1 < n && line[i + 1] == '%') {
                arg.push_back('%');
                i += 2;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + desktop_escape_value(entry.name) + "\n";
    text += "Comment=" + desktop_escape_value(entry.comment) + "\n";
    // Already escaped by desktop_exec_value; escaping it here again would double its backslashes.
    text += "Exec=" + desktop_exec_value(entry.exec) + "\n";
    text += "Path=" + desktop_escape_value(entry.path) + "\n";
    text += "Icon=" + desktop_escape_value(entry.icon) + "\n";
    // Windows takes one icon group of the program file by index; kept for the same meaning.
    text += "X-Emberwake-IconIndex=" + std::to_string(entry.icon_index) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Game;\n";
    return text;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
    bool in_entry_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a further line feed end is npos, and substr takes the whole last line.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry_group) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The whole key must match, so "Name[de]" is not taken for "Name". The first match wins.
        if (trim(line.substr(0, equals)) != key) continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        // "Icon=" gives an empty string, which differs from the nullopt of a missing key.
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace emw
