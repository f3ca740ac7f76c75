#include "depot/file_util.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "depot/error.h"
#include "platform/files.h"

namespace emw {

namespace fs = std::filesystem;

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) { return utf8_to_path(text); }

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
    const std::string text = read_file_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string read_file_text(const fs::path& path) {
    // Shared, so that a program replacing this file meanwhile (another copy of this one writing
    // the state, an update swapping a game file) is never refused because of this read.
    SharedReadFile in(path);
    if (!in.is_open()) throw Error("Cannot open " + path_to_utf8(path));
    const std::int64_t size = in.size();
    if (size < 0) throw Error("Cannot read " + path_to_utf8(path));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t got = in.read(bytes.data() + done, bytes.size() - done);
        if (got <= 0) throw Error("Cannot read " + path_to_utf8(path));
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Cannot write " + path_to_utf8(path));
    if (!bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw Error("Cannot write " + path_to_utf8(path) + " (disk full?)");
    out.close();
    if (!out) throw Error("Cannot write " + path_to_utf8(path) + " (disk full?)");
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    write_file(temporary, bytes);
    move_replace(temporary, path);
}

void move_replace(const fs::path& from, const fs::path& to) {
    constexpr int kAttempts = 10;
    std::error_code ec;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        ec = move_file_replacing(from, to);
        if (!ec) return;
        if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
    throw Error("Cannot move " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " +
                ec.message());
}

std::string format_bytes(std::uint64_t count) {
    char text[64];
    if (count < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(count));
        return text;
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(count);
    int unit = -1;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec_a, ec_b;
    const bool a_exists = fs::exists(a, ec_a);
    const bool b_exists = fs::exists(b, ec_b);
    if (a_exists && b_exists) {
        std::error_code ec;
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return ascii_lower(path_to_utf8(a.lexically_normal())) ==
           ascii_lower(path_to_utf8(b.lexically_normal()));
}

}  // namespace emw
