// The news API reader on hostile bytes: every post it returns obeys the slug rule, has a title,
// and points at the site; never more posts than asked for.
#include <cstdint>
#include <string>
#include <vector>

#include "depot/error.h"
#include "fuzz_check.h"
#include "news/news_parse.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kSite = "https://emberwake.example";
    std::vector<emw::NewsPost> posts;
    try {
        posts = emw::parse_news_json(emw::fuzz::as_text(data, size), kSite, 6);
    } catch (const emw::Error&) {
        return 0;
    }
    require(posts.size() <= 6, "at most the posts asked for");
    for (const emw::NewsPost& post : posts) {
        require(emw::is_news_slug(post.slug), "the slug obeys the rule");
        require(!post.title.empty(), "a post has a title");
        require(post.url == std::string(kSite) + "/news/" + post.slug, "the post's page is ours");
        require(post.imageUrl.empty() || post.imageUrl.rfind("https://", 0) == 0 ||
                    post.imageUrl.rfind(std::string(kSite) + "/", 0) == 0,
                "a cover is https or on the site");
        require(emw::is_clean_url(post.url), "the page address is clean");
    }
    (void)emw::format_news_date(emw::fuzz::as_text(data, size));
    return 0;
}
