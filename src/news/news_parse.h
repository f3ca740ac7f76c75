// The news post records and the readers of the two formats the website offers: the news API's
// JSON answer and the Atom feed. Also the text clean-up those readers share and the date shown in
// the news panel.
//
// Everything here is pure: no disk, no network, no shared state; any thread may call it. Input is
// untrusted and may be hostile: every function runs in time linear in its input (up to a small
// factor), never recurses on the input's nesting, and bounds the nesting it accepts from JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace emw {

// One news post. All fields are UTF-8 and empty when absent.
struct NewsPost {
    std::string slug;   // 1..120 of [a-z0-9-]
    std::string title;  // never empty for a post taken from the network
    std::string summary;
    std::string publishedAt;  // as the source wrote it, normally ISO 8601
    std::string url;          // the post's web page
    std::string imageUrl;     // the cover image, or empty
    std::string imagePath;    // the cached cover image file, or empty when none is cached

    bool operator==(const NewsPost&) const = default;
};

struct NewsResult {
    std::vector<NewsPost> posts;  // in source order
    bool fromCache = false;       // the posts come from the cache, not from a fresh fetch
    std::string error;            // why the cache had to be used; empty otherwise
};

// The slug rule: 1 to 120 characters, each 'a'-'z', '0'-'9' or '-'.
bool is_news_slug(std::string_view text);

// True when the text holds no space, no control character and no DEL, so that it cannot split a
// request line or a command line wherever it is passed on. Non-ASCII bytes are allowed.
bool is_clean_url(std::string_view text);

// Replaces, in this order, "&lt;", "&gt;", "&quot;", "&#39;", "&apos;" and last "&amp;"; each
// pass continues after what it inserted, so "&amp;lt;" becomes "&lt;". Nothing else is decoded.
std::string decode_entities(std::string_view text);

// Removes leading and trailing spaces, tabs, CRs and LFs.
std::string trim_blanks(std::string_view text);

// The cover picture of an HTML fragment: from the first <img> tag, the srcset candidate (a .jpg,
// .jpeg or .png address with a width descriptor) of the smallest width that is at least
// wanted_width, else the widest one; without such candidates the src address when it names a
// .jpg, .jpeg or .png. Empty when there is none.
std::string pick_cover_image(std::string_view html, int wanted_width);

// Reads the news API answer: up to count posts from its "posts" array, skipping elements that are
// not objects, posts whose slug breaks the slug rule and posts without a title. url becomes
// site_base + "/news/" + slug; the cover comes from cover.html (srcset choice at width 320), else
// cover.og, and is kept when it is an https:// address or a '/' path on the site. Throws Error
// "news: no posts" when the root is not an object with a "posts" array, the JSON reader's text on
// a syntax error, "news: \"<name>\" has the wrong type" when a read member is not a string, and
// "news: the answer is nested too deeply" for documents nested deeper than the answer ever is.
std::vector<NewsPost> parse_news_json(std::string_view body, std::string_view site_base,
                                      std::size_t count);

// Reads up to count posts from an Atom feed: title, summary, published (else updated) and the
// first alternate link of each <entry>. A post is taken only with a title and an https:// link
// whose last segment obeys the slug rule. Never fails; a feed without usable entries gives none.
std::vector<NewsPost> parse_news_atom(std::string_view body, std::size_t count);

// "Mar 7, 2026" for a text starting "2026-03-07"; any text that does not start with a valid
// year-month-day is returned unchanged.
std::string format_news_date(std::string_view text);

namespace detail {

// Parses a news JSON document (the API answer or the cache), refusing nesting deeper than 32
// levels before it is built in memory. Throws Error with the JSON reader's text on a syntax error
// and "news: the answer is nested too deeply".
nlohmann::json parse_news_document(std::string_view text);

// The string member name of object: empty when absent; throws Error
// "news: \"<name>\" has the wrong type" when present with another type (null included).
std::string news_member_string(const nlohmann::json& object, const char* name);

}  // namespace detail
}  // namespace emw
