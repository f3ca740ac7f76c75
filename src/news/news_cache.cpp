/*
 * Stores news posts as JSON and finds their pictures in the img folder beside it, under names
 * computed from the picture URLs. Reading does not rely on the stored text: slugs and post URLs
 * are checked again, and imagePath is worked out from what is on the disk. Looking up and pruning
 * pictures share news_image_path, so both agree on a name. Pruning goes by imagePath, which must
 * therefore be filled in first.
 */
#include "news/news_cache.h"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/sha256.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Half of the 64 hex digits of a SHA-256. With another length, pictures already cached would no
// longer be found and the next prune would delete them.
constexpr std::size_t kImageNameDigits = 32;

std::filesystem::path news_file(const fs::path& cache_dir) { return cache_dir / "news.json"; }

// The posts of a news.json text; throws Error on anything malformed.
std::vector<NewsPost> cached_posts(const fs::path& cache_dir, std::string_view text) {
    std::vector<NewsPost> posts;
    const json root = detail::parse_news_document(text);
    // A document that is no object or has no "posts" gives an empty list, whereas a "posts" of the
    // wrong type throws.
    if (!root.is_object()) return posts;
    const auto list = root.find("posts");
    if (list == root.end()) return posts;
    if (!list->is_array()) throw Error("news: \"posts\" has the wrong type");
    for (const json& item : *list) {
        if (!item.is_object()) throw Error("news: a cached post is not an object");
        NewsPost post;
        post.imageUrl = detail::news_member_string(item, "imageUrl");
        post.publishedAt = detail::news_member_string(item, "publishedAt");
        post.slug = detail::news_member_string(item, "slug");
        post.summary = detail::news_member_string(item, "summary");
        post.title = detail::news_member_string(item, "title");
        post.url = detail::news_member_string(item, "url");
        // A post that fails these tests is skipped and the rest are kept, unlike an entry that is
        // not an object, which gives up the whole list.
        if (!is_news_slug(post.slug) || !post.url.starts_with("https://") ||
            !is_clean_url(post.url)) {
            continue;
        }
        if (!post.imageUrl.empty()) {
            const fs::path image = news_image_path(cache_dir, post.imageUrl);
            std::error_code ec;
            // Without the file the post is still returned, with imagePath left empty.
            if (fs::is_regular_file(image, ec)) post.imagePath = path_to_utf8(image);
        }
        posts.push_back(std::move(post));
    }
    return posts;
}

}  // namespace

fs::path news_cache_dir(const fs::path& root) { return state_dir(root) / "news-cache"; }

fs::path news_image_path(const fs::path& cache_dir, std::string_view image_url) {
    std::string name = sha256_hex(image_url).substr(0, kImageNameDigits);
    // The ending comes from the URL's last characters, not from the content: "cover.PNG" gives
    // ".png", while "cover.png?v=2" gives ".jpg".
    name += ascii_lower(image_url).ends_with(".png") ? ".png" : ".jpg";
    return cache_dir / "img" / name;
}

NewsResult read_news_cache(const fs::path& cache_dir) {
    NewsResult result;
    // Set before reading, so an empty result after an Error is still marked as coming from the
    // cache.
    result.fromCache = true;
    try {
        result.posts = cached_posts(cache_dir, read_file_text(news_file(cache_dir)));
    } catch (const Error&) {
        result.posts.clear();
    }
    return result;
}

std::string news_cache_json(const std::vector<NewsPost>& posts, std::string_view saved_at) {
    json list = json::array();
    for (const NewsPost& post : posts) {
        list.push_back(json{{"imageUrl", post.imageUrl},
                            {"publishedAt", post.publishedAt},
                            {"slug", post.slug},
                            {"summary", post.summary},
                            {"title", post.title},
                            {"url", post.url}});
    }
    // nlohmann's object keeps its members sorted by name, which is the order the file wants.
    const json root{{"posts", std::move(list)}, {"savedAt", saved_at}, {"schema", 1}};
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw the library's
    // own exception, which the catch of Error in fetch_news does not cover.
    return root.dump(1, ' ', false, json::error_handler_t::replace);
}

void write_news_cache(const fs::path& cache_dir, const std::vector<NewsPost>& posts) {
    write_file_atomic(news_file(cache_dir), news_cache_json(posts, utc_timestamp()));
}

void prune_news_images(const fs::path& cache_dir, const std::vector<NewsPost>& posts) {
    std::set<fs::path> keep;
    for (const NewsPost& post : posts) {
        // A post without a cached picture protects no name, so an empty list of posts clears the
        // folder, leftover ".part" files included.
        if (!post.imagePath.empty()) {
            keep.insert(news_image_path(cache_dir, post.imageUrl).filename());
        }
    }
    std::error_code ec;
    // Paths are collected first and deleted afterwards, because it is unspecified whether a
    // running directory iterator notices removed entries. If the folder cannot be opened, the loop
    // does not run and nothing is deleted.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(cache_dir / "img", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!keep.contains(it->path().filename())) doomed.push_back(it->path());
    }
    for (const fs::path& path : doomed) {
        // A link goes itself, never what it points to.
        remove_tree(path, ec);
    }
}

}  // namespace emw
