// The Atom feed reader on hostile bytes: it never fails, and every post it returns has a title
// and an https page whose last segment obeys the slug rule. Also the HTML cover picker.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "news/news_parse.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = emw::fuzz::as_text(data, size);
    const std::vector<emw::NewsPost> posts = emw::parse_news_atom(text, 6);
    require(posts.size() <= 6, "at most the posts asked for");
    for (const emw::NewsPost& post : posts) {
        require(!post.title.empty(), "a post has a title");
        require(post.url.rfind("https://", 0) == 0, "the page is https");
        require(emw::is_news_slug(post.slug), "the slug obeys the rule");
    }
    const std::string cover = emw::pick_cover_image(text, 320);
    require(cover.size() <= text.size(), "the cover address comes from the text");
    (void)emw::decode_entities(text);
    return 0;
}
