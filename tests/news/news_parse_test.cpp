/*
 * Checks the functions that turn news text into posts, with strings as input and neither a server
 * nor files. Small helpers for addresses, entities, blanks, slugs, dates and covers are tested
 * first, mostly through tables of input and expected output. The two parsers that produce NewsPost
 * lists follow, one for the API's JSON and one for the Atom feed. They fail differently: the JSON
 * parser throws Error for a wrong shape, whereas the feed parser skips what it can't use and may
 * end with an empty list. Builder functions wrap single items into whole documents, so a case
 * spells out just the part it is about.
 */
#include "news/news.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depot/error.h"

namespace emw {
namespace {

using namespace std::string_literals;

// Row of a table for functions that map one string to another. The loops print input on a failure,
// which identifies the row.
struct TextCase {
    std::string input;
    std::string expected;
};

// The base ends at the first slash after "://", so a port stays in and a '?' does not end it. The
// scheme must be lowercase http or https. Everything else gives an empty string, which fetch_news
// takes as nothing to ask.
TEST(NewsSiteBase, KeepsSchemeAndAuthorityOfWebDepotsOnly) {
    const std::vector<TextCase> cases = {
        {"https://host:8443/depot/", "https://host:8443"},
        {"https://emberwake.example/depot/stable/", "https://emberwake.example"},
        {"http://127.0.0.1:8080/depot", "http://127.0.0.1:8080"},
        {"https://host", "https://host"},
        {"https://host?x=1/depot", "https://host?x=1"},
        {"file:///srv/depot/", ""},
        {"/srv/depot", ""},
        {"C:\\depot", ""},
        {"ftp://host/depot", ""},
        {"HTTPS://host/depot", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(news_site_base(c.input), c.expected) << c.input;
}

// &amp; has to be decoded last. Done first, "&amp;lt;" would turn into "&lt;" and then into "<",
// decoding twice what was escaped twice. Names outside the small fixed set, other numeric forms
// and an entity without its semicolon stay as they are.
TEST(NewsText, DecodeEntitiesInFixedOrder) {
    // The s suffix on the row with NULs keeps the full length. A plain literal would end at its
    // first NUL, and the row would test an empty string.
    const std::vector<TextCase> cases = {
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&lt;b&gt; &quot;x&quot; &#39;y&apos; a&amp;b", "<b> \"x\" 'y' a&b"},
        {"&&lt;;", "&<;"},
        {"&lt", "&lt"},
        {"&nbsp;&copy;&#x27;&#60;", "&nbsp;&copy;&#x27;&#60;"},
        {"&amp;quot;", "&quot;"},
        {"", ""},
        {"no entities", "no entities"},
        {"\0&lt;\0"s, "\0<\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_entities(c.input), c.expected) << c.input;
}

TEST(NewsText, TrimBlanksRemovesSpacesTabsAndLineBreaksAtBothEnds) {
    // Vertical tab and form feed are not among the blanks removed, so the function is narrower
    // than isspace. Text made of blanks alone becomes empty.
    const std::vector<TextCase> cases = {
        {" \t\r\nHello world\n\t ", "Hello world"},
        {"inner \t blanks", "inner \t blanks"},
        {" \t\r\n", ""},
        {"", ""},
        {"\vvertical\f", "\vvertical\f"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.input), c.expected) << c.input;
}

// A slug has 1 to 120 characters, all lowercase ASCII letters, digits or hyphens. Since it becomes
// part of an address, dots, slashes and percent signs are refused.
TEST(NewsText, SlugRule) {
    EXPECT_TRUE(is_news_slug("hello-world-2"));
    EXPECT_TRUE(is_news_slug("-"));
    EXPECT_TRUE(is_news_slug(std::string(120, 'a')));
    EXPECT_FALSE(is_news_slug(std::string(121, 'a')));
    for (const std::string& bad : std::vector<std::string>{
             "", "Hello", "a/b", "..", "a.b", "a b", "a_b", "a\0b"s, "caf\xc3\xa9", "a%2fb"}) {
        EXPECT_FALSE(is_news_slug(bad)) << bad;
    }
}

// The date part alone decides, and the offset does not move the day: 2025-12-31T23:59:59+01:00
// stays Dec 31. The day loses its leading zero. Text that doesn't fit, such as month 13, day 00 or
// a one-digit month, comes back unchanged, so there is always something to show.
TEST(NewsText, FormatNewsDate) {
    const std::vector<TextCase> cases = {
        {"2026-03-07T10:00:00Z", "Mar 7, 2026"},
        {"2026-01-05", "Jan 5, 2026"},
        {"2025-12-31T23:59:59+01:00", "Dec 31, 2025"},
        {"2026-13-01", "2026-13-01"},
        {"2026-00-10", "2026-00-10"},
        {"2026-02-32", "2026-02-32"},
        {"2026-02-00", "2026-02-00"},
        {"2026-1-05", "2026-1-05"},
        {"2026-01-5", "2026-01-5"},
        {"20x6-01-05", "20x6-01-05"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_news_date(c.input), c.expected) << c.input;
}

// With a wanted width of 320 and candidates of 200, 480 and 1200, the 480 one wins: 200 is too
// narrow and 1200 is larger than needed. If all are too narrow the widest is taken, and on equal
// widths the first. Without a usable candidate the src attribute decides.
TEST(NewsCover, PicksSmallestWideEnoughCandidateElseWidestElseSrc) {
    struct Case {
        std::string html;
        int width;
        std::string expected;
    };
    // Candidates need a positive width in w and an address ending in jpg, jpeg or png, in either
    // case. A webp file or a query after the name rules one out, and src must pass the same test
    // of its ending. Only the first img tag is read, with lowercase attribute names and double
    // quotes, and data-src counts as src. The row with the enormous number makes sure that
    // overflow does not upset the choice.
    const std::vector<Case> cases = {
        {R"(<img srcset="a.jpg 200w, b.jpg 480w, c.jpg 1200w">)", 320, "b.jpg"},
        {R"(<img srcset="c.jpg 1200w, b.jpg 480w, a.jpg 200w">)", 320, "b.jpg"},
        {R"(<img srcset="a.jpg 200w, c.webp 900w">)", 320, "a.jpg"},
        {R"(<img srcset="a.jpg?x=1 640w">)", 320, ""},
        {R"(<img srcset="a.jpg?x=1 640w" src="s.png">)", 320, "s.png"},
        {R"(<img srcset="a.jpg 320w, b.jpg 320w">)", 320, "a.jpg"},
        {R"(<img srcset="a.jpg 100w, b.jpg 100w">)", 320, "a.jpg"},
        {R"(<img srcset="a.jpg 100w, b.PNG 150w">)", 320, "b.PNG"},
        {R"(<img srcset="a.JPEG 330w">)", 320, "a.JPEG"},
        {R"(<img srcset="  a.jpg    640w  ,b.jpg 2x">)", 320, "a.jpg"},
        {R"(<img srcset="a.jpg 0w, b.jpg" src="s.jpg">)", 320, "s.jpg"},
        {R"(<img srcset="a.jpg w, b.jpg -5w" src="s.gif">)", 320, ""},
        {R"(<img srcset="a.jpg 99999999999999999999999w, b.jpg 400w">)", 320, "b.jpg"},
        {R"(<img src="/media/x.png" alt="x">)", 320, "/media/x.png"},
        {R"(<img data-src="d.jpg">)", 320, "d.jpg"},
        {R"(<img src='single.jpg'>)", 320, ""},
        {R"(<img SRC="upper.jpg">)", 320, ""},
        {R"(<img src="a&amp;b.jpg">)", 320, "a&b.jpg"},
        {R"(<p>no picture</p>)", 320, ""},
        {R"(<picture><source srcset="x.jpg 500w"></picture>)", 320, ""},
        {R"(<img alt="a"> <img src="second.jpg">)", 320, ""},
        {R"(<img src="unterminated.jpg)", 320, ""},
        {R"(<img src="tagless.jpg")", 320, "tagless.jpg"},
        {R"(<img src="x.jpg"><img srcset="y.jpg 400w">)", 320, "x.jpg"},
        {"", 320, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_cover_image(c.html, c.width), c.expected) << c.html;
}

// --- API answer --------------------------------------------------------------------------------

std::string api_post(const std::string& slug, const std::string& title,
                     const std::string& extra = "") {
    // slug and title go in unescaped, so a test can pass JSON escapes in them. extra is added just
    // before the closing brace and must bring its own leading comma.
    return R"({"slug":")" + slug + R"(","title":")" + title +
           R"(","summary":"S","publishedAt":"2026-03-07T10:00:00Z")" + extra + "}";
}

std::string api_answer(const std::vector<std::string>& posts) {
    // Elements are inserted as they are, so "42" and "null" become a JSON number and a null, not
    // strings.
    std::string list;
    for (const auto& post : posts) list += (list.empty() ? "" : ",") + post;
    return R"({"posts":[)" + list + "]}";
}

TEST(NewsApi, ReadsPostsInOrderWithUrlsOnTheSite) {
    const auto posts =
        parse_news_json(api_answer({api_post("first-post", "First"), api_post("second", "Second")}),
                        "https://host:8443", 3);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].slug, "first-post");
    EXPECT_EQ(posts[0].title, "First");
    EXPECT_EQ(posts[0].summary, "S");
    EXPECT_EQ(posts[0].publishedAt, "2026-03-07T10:00:00Z");
    EXPECT_EQ(posts[0].url, "https://host:8443/news/first-post");
    // Without a cover both picture fields are empty. The path could not be set here in any case,
    // as parsing downloads nothing.
    EXPECT_EQ(posts[0].imageUrl, "");
    EXPECT_EQ(posts[0].imagePath, "");
    EXPECT_EQ(posts[1].url, "https://host:8443/news/second");
}

TEST(NewsApi, SkipsBadPostsAndStopsAtCount) {
    // Nine unusable elements come first, and none of them counts towards the limit of 3. Elements
    // that are no objects and posts without a slug are passed over quietly, unlike a slug or title
    // of the wrong type, which throws.
    const auto posts = parse_news_json(
        api_answer({api_post("Hello", "Capital slug"), api_post("ok-1", ""), "42", "null", "[1,2]",
                    R"({"title":"no slug"})", api_post("a/b", "slash"), api_post("..", "dots"),
                    api_post("a\\u0000b", "nul"), api_post("p1", "One"), api_post("p2", "Two"),
                    api_post("p3", "Three"), api_post("p4", "Four"), api_post("p5", "Five")}),
        "https://h", 3);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].slug, "p1");
    EXPECT_EQ(posts[1].slug, "p2");
    EXPECT_EQ(posts[2].slug, "p3");
}

TEST(NewsApi, StopsBeforeReadingPastCount) {
    // The fourth element would fail the read; it is never looked at.
    const auto posts =
        parse_news_json(api_answer({api_post("p1", "One"), R"({"slug":5})"}), "https://h", 1);
    ASSERT_EQ(posts.size(), 1u);
    // With a count of 0 the parser must return before it looks at the first element, whose numeric
    // slug would make it throw.
    EXPECT_TRUE(parse_news_json(api_answer({R"({"slug":5})"}), "https://h", 0).empty());
}

TEST(NewsApi, EmptyListIsNoPostsAndNoError) {
    // A list that is present but empty differs from a missing one, which throws. fetch_news relies
    // on this: an empty list is shown as no news, while an error sends it to the feed.
    EXPECT_TRUE(parse_news_json(R"({"posts":[]})", "https://h", 3).empty());
}

TEST(NewsApi, FailuresThrowTheirTexts) {
    struct Case {
        std::string body;
        std::string message;  // empty: any Error
    };
    // A document without a posts array gives one fixed text. A known field of the wrong type, null
    // included, names that field and fails the whole answer, not just its post. For broken JSON
    // the wording is left open. The two deep rows must be stopped by a depth limit, not by running
    // out of stack.
    const std::vector<Case> cases = {
        {R"([])", "news: no posts"},
        {R"({"items":[]})", "news: no posts"},
        {R"({"posts":{}})", "news: no posts"},
        {R"({"posts":null})", "news: no posts"},
        {R"("posts")", "news: no posts"},
        {api_answer({R"({"slug":"ok","title":7})"}), "news: \"title\" has the wrong type"},
        {api_answer({R"({"slug":null,"title":"T"})"}), "news: \"slug\" has the wrong type"},
        {api_answer({R"({"slug":"ok","title":"T","summary":["x"]})"}),
         "news: \"summary\" has the wrong type"},
        {api_answer({R"({"slug":"ok","title":"T","publishedAt":1})"}),
         "news: \"publishedAt\" has the wrong type"},
        {api_answer({api_post("ok", "T", R"(,"cover":{"html":5})")}),
         "news: \"html\" has the wrong type"},
        {api_answer({api_post("ok", "T", R"(,"cover":{"og":false})")}),
         "news: \"og\" has the wrong type"},
        {R"({"posts":[)", ""},
        {"<html>not json</html>", ""},
        {"", ""},
        {std::string(100000, '['), "news: the answer is nested too deeply"},
        {R"({"posts":[{"slug":"a","title":"T","x":)" + std::string(40, '[') + std::string(40, ']') +
             "}]}",
         "news: the answer is nested too deeply"},
    };
    for (const auto& c : cases) {
        try {
            parse_news_json(c.body, "https://h", 3);
            ADD_FAILURE() << "no error for " << c.body.substr(0, 80);
        } catch (const Error& e) {
            // Only Error is caught, so an exception of the JSON library that got through
            // unconverted would fail the test. With no message given, it is enough that the text
            // is not empty.
            if (!c.message.empty())
                EXPECT_EQ(e.what(), c.message) << c.body.substr(0, 80);
            else
                EXPECT_NE(std::string(e.what()), "") << c.body.substr(0, 80);
        }
    }
}

TEST(NewsApi, ModerateNestingIsAccepted) {
    // Twenty arrays inside the post, its list and the outer object make 23 levels, which is
    // accepted. The table above has the same shape with 40 arrays, 43 levels, and expects an
    // error, so the limit lies in between.
    const std::string body =
        R"({"posts":[)" +
        api_post("deep", "Deep", R"(,"x":)" + std::string(20, '[') + std::string(20, ']')) + "]}";
    EXPECT_EQ(parse_news_json(body, "https://h", 3).size(), 1u);
}

TEST(NewsApi, CoverChoiceAndAddressRules) {
    struct Case {
        std::string cover;
        std::string site_base;
        std::string expected;
    };
    // The quotes carry backslashes because this HTML is placed inside a JSON string.
    const std::string srcset =
        R"(<img srcset=\"https://cdn.x/a.jpg 200w, https://cdn.x/b.jpg 480w\")"
        R"( src=\"https://cdn.x/s.jpg\">)";
    const std::vector<Case> cases = {
        {R"({"html":")" + srcset + R"(","og":"https://cdn.x/og.jpg"})", "https://h",
         "https://cdn.x/b.jpg"},
        {R"({"html":"<p>none</p>","og":"https://cdn.x/og.jpg"})", "https://h",
         "https://cdn.x/og.jpg"},
        {R"({"og":"/media/x.png"})", "https://h:8443", "https://h:8443/media/x.png"},
        {R"({"og":"/media/x.png"})", "", ""},
        {R"({"og":"http://cdn/x.png"})", "https://h", ""},
        {R"({"og":"media/x.png"})", "https://h", ""},
        {R"({"og":"file:///etc/passwd"})", "https://h", ""},
        {R"x({"og":"javascript:alert(1)"})x", "https://h", ""},
        {R"({"og":"https://cdn.x/a b.png"})", "https://h", ""},
        {R"({"og":"/x.png\r\nHost: evil"})", "https://h", ""},
        {R"({"og":"//cdn.x/x.png"})", "https://h", "https://h//cdn.x/x.png"},
        {R"({"html":"<img src=\"/m/s.jpg\">"})", "http://127.0.0.1:9",
         "http://127.0.0.1:9/m/s.jpg"},
        {R"({})", "https://h", ""},
        {R"("https://cdn.x/not-an-object.jpg")", "https://h", ""},
        {R"(null)", "https://h", ""},
    };
    for (const auto& c : cases) {
        const auto posts = parse_news_json(
            api_answer({api_post("p", "T", R"(,"cover":)" + c.cover)}), c.site_base, 1);
        // A refused address or a cover that is no object must not cost the post itself, so one
        // post is expected in every row.
        ASSERT_EQ(posts.size(), 1u) << c.cover;
        EXPECT_EQ(posts[0].imageUrl, c.expected) << c.cover;
    }
}

// --- Atom feed ---------------------------------------------------------------------------------

std::string atom_entry(const std::string& inner) { return "<entry>" + inner + "</entry>\n"; }

std::string atom_feed(const std::vector<std::string>& entries) {
    // The feed has a title and a link of its own ahead of the entries. They must not turn into a
    // post or leak into the first one.
    std::string feed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Emberwake news</title>
<link href="https://h/news/" rel="alternate"/>
)";
    for (const auto& entry : entries) feed += entry;
    return feed + "</feed>\n";
}

TEST(NewsAtom, ReadsEntriesWithTheirFirstAlternateLink) {
    // The first entry has a self link to pass over and a second usable link to ignore. A link
    // without rel counts as alternate, as the second entry shows. Its published element holds just
    // blanks, so the date is taken from updated.
    const auto posts = parse_news_atom(
        atom_feed({atom_entry(R"(
  <title type="html">  Patch &amp;lt;0.3&amp;gt; is out
  </title>
  <link rel="self" href="https://h/api/self-link"/>
  <link rel="alternate" type="text/html" href="https://h/news/patch-0-3"/>
  <link href="https://h/news/ignored"/>
  <published>2026-03-07T10:00:00Z</published>
  <updated>2026-03-08T10:00:00Z</updated>
  <summary>Fixes &quot;everything&quot; &#39;twice&apos;</summary>)"),
                   atom_entry(R"(<title>Second</title><link href="https://h/news/second"/>
  <published>  </published><updated>2026-02-01T00:00:00Z</updated>)")}),
        5);
    ASSERT_EQ(posts.size(), 2u);
    // The title was escaped twice and is decoded once, so "&amp;lt;" ends as "&lt;" even though
    // the type is html. The line break and blanks around it are trimmed.
    EXPECT_EQ(posts[0].title, "Patch &lt;0.3&gt; is out");
    EXPECT_EQ(posts[0].slug, "patch-0-3");
    EXPECT_EQ(posts[0].url, "https://h/news/patch-0-3");
    EXPECT_EQ(posts[0].publishedAt, "2026-03-07T10:00:00Z");
    EXPECT_EQ(posts[0].summary, "Fixes \"everything\" 'twice'");
    EXPECT_EQ(posts[0].imageUrl, "");
    EXPECT_EQ(posts[1].slug, "second");
    EXPECT_EQ(posts[1].publishedAt, "2026-02-01T00:00:00Z");
    EXPECT_EQ(posts[1].summary, "");
}

TEST(NewsAtom, SkipsEntriesWithoutTitleOrUsableLink) {
    // The slug is what follows the last slash, so "x?utm=1" and an empty ending fail the slug
    // rule. In the row about the first link, that link is plain http and the entry is dropped
    // although a good one follows: the parser does not go on searching. The two strings of that
    // row have no comma between them and form one entry.
    const std::vector<std::string> skipped = {
        R"(<title>Trailing slash</title><link href="https://h/news/"/>)",
        R"(<title>Plain http</title><link href="http://h/news/plain"/>)",
        R"(<title>No link</title>)",
        R"(<title>Only self</title><link rel="self" href="https://h/news/self"/>)",
        R"(<title>Bad slug</title><link href="https://h/news/Hello"/>)",
        R"(<title>Query</title><link href="https://h/news/x?utm=1"/>)",
        R"(<title>Dots</title><link href="https://h/news/.."/>)",
        R"(<title>Space</title><link href="https://h/a b/news/ok"/>)",
        R"(<title>Single quotes</title><link href='https://h/news/single'/>)",
        R"(<title>First link wins</title><link href="http://h/news/a"/>)"
        R"(<link href="https://h/news/b"/>)",
        R"(<title>   </title><link href="https://h/news/blank-title"/>)",
        R"(<title>Unclosed title<link href="https://h/news/unclosed"/>)",
    };
    std::vector<std::string> entries;
    for (const auto& inner : skipped) entries.push_back(atom_entry(inner));
    // The good entry stands last, so it is reached only if the unusable ones are skipped without
    // ending the scan.
    entries.push_back(atom_entry(R"(<title>Good</title><link href="https://h/news/good"/>)"));
    const auto posts = parse_news_atom(atom_feed(entries), 10);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].slug, "good");
}

TEST(NewsAtom, CountLimitsAndUnterminatedEntriesStopTheScan) {
    std::vector<std::string> entries;
    for (int i = 0; i < 5; ++i) {
        entries.push_back(atom_entry("<title>T" + std::to_string(i) +
                                     R"(</title><link href="https://h/news/p)" + std::to_string(i) +
                                     R"("/>)"));
    }
    const std::string feed = atom_feed(entries);
    EXPECT_TRUE(parse_news_atom(feed, 0).empty());
    ASSERT_EQ(parse_news_atom(feed, 2).size(), 2u);
    EXPECT_EQ(parse_news_atom(feed, 2)[1].slug, "p1");
    EXPECT_EQ(parse_news_atom(feed, 100).size(), 5u);

    // The second entry has a title and a good link but no closing tag. It must not become a post,
    // while the complete entry before it is kept.
    const std::string cut =
        entries[0] + R"(<entry><title>Cut</title><link href="https://h/news/cut"/>)";
    ASSERT_EQ(parse_news_atom(cut, 5).size(), 1u);
    EXPECT_TRUE(parse_news_atom("", 3).empty());
    // A web page in place of a feed gives an empty list, not an exception.
    EXPECT_TRUE(parse_news_atom("<html><body>Not a feed</body></html>", 3).empty());
}

TEST(NewsAtom, HostileFeedsEndWithoutPostsOrCrash) {
    // Each would take hours if a scan restarted from every tag; they must simply end.
    const std::string open_title =
        "<entry><title>" + std::string(4 << 20, 'x') + "<link href=\"https://h/news/a\"/></entry>";
    // 400,000 link tags are opened and the first '>' comes with the closing entry tag. Searching
    // to the end again from every tag would make the work grow with the square of the count.
    std::string unterminated_links = "<entry><title>T</title>";
    for (int i = 0; i < 400000; ++i) unterminated_links += "<link rel=\"x";
    unterminated_links += "</entry>";
    // The same shape with complete rel attributes, so the tags are recognizable as self links but
    // still lack their '>'.
    std::string open_tags = "<entry><title>T</title>";
    for (int i = 0; i < 400000; ++i) open_tags += "<link rel=\"self\" ";
    open_tags += "</entry>";
    std::string entries_only(4 << 20, '\0');
    // Fills 4 MiB with 699,050 copies of a six-character tag start. The condition keeps the last
    // copy inside the buffer, and the four bytes left over stay NUL.
    for (std::size_t i = 0; i + 6 <= entries_only.size(); i += 6)
        entries_only.replace(i, 6, "<entry");
    std::string entities;
    // 1.5 million characters that shrink to 300,000. Replacing them in place one by one would move
    // the rest of the text every time.
    for (int i = 0; i < 300000; ++i) entities += "&amp;";

    for (const std::string& feed : {open_title, unterminated_links, open_tags, entries_only}) {
        EXPECT_TRUE(parse_news_atom(feed, 3).empty());
    }
    // This input is large but well formed, so unlike the others it must yield its post, with every
    // entity decoded.
    const auto posts = parse_news_atom(
        "<entry><title>" + entities + "</title><link href=\"https://h/news/x\"/></entry>", 3);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].title, std::string(300000, '&'));
}

}  // namespace
}  // namespace emw
