/*
 * Turns the news API's JSON and the Atom feed into NewsPost records, mostly by plain substring
 * search; only the JSON goes through a real parser. parse_news_json reads members through the
 * detail helpers, then passes the cover's HTML to pick_cover_image and the chosen address to
 * resolve_cover. parse_news_atom cuts the feed into entries and lets atom_entry_post accept or
 * refuse each one. On both routes a slug must pass is_news_slug, and an address taken from the
 * input must pass is_clean_url, before a post carries it. The functions keep no state, so calls
 * need no order.
 */
#include "news/news_parse.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/json_read.h"

namespace emw {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxSlugLength = 120;
// The members read here lie four containers deep (root, posts, one post, cover), so 32 leaves
// ample room for new ones.
constexpr int kMaxNewsDepth = 32;
// The wanted width handed to pick_cover_image: of 160w, 480w and 640w it takes 480w.
constexpr int kCoverWidth = 320;

// Tests the very end of the address, so "a.JPG" passes and "a.jpg?w=3" does not.
bool has_image_extension(std::string_view address) {
    const std::string lower = ascii_lower(address);
    return lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".png");
}

// Every occurrence of from replaced by to, scanning left to right and going on after the
// inserted text.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    // Enough for the callers here, since each entity is longer than the single character replacing
    // it.
    out.reserve(text.size());
    std::size_t at = 0;
    // from must not be empty: an empty one would be found at the same place again and again, and
    // the loop would never end.
    while (true) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    // Copies the rest after the last hit; without a hit at is still 0 and this is the whole text.
    out.append(text.substr(at));
    return out;
}

// The value of name="..." in a tag's text, entity-decoded. Only double-quoted values count, and
// the name matches exactly; no match or no closing quote gives empty.
std::string tag_attribute(std::string_view tag, std::string_view name) {
    std::string needle(name);
    // The equals sign and quote belong to the needle, so a search for src does not stop at
    // srcset="...".
    needle += "=\"";
    const std::size_t found = tag.find(needle);
    if (found == std::string_view::npos) return {};
    const std::size_t start = found + needle.size();
    const std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return {};
    return decode_entities(tag.substr(start, end - start));
}

// The text of a tag starting at `at`: up to the next '>' or to the end.
std::string_view tag_text(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('>', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The text between <name ...> and </name>, entity-decoded; empty when any part is missing.
std::string element_text(std::string_view entry, std::string_view name) {
    // The opening tag is searched without its '>' so that attributes may follow the name, as in
    // <title type="html">.
    std::string open = "<";
    open += name;
    std::string close = "</";
    close += name;
    close += '>';
    const std::size_t start = entry.find(open);
    if (start == std::string_view::npos) return {};
    const std::size_t gt = entry.find('>', start + open.size());
    if (gt == std::string_view::npos) return {};
    const std::size_t end = entry.find(close, gt + 1);
    if (end == std::string_view::npos) return {};
    // For "<title>Hi</title>" gt is 6 and end is 9, which gives 9 - 6 - 1 = 2 characters from
    // position 7.
    return decode_entities(entry.substr(gt + 1, end - gt - 1));
}

// The leading decimal number of text; saturates instead of overflowing.
std::int64_t leading_number(std::string_view text) {
    // Clamping after each digit keeps the next step at or below 2^40 * 10 + 9, far inside 64 bits.
    // Widths beyond the cap count as equal.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (const char c : text) {
        // Stops at the unit: "640w" gives 640. Text without a leading digit gives 0, which
        // pick_from_srcset refuses.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > kCap) value = kCap;
    }
    return value;
}

// One srcset entry; a width of 0 means that no usable width was read.
struct Candidate {
    std::string address;
    std::int64_t width = 0;
};

// The srcset choice: the smallest width at least wanted, else the widest; ties keep the first.
std::optional<Candidate> pick_from_srcset(std::string_view srcset, int wanted_width) {
    std::optional<Candidate> at_least;
    std::optional<Candidate> widest;
    std::size_t start = 0;
    // start may equal the size once, after a trailing comma; that piece is empty and is skipped.
    // After the last piece start is size + 1, which ends the loop.
    while (start <= srcset.size()) {
        std::size_t comma = srcset.find(',', start);
        if (comma == std::string_view::npos) comma = srcset.size();
        const std::string candidate = trim_blanks(srcset.substr(start, comma - start));
        start = comma + 1;
        const std::size_t space = candidate.find(' ');
        if (space == std::string::npos) continue;
        Candidate current{
            candidate.substr(0, space),
            leading_number(trim_blanks(std::string_view(candidate).substr(space + 1)))};
        if (current.width <= 0 || !has_image_extension(current.address)) continue;
        // The strict comparisons here and below make the first of equal widths win. With 320
        // wanted, "a.jpg 160w, b.jpg 640w, c.jpg 480w" sets at_least to b, then c, and c is
        // returned; with only 160w and 240w at_least stays empty and the 240w entry is returned.
        if (current.width >= wanted_width && (!at_least || current.width < at_least->width)) {
            at_least = current;
        }
        if (!widest || current.width > widest->width) widest = current;
    }
    return at_least ? at_least : widest;
}

// Where a cover address from the API may be fetched from: an https:// address as it is, a path
// on the site appended to the site base; anything else (http://, relative, other schemes) is
// dropped.
std::string resolve_cover(const std::string& image, std::string_view site_base) {
    std::string resolved;
    // The comparison is case-sensitive. An address like "//host/a.jpg" falls to the next branch
    // and is appended to the site base, so it does not name another host.
    if (image.starts_with("https://")) {
        resolved = image;
    } else if (image.starts_with('/') && !site_base.empty()) {
        resolved = std::string(site_base) + image;
    }
    // An address that matched neither branch is still empty here; is_clean_url accepts it and the
    // result stays empty.
    return is_clean_url(resolved) ? resolved : std::string();
}

// One Atom entry as a post; nothing when it lacks a title or a usable link.
std::optional<NewsPost> atom_entry_post(std::string_view entry) {
    NewsPost post;
    post.title = trim_blanks(element_text(entry, "title"));
    post.summary = trim_blanks(element_text(entry, "summary"));
    post.publishedAt = trim_blanks(element_text(entry, "published"));
    if (post.publishedAt.empty()) post.publishedAt = trim_blanks(element_text(entry, "updated"));

    // The first <link> whose rel is absent or "alternate". The next link is searched after the
    // end of the current tag, so a run of unterminated tags is scanned once, not once per tag.
    std::string href;
    std::size_t at = entry.find("<link");
    while (at != std::string_view::npos) {
        const std::string_view tag = tag_text(entry, at);
        const std::string rel = tag_attribute(tag, "rel");
        // tag_attribute gives empty for a missing rel and for rel="" alike, so both count as
        // alternate.
        if (rel.empty() || rel == "alternate") {
            href = tag_attribute(tag, "href");
            // The search ends even when this link has no href; the entry is then refused below
            // instead of trying a later link.
            break;
        }
        // tag begins with "<link", so its size is at least five and the position moves forward on
        // each round.
        at = entry.find("<link", at + tag.size());
    }

    if (post.title.empty() || !href.starts_with("https://") || !is_clean_url(href)) {
        return std::nullopt;
    }
    post.slug = href.substr(href.rfind('/') + 1);
    if (!is_news_slug(post.slug)) return std::nullopt;
    post.url = href;
    return post;
}

// Empty text is refused too, so a true result means there is a number to read.
bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return !text.empty();
}

// Needs text that passed all_digits and is short enough for int; format_news_date passes at most
// four digits.
int to_number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

// The small alphabet has no '/', '.', '%' or '?', which lets parse_news_json append a slug to an
// address without escaping it.
bool is_news_slug(std::string_view text) {
    if (text.empty() || text.size() > kMaxSlugLength) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

bool is_clean_url(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    // Empty text passes, so callers that need an address must test for one themselves.
    return true;
}

std::string decode_entities(std::string_view text) {
    std::string out = replace_all(text, "&lt;", "<");
    out = replace_all(out, "&gt;", ">");
    out = replace_all(out, "&quot;", "\"");
    out = replace_all(out, "&#39;", "'");
    out = replace_all(out, "&apos;", "'");
    // Has to stay last: decoded earlier, the '&' it yields could join the following text into a
    // new entity and be decoded a second time.
    return replace_all(out, "&amp;", "&");
}

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

// Only the first <img> is looked at; when it names no usable picture the result is empty, even if
// later tags would have one.
std::string pick_cover_image(std::string_view html, int wanted_width) {
    const std::size_t img = html.find("<img");
    if (img == std::string_view::npos) return {};
    const std::string_view tag = tag_text(html, img);
    // A missing srcset arrives as empty text, yields no candidate and so falls through to src.
    if (auto chosen = pick_from_srcset(tag_attribute(tag, "srcset"), wanted_width)) {
        return chosen->address;
    }
    std::string src = tag_attribute(tag, "src");
    return has_image_extension(src) ? src : std::string();
}

namespace detail {

json parse_news_document(std::string_view text) {
    // Containers are refused as they open, so a deeply nested document is never built.
    return parse_json_bounded(text, kMaxNewsDepth, "", "news: the answer is nested too deeply");
}

// The throw leaves the whole parse: a post with a number as its title fails the entire answer,
// while a bad slug merely drops that post.
std::string news_member_string(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return {};
    if (!found->is_string()) throw Error(std::string("news: \"") + name + "\" has the wrong type");
    return found->get<std::string>();
}

}  // namespace detail

// site_base should come without a trailing slash, since "/news/" and site cover paths bring their
// own.
std::vector<NewsPost> parse_news_json(std::string_view body, std::string_view site_base,
                                      std::size_t count) {
    const json root = detail::parse_news_document(body);
    if (!root.is_object()) throw Error("news: no posts");
    const auto list = root.find("posts");
    if (list == root.end() || !list->is_array()) throw Error("news: no posts");

    std::vector<NewsPost> posts;
    for (const json& item : *list) {
        // Counts accepted posts, so skipped elements do not use up the limit. Elements after the
        // limit are not examined, not even for wrong types.
        if (posts.size() >= count) break;
        if (!item.is_object()) continue;
        NewsPost post;
        post.slug = detail::news_member_string(item, "slug");
        post.title = detail::news_member_string(item, "title");
        post.summary = detail::news_member_string(item, "summary");
        post.publishedAt = detail::news_member_string(item, "publishedAt");
        if (!is_news_slug(post.slug) || post.title.empty()) continue;
        post.url = std::string(site_base) + "/news/" + post.slug;

        const auto cover = item.find("cover");
        // A cover that is absent, null or no object simply leaves the post without a picture.
        if (cover != item.end() && cover->is_object()) {
            const std::string html = detail::news_member_string(*cover, "html");
            const std::string og = detail::news_member_string(*cover, "og");
            std::string image = pick_cover_image(html, kCoverWidth);
            // og gets no extension test, unlike the addresses from the HTML; resolve_cover still
            // applies.
            if (image.empty()) image = og;
            post.imageUrl = resolve_cover(image, site_base);
        }
        posts.push_back(std::move(post));
    }
    return posts;
}

std::vector<NewsPost> parse_news_atom(std::string_view body, std::size_t count) {
    // Left open so that <entry> may carry attributes. The slice given to atom_entry_post then
    // starts with the rest of that tag, which its searches pass over.
    constexpr std::string_view kOpen = "<entry";
    constexpr std::string_view kClose = "</entry>";
    std::vector<NewsPost> posts;
    std::size_t from = 0;
    while (posts.size() < count) {
        const std::size_t open = body.find(kOpen, from);
        if (open == std::string_view::npos) break;
        const std::size_t start = open + kOpen.size();
        const std::size_t close = body.find(kClose, start);
        // A feed cut off inside an entry still gives the complete entries before it.
        if (close == std::string_view::npos) break;
        // Moves past the entry whether or not it becomes a post, so no part of the feed is cut out
        // twice.
        from = close + kClose.size();
        if (auto post = atom_entry_post(body.substr(start, close - start))) {
            posts.push_back(std::move(*post));
        }
    }
    return posts;
}

std::string format_news_date(std::string_view text) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Ten characters are needed for the fixed positions below; whatever follows them, such as a
    // time, is ignored.
    if (text.size() <= 9 || text[4] != '-' || text[7] != '-') return std::string(text);
    const std::string_view year = text.substr(0, 4);
    const std::string_view month = text.substr(5, 2);
    const std::string_view day = text.substr(8, 2);
    // Must come before to_number, which does not check its input.
    if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return std::string(text);
    const int month_number = to_number(month);
    const int day_number = to_number(day);
    if (month_number < 1 || month_number > 12 || day_number < 1 || day_number > 31) {
        return std::string(text);
    }
    // Month 03 is index 2, "Mar"; going through int drops the leading zero of day 07.
    return std::string(kMonths[month_number - 1]) + ' ' + std::to_string(day_number) + ", " +
           std::to_string(to_number(year));
}

}  // namespace emw
