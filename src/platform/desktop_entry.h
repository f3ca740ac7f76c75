// Freedesktop desktop entry files (".desktop"), the shortcuts of the Linux desktops: writing one
// launcher entry and reading back what it starts. Pure text functions; no disk.
//
// Two escape layers apply to Exec, in this order when reading: the general string escapes of
// every value (\s, \n, \t, \r and a doubled backslash), then the quoting of the command line
// (double quotes with \", \`, \$ and a doubled backslash inside, and %% for a literal percent
// sign). Writing applies them in reverse.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emw {

// What one launcher entry holds. Texts are UTF-8; no escaping applied yet.
struct DesktopEntry {
    std::string name;
    std::string comment;
    std::vector<std::string> exec;  // program path, then its arguments
    std::string path;               // working folder
    std::string icon;
    int icon_index = 0;
};

// The general escapes of a string value: backslash, line feed, tab and carriage return, and
// leading and trailing spaces as \s (readers drop them otherwise), so that any text stays one
// line and keeps its spaces.
std::string desktop_escape_value(std::string_view text);
// Undoes desktop_escape_value; an unknown escape is kept as it stands.
std::string desktop_unescape_value(std::string_view text);

// One command-line argument: quoted when empty or when it holds a reserved character, with
// '"', '`', '$' and '\' escaped inside the quotes; '%' doubled. Before the string escapes.
std::string desktop_quote_argument(std::string_view text);

// The Exec value (string escapes applied) that runs exec[0] with the other elements as arguments.
std::string desktop_exec_value(const std::vector<std::string>& exec);

// Splits an Exec value (as it stands in the file) back into program and arguments. Quoted and
// unquoted arguments are accepted; "%%" becomes "%", other field codes are kept as written.
std::vector<std::string> parse_desktop_exec(std::string_view value);

// The whole file: a [Desktop Entry] group of an application.
std::string desktop_entry_text(const DesktopEntry& entry);

// The value of key in the [Desktop Entry] group, still escaped; nothing when the file has no
// such group or key. Spaces around '=' are ignored; comments and other groups are skipped.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

}  // namespace emw
