/*
 * Checks the news cache on disk: how picture addresses become file names, the exact JSON written,
 * and what reading and pruning do with good, damaged and stray content. A cache folder holds
 * news.json and an img folder, and news_image_path ties them together by deriving the file name
 * from the address. Tests place pictures through that function and expect the reader to find them
 * the same way. One test goes from write_news_cache to read_news_cache; others write news.json by
 * hand to reach content the writer wouldn't produce. A cache that can't be used is expected to
 * give no posts and no error text.
 */
#include "news/news.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "depot/file_util.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Builds a post that the reader accepts when the slug is valid, because the address is https and
// ends in the slug. imagePath stays empty, as for a post whose picture isn't cached.
NewsPost post(const std::string& slug, const std::string& image_url = "") {
    NewsPost p;
    p.slug = slug;
    p.title = "Title " + slug;
    p.summary = "Summary";
    p.publishedAt = "2026-03-07T10:00:00Z";
    p.url = "https://h/news/" + slug;
    p.imageUrl = image_url;
    return p;
}

TEST(NewsCachePaths, CacheFolderAndImageNames) {
    EXPECT_EQ(news_cache_dir("/games/emw"), fs::path("/games/emw/.emwupdate/news-cache"));

    const fs::path cache = "/c";
    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    EXPECT_EQ(news_image_path(cache, "abc"),
              cache / "img" / "ba7816bf8f01cfea414140de5dae2223.jpg");
    struct Case {
        std::string url;
        std::string extension;
    };
    // The extension is taken from the end of the whole address, ignoring case: a.PNG gives .png,
    // but a.png?w=320 ends in its query and gives .jpg. Other endings, and an empty address, fall
    // back to .jpg too.
    for (const Case& c : std::vector<Case>{{"https://h/a.png", ".png"},
                                           {"https://h/a.PNG", ".png"},
                                           {"https://h/a.jpeg", ".jpg"},
                                           {"https://h/a.png?w=320", ".jpg"},
                                           {"https://h/a.webp", ".jpg"},
                                           {"", ".jpg"}}) {
        const fs::path path = news_image_path(cache, c.url);
        EXPECT_EQ(path.extension().string(), c.extension) << c.url;
        EXPECT_EQ(path.stem().string().size(), 32u) << c.url;
    }
    // Addresses that look like paths never leave the img folder.
    const std::vector<std::string> path_like = {"../../etc/passwd", "/x/../../y.png",
                                                "https://h/..\\..\\z.png",
                                                std::string("a\0/b.png", 8)};
    // The last address contains a zero byte and therefore needs its length of 8 spelled out;
    // without it the string would end after "a". Hex digits plus one of two extensions leave no
    // room for separators from the address.
    for (const std::string& url : path_like) {
        EXPECT_EQ(news_image_path(cache, url).parent_path(), cache / "img") << url;
    }
    EXPECT_NE(news_image_path(cache, "https://h/a.png"), news_image_path(cache, "https://h/b.png"));
}

TEST(NewsCacheWriter, OneSpacePerLevelAscendingNamesNoImagePath) {
    NewsPost p = post("hello", "https://h/a.png");
    // Set to show that it isn't saved: the location depends on the cache folder, and the reader
    // works it out again from imageUrl.
    p.imagePath = "/somewhere/a.png";
    p.title = "Quote \" and \xc3\xa9";
    EXPECT_EQ(news_cache_json({p}, "2026-03-07T10:00:00Z"),
              "{\n"
              " \"posts\": [\n"
              "  {\n"
              "   \"imageUrl\": \"https://h/a.png\",\n"
              "   \"publishedAt\": \"2026-03-07T10:00:00Z\",\n"
              "   \"slug\": \"hello\",\n"
              "   \"summary\": \"Summary\",\n"
              "   \"title\": \"Quote \\\" and \xc3\xa9\",\n"
              "   \"url\": \"https://h/news/hello\"\n"
              "  }\n"
              " ],\n"
              " \"savedAt\": \"2026-03-07T10:00:00Z\",\n"
              " \"schema\": 1\n"
              "}");
    // An empty list stays on one line as [], without the line breaks used for a filled one.
    EXPECT_EQ(news_cache_json({}, "T"),
              "{\n \"posts\": [],\n \"savedAt\": \"T\",\n \"schema\": 1\n}");
}

TEST(NewsCacheWriter, InvalidUtf8IsReplacedNotFatal) {
    NewsPost p = post("bad-bytes");
    // Neither byte is valid here: e9 opens a three-byte sequence but a space follows, and ff
    // doesn't occur in UTF-8. Each becomes one U+FFFD, the bytes ef bf bd, and the space between
    // them survives.
    p.title = "caf\xe9 \xff";
    const std::string text = news_cache_json({p}, "T");
    EXPECT_NE(text.find("caf\xef\xbf\xbd \xef\xbf\xbd"), std::string::npos) << text;
}

TEST(NewsCache, WrittenPostsReadBackWithCachedImages) {
    TempDir dir;
    const fs::path cache = dir / "news-cache";
    // Three picture states: an address with a cached file, an address without one, and no address.
    // Just the first should come back with an imagePath.
    const std::vector<NewsPost> posts = {post("with-image", "https://h/a.png"),
                                         post("missing-image", "https://h/b.jpg"), post("plain")};
    write_text(news_image_path(cache, "https://h/a.png"), "png");
    write_news_cache(cache, posts);

    const std::string saved = read_text(cache / "news.json");
    const std::string stamp = "\"savedAt\": \"";
    const std::size_t at = saved.find(stamp);
    ASSERT_NE(at, std::string::npos);
    // The time comes from the clock, so its form is checked instead of its value. A stamp such as
    // 2026-03-07T10:00:00Z has 20 characters; a longer one would not have its Z at the 20th.
    const std::string saved_at = saved.substr(at + stamp.size(), 20);
    EXPECT_EQ(saved_at.size(), 20u);
    EXPECT_EQ(saved_at.back(), 'Z');
    // No temporary file may remain beside news.json after a successful write.
    EXPECT_FALSE(fs::exists(cache / "news.json.tmp"));

    const NewsResult result = read_news_cache(cache);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.posts.size(), 3u);
    std::vector<NewsPost> expected = posts;
    expected[0].imagePath = path_to_utf8(news_image_path(cache, "https://h/a.png"));
    EXPECT_EQ(result.posts, expected);
}

TEST(NewsCache, PostsWithoutHttpsUrlOrValidSlugAreDropped) {
    TempDir dir;
    // The five posts in between each break one rule: no address, http instead of https, a capital
    // in the slug, an empty slug, a space in the address. They are dropped one by one and the
    // others keep their order. A missing title or summary isn't a reason to drop a post; it reads
    // as empty.
    write_text(dir / "news.json", R"({"schema":1,"posts":[
        {"slug":"kept-1","title":"A","url":"https://h/news/kept-1"},
        {"slug":"no-url","title":"B"},
        {"slug":"http-url","title":"C","url":"http://h/news/http-url"},
        {"slug":"Bad","title":"D","url":"https://h/news/Bad"},
        {"slug":"","title":"E","url":"https://h/news/"},
        {"slug":"space-url","title":"F","url":"https://h/x y"},
        {"slug":"kept-2","url":"https://h/news/kept-2","imageUrl":"https://h/gone.png"}
    ]})");
    // A file named like the end of the address doesn't count as its picture, since the lookup uses
    // the hashed name. The post stays, with an empty imagePath.
    write_text(dir / "img" / "gone.png", "not this name");
    const NewsResult result = read_news_cache(dir.path());
    ASSERT_EQ(result.posts.size(), 2u);
    EXPECT_EQ(result.posts[0].slug, "kept-1");
    EXPECT_EQ(result.posts[0].summary, "");
    EXPECT_EQ(result.posts[1].slug, "kept-2");
    EXPECT_EQ(result.posts[1].title, "");
    EXPECT_EQ(result.posts[1].imagePath, "");
}

TEST(NewsCache, DamagedCacheGivesNoPosts) {
    // Acceptable on its own, so an empty result below comes from the damage around it and not from
    // this post.
    const std::string good = R"({"slug":"ok","url":"https://h/news/ok"})";
    // Unlike a post with a missing field, a value of the wrong type (title 3, slug null, or 7 in
    // place of a post) discards the whole list, including the good post before it. The last text
    // nests 10000 brackets, deep enough to trouble a parser that recurses without a limit.
    const std::vector<std::string> damaged = {
        "",
        "not json",
        R"({"posts":[)" + good,
        R"([)" + good + "]",
        R"({"schema":1})",
        R"({"posts":{"a":1}})",
        R"({"posts":[)" + good + R"(,{"slug":"x","url":"https://h/news/x","title":3}]})",
        R"({"posts":[)" + good + R"(,{"slug":null,"url":"https://h/news/x"}]})",
        R"({"posts":[)" + good + R"(,7]})",
        R"({"posts":[)" + good + R"(],"x":)" + std::string(10000, '[') + "}",
    };
    for (const auto& text : damaged) {
        TempDir dir;
        write_text(dir / "news.json", text);
        const NewsResult result = read_news_cache(dir.path());
        EXPECT_TRUE(result.posts.empty()) << text.substr(0, 80);
        EXPECT_TRUE(result.fromCache);
        EXPECT_EQ(result.error, "");
    }
    TempDir empty;
    EXPECT_TRUE(read_news_cache(empty.path()).posts.empty());
    // A folder in the file's place exists but can't be read as a file; it has to count as no
    // cache, just like the missing file above.
    fs::create_directories(empty / "news.json");
    EXPECT_TRUE(read_news_cache(empty.path()).posts.empty());
}

TEST(NewsCache, PruneKeepsOnlyThePostsPictures) {
    TempDir dir;
    const fs::path cache = dir.path();
    NewsPost current = post("current", "https://h/keep.png");
    current.imagePath = path_to_utf8(news_image_path(cache, current.imageUrl));
    NewsPost uncached = post("uncached", "https://h/uncached.jpg");  // no imagePath
    const fs::path keep = news_image_path(cache, current.imageUrl);
    // This file has the right name for its post's address, yet it goes: what is kept follows from
    // imagePath, which is empty here.
    const fs::path not_cached = news_image_path(cache, uncached.imageUrl);
    write_text(keep, "keep");
    write_text(not_cached, "stray");
    write_text(cache / "img" / "0123456789abcdef0123456789abcdef.jpg", "old");
    // The rest of an unfinished download must go too, although its name begins like that of a
    // picture.
    write_text(cache / "img" / "0123456789abcdef0123456789abcdef.jpg.part", "part");
    // A folder with content checks that removal goes into real subfolders, whereas the link below
    // has to be removed without following it.
    write_text(cache / "img" / "folder" / "inner.txt", "x");
    write_text(dir / "outside" / "precious.txt", "precious");
    if (!test::make_symlink(dir / "outside", cache / "img" / "link", true) ||
        !test::made_links_removable()) {
        GTEST_SKIP() << "this system makes no folder links that a program can remove";
    }
    write_text(cache / "news.json", "{}");

    prune_news_images(cache, {current, uncached});

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cache / "img")) {
        left.push_back(entry.path().filename().string());
    }
    // One entry is left, so the listing order can't affect the comparison.
    EXPECT_EQ(left, std::vector<std::string>{keep.filename().string()});
    EXPECT_EQ(read_text(dir / "outside" / "precious.txt"), "precious");
    EXPECT_TRUE(fs::exists(cache / "news.json"));

    // A missing img folder is not an error.
    TempDir bare;
    // Here the post names a picture, but pruning must not create the folder to look for it.
    prune_news_images(bare.path(), {current});
    EXPECT_FALSE(fs::exists(bare / "img"));
}

}  // namespace
}  // namespace emw
