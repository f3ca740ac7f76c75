// fetch_news against a real HTTP server on 127.0.0.1 (cpp-httplib, in this process).
#include "news/news.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "depot/file_util.h"
#include "depot/http.h"
#include "support/fault_server.h"
#include "support/net.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_text;

// The eight leading bytes are the PNG signature and the rest is plain text. Tests that expect this
// body to be kept therefore depend on how it starts, not on pixels that can be decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture body";
// Four signature bytes and nine of text, 13 in all. The exact-limit case below subtracts this size
// to reach its total length.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "jpeg body";

using test::FaultServer;

// Requests the server saw for path (the query left out).
int hits(const FaultServer& server, const std::string& path) {
    // The comparison is exact once the query is cut off: "/api/v1/news?pageSize=3" counts for
    // "/api/v1/news". Without a '?' find gives npos and substr keeps the whole target.
    int count = 0;
    for (const auto& request : server.requests()) {
        if (request.target.substr(0, request.target.find('?')) == path) ++count;
    }
    return count;
}

// The site base of a started server: its address without the trailing '/'.
std::string site(const FaultServer& server) { return server.url(""); }

FaultServer::Handler content(std::string body) { return FaultServer::answer(200, std::move(body)); }

// Builds one post as the API sends it. The slug also goes into title and summary, so a test can
// tell from any of these fields which post it holds. cover is JSON text, and an empty one leaves
// the key out.
std::string api_post(const std::string& slug, const std::string& cover = "") {
    json post{{"slug", slug},
              {"title", "Title " + slug},
              {"summary", "About " + slug},
              {"publishedAt", "2026-03-07T10:00:00Z"}};
    if (!cover.empty()) post["cover"] = json::parse(cover);
    return post.dump();
}

// Joins the posts as raw text without parsing them, so a test can slip in an element that api_post
// could not build. No posts gives {"posts":[]}.
std::string api_answer(const std::vector<std::string>& posts) {
    std::string list;
    for (const auto& post : posts) list += (list.empty() ? "" : ",") + post;
    return R"({"posts":[)" + list + "]}";
}

// Titles start with "Feed " here and with "Title " in api_post, which shows the source a post came
// from. The links are https addresses on a fixed host, whatever server delivers the feed, so these
// posts can be read back from the cache even when the test server speaks plain http.
std::string feed(const std::vector<std::string>& slugs) {
    std::string text = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom">)";
    for (const auto& slug : slugs) {
        text += "<entry><title>Feed " + slug + R"(</title><link href="https://site.example/news/)" +
                slug + R"("/><updated>2026-02-01T00:00:00Z</updated></entry>)";
    }
    return text + "</feed>";
}

std::vector<std::string> slugs_of(const std::vector<NewsPost>& posts) {
    std::vector<std::string> slugs;
    for (const auto& post : posts) slugs.push_back(post.slug);
    return slugs;
}

// Lists files and subfolders alike, sorted because directory order is unspecified. A folder that
// is missing or can't be read gives an empty list instead of an exception.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A cache as an earlier fetch left it: one post with a cached picture, and a leftover part file.
class NewsFetch : public ::testing::Test {
protected:
    void SetUp() override {
        // A client that hangs up in the middle of an answer must not end the test with SIGPIPE.
        test::net::ignore_broken_pipes();
        // Summary, date and the rest keep their defaults. The url is https because read_news_cache
        // drops a post whose address is not.
        NewsPost old;
        old.slug = "cached-post";
        old.title = "Cached";
        old.url = "https://site.example/news/cached-post";
        old.imageUrl = "https://site.example/old.jpg";
        write_news_cache(cache, {old});
        // The file has to lie where news_image_path puts this address, or the reader would not
        // connect it with the post. The last assertion of SetUp checks that it did.
        write_text(news_image_path(cache, old.imageUrl), kJpeg);
        write_text(cache / "img" / "ffffffffffffffffffffffffffffffff.png.part", "left over");
        // Taken after news.json is written, as the raw text that later comparisons need byte for
        // byte. The parsed form in cached also carries the picture path, which is what a fallback
        // result has to equal.
        cached_json = read_text(cache / "news.json");
        cached = read_news_cache(cache);
        // A failed ASSERT in SetUp keeps the test body from running. Without it, an empty cached
        // would make the comparisons with a fallback result pass for nothing.
        ASSERT_EQ(cached.posts.size(), 1u);
        ASSERT_NE(cached.posts[0].imagePath, "");
    }

    // Fetches from the fixture's own server, so the test has to register its routes and start the
    // server first. Tests with a different server call fetch_news directly.
    NewsResult fetch(std::size_t count = 3, const std::atomic<bool>* cancel = nullptr) {
        return fetch_news(site(server), cache, count, cancel);
    }

    // Reads the file directly instead of through read_news_cache, because the reader leaves out
    // posts that the file does contain. A missing or malformed file throws and fails the test.
    json saved() { return json::parse(read_text(cache / "news.json")); }

    // The cache is exactly as SetUp left it.
    void expect_cache_untouched() {
        // Text equality also covers savedAt, so a rewrite with the same posts at a later second
        // would be noticed.
        EXPECT_EQ(read_text(cache / "news.json"), cached_json);
        // Two files: the cached picture and the leftover part file. The part file has to survive
        // as well, since a fetch that falls back to the cache must not clean up.
        EXPECT_EQ(files_in(cache / "img").size(), 2u);
    }

    TempDir dir;
    // Initialized from dir, so it must stay declared after it.
    fs::path cache = dir / "news-cache";
    std::string cached_json;
    NewsResult cached;
    // Not started by SetUp, because routes differ from test to test. A test that needs no network
    // leaves it stopped.
    FaultServer server;
};

TEST_F(NewsFetch, FolderDepotShowsTheCacheWithoutFetching) {
    // An empty site base is what news_site_base returns for a depot that is not on the web. There
    // is nothing to ask then, so the cached posts come back without an error text.
    const NewsResult result = fetch_news("", cache, 3, nullptr);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.posts, cached.posts);
    expect_cache_untouched();
}

TEST_F(NewsFetch, ApiMissingFeedGivesPostsAndRewritesTheCache) {
    // A 404 from the API is no error for the caller as long as the feed can be read.
    server.on("/api/v1/news", FaultServer::answer(404, "<html>Not found</html>"));
    server.on("/news/feed.xml", content(feed({"first", "second"})));
    server.start();

    const NewsResult result = fetch();
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(slugs_of(result.posts), (std::vector<std::string>{"first", "second"}));
    // The address is the one in the feed's link, not one built from the test server's site base.
    EXPECT_EQ(result.posts[0].url, "https://site.example/news/first");
    ASSERT_FALSE(server.requests().empty());
    // The API is asked first, and the count of 3 passed by fetch() turns up as the page size.
    EXPECT_EQ(server.requests()[0].target, "/api/v1/news?pageSize=3");

    const json doc = saved();
    ASSERT_EQ(doc["posts"].size(), 2u);
    EXPECT_EQ(doc["posts"][1]["slug"], "second");
    EXPECT_EQ(doc["posts"][1]["title"], "Feed second");
    EXPECT_EQ(doc["schema"], 1);
    // Twenty characters is the length of a UTC time such as 2026-03-07T10:00:00Z: ten for the
    // date, one for the T, eight for the time and one for the Z.
    EXPECT_EQ(doc["savedAt"].get<std::string>().size(), 20u);
    // The old picture and the leftover part file belong to no current post.
    EXPECT_TRUE(files_in(cache / "img").empty());
    EXPECT_EQ(read_news_cache(cache).posts, result.posts);
}

TEST_F(NewsFetch, BothSourcesFailingGiveTheCacheAndTheFeedsError) {
    server.on("/api/v1/news", FaultServer::answer(500, "oops"));
    server.on("/news/feed.xml", FaultServer::answer(503, "busy"));
    server.start();

    const NewsResult result = fetch();
    EXPECT_TRUE(result.fromCache);
    // The error comes from the source tried last. The API's 500 is not reported once the feed has
    // failed too.
    EXPECT_EQ(result.error, "HTTP 503");
    EXPECT_EQ(result.posts, cached.posts);
    // One request: a 503 is not tried again within the same fetch.
    EXPECT_EQ(hits(server, "/news/feed.xml"), 1);
    expect_cache_untouched();
}

TEST_F(NewsFetch, UnreachableServerGivesTheCacheAndTheClientsError) {
    std::string closed_site;
    {
        // Starting a server and destroying it yields an address whose port was in use a moment ago
        // and now has no listener, so the connection is refused without picking a fixed port
        // number.
        FaultServer gone;
        gone.start();
        closed_site = site(gone);
    }  // the port is closed now

    const NewsResult result = fetch_news(closed_site, cache, 3, nullptr);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.error, "could not connect to the server");
    EXPECT_EQ(result.posts, cached.posts);
    expect_cache_untouched();
}

TEST_F(NewsFetch, EmptyPostListIsASuccessWithNoPosts) {
    server.on("/api/v1/news", content(R"({"posts":[]})"));
    // The feed works and holds a post on purpose. If an empty API list were treated as a failure,
    // from-feed would appear in the result.
    server.on("/news/feed.xml", content(feed({"from-feed"})));
    server.start();

    const NewsResult result = fetch();
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.posts.empty());
    EXPECT_EQ(hits(server, "/news/feed.xml"), 0);
    EXPECT_TRUE(saved()["posts"].empty());
    // With no posts left, no picture belongs to one, so both files from SetUp are gone.
    EXPECT_TRUE(files_in(cache / "img").empty());
}

TEST_F(NewsFetch, ApiPostsAreFilteredAndLimitedToCount) {
    server.on("/api/v1/news",
              content(api_answer({api_post("Hello"), R"({"slug":"no-title","title":""})",
                                  api_post("a/b"), api_post("p1"), api_post("p2"), api_post("p3"),
                                  api_post("p4"), api_post("p5")})));
    server.start();

    // The server ignores the page size and sends eight posts, so the limit has to be applied to
    // what arrives. Three fall out first, for a capital letter, an empty title and a slash. Then
    // p1 to p3 fill the count, and p4 and p5 are left over.
    const NewsResult result = fetch(3);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(slugs_of(result.posts), (std::vector<std::string>{"p1", "p2", "p3"}));
    // For API posts the address is built from the site base and the slug.
    EXPECT_EQ(result.posts[0].url, site(server) + "/news/p1");
    EXPECT_EQ(result.posts[0].summary, "About p1");
    EXPECT_EQ(hits(server, "/news/feed.xml"), 0);
    EXPECT_EQ(saved()["posts"].size(), 3u);
}

TEST_F(NewsFetch, BrokenApiAnswersFallBackToTheFeed) {
    // In order: text that is no JSON, a posts value that is no list, a title of the wrong type,
    // extreme nesting, and a body 21 bytes over the limit. The last would count as a success with
    // no posts if its size were ignored, so it can't be mistaken for a fallback.
    const std::vector<std::string> answers = {
        "not json",
        R"({"posts":"none"})",
        api_answer({R"({"slug":"x","title":["not","text"]})"}),
        std::string(200000, '['),
        // Valid JSON, but larger than any answer is allowed to be.
        R"({"posts":[],"pad":")" + std::string(kMaxNewsDocumentBytes, 'x') + "\"}",
    };
    // A new server per answer gives every round its own routes. The cache is shared, and the first
    // round has already replaced the content from SetUp.
    for (const auto& answer : answers) {
        FaultServer local;
        local.on("/api/v1/news", content(answer));
        local.on("/news/feed.xml", content(feed({"rescued"})));
        local.start();
        const NewsResult result = fetch_news(site(local), cache, 3, nullptr);
        // Only the first 40 characters are printed, as some of these bodies are huge.
        EXPECT_EQ(result.error, "") << answer.substr(0, 40);
        EXPECT_EQ(slugs_of(result.posts), std::vector<std::string>{"rescued"})
            << answer.substr(0, 40);
    }
}

TEST_F(NewsFetch, OversizedFeedAfterFailedApiGivesTheCache) {
    // The feed is well formed and the added blanks are harmless, so its size is the one reason to
    // refuse it.
    server.on("/news/feed.xml", content(feed({"a"}) + std::string(kMaxNewsDocumentBytes, ' ')));
    server.start();  // the API path is not served: 404

    const NewsResult result = fetch();
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.error, http::kTooLarge);
    expect_cache_untouched();
}

TEST_F(NewsFetch, CoverPicturesAreDownloadedAndCached) {
    // All four pictures are served, including those that must not be fetched. The zero hits
    // further down then come from the client's choice and not from a missing route.
    server.on("/media/b.png", content(kPng));
    server.on("/media/small.jpg", content(kJpeg));
    server.on("/media/abs.png", content(kPng));
    server.on("/media/known.jpg", content(kJpeg));
    // The answer is built when the request arrives, because it contains the server's own address
    // and that includes the port.
    server.on("/api/v1/news", [this](const httplib::Request&, httplib::Response& res) {
        const std::string cover_html =
            R"({"html":"<img srcset=\"/media/small.jpg 200w, /media/b.png 480w\">"})";
        res.set_content(
            api_answer({api_post("srcset", cover_html),
                        api_post("plain-http", R"({"og":")" + server.url("/media/abs.png") + "\"}"),
                        api_post("known", R"({"og":"/media/known.jpg"})")}),
            "application/json");
    });
    server.start();
    // This picture is cached already and is not fetched again.
    const std::string known_url = server.url("/media/known.jpg");
    // Placed here after the start, since the file name depends on the full address with its port.
    write_text(news_image_path(cache, known_url), kJpeg);

    const NewsResult result = fetch();
    ASSERT_EQ(result.posts.size(), 3u);
    const NewsPost& srcset = result.posts[0];
    // Of the 200 and 480 wide candidates the larger one is taken. Its address is relative, so it
    // is joined to the site base and may be plain http, unlike a full http address written in the
    // cover.
    EXPECT_EQ(srcset.imageUrl, server.url("/media/b.png"));
    EXPECT_EQ(srcset.imagePath, path_to_utf8(news_image_path(cache, srcset.imageUrl)));
    EXPECT_EQ(fs::path(srcset.imagePath).extension(), ".png");
    EXPECT_EQ(read_text(srcset.imagePath), kPng);
    EXPECT_EQ(result.posts[1].imageUrl, "");  // http:// addresses are dropped
    EXPECT_EQ(result.posts[1].imagePath, "");
    EXPECT_EQ(result.posts[2].imagePath, path_to_utf8(news_image_path(cache, known_url)));

    EXPECT_EQ(hits(server, "/media/b.png"), 1);
    EXPECT_EQ(hits(server, "/media/small.jpg"), 0);
    EXPECT_EQ(hits(server, "/media/abs.png"), 0);
    EXPECT_EQ(hits(server, "/media/known.jpg"), 0);

    const json doc = saved();
    EXPECT_EQ(doc["posts"][0]["imageUrl"], srcset.imageUrl);
    // The path is left out of the file and worked out again from imageUrl when the cache is read.
    EXPECT_FALSE(doc["posts"][0].contains("imagePath"));
    // Two pictures remain, the new one and the one stored beforehand. Those from SetUp belong to
    // no current post and are removed.
    std::vector<std::string> pictures = {fs::path(srcset.imagePath).filename().string(),
                                         news_image_path(cache, known_url).filename().string()};
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(files_in(cache / "img"), pictures);

    // Post urls on an http:// site are not https:// addresses: the cache keeps none of them.
    EXPECT_TRUE(read_news_cache(cache).posts.empty());
}

TEST_F(NewsFetch, HttpsSiteRoundTripsThroughTheCache) {
    // Held until the end of the test, so the client accepts the certificate of the server below.
    const test::TrustTestCa trust;
    FaultServer secure(&test::shared_test_ca());
    secure.on("/media/cover.jpg", content(kJpeg));
    secure.on("/media/og.png", content(kPng));
    secure.on("/api/v1/news", [&secure](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            api_answer({api_post("relative", R"({"html":"<img src=\"/media/cover.jpg\">"})"),
                        api_post("absolute", R"({"og":")" + secure.url("/media/og.png") + "\"}"),
                        api_post("no-cover")}),
            "application/json");
    });
    secure.start();
    // Without https the cache would drop the relative posts' addresses, and the round trip below
    // would test something else.
    ASSERT_TRUE(site(secure).starts_with("https://"));

    const NewsResult result = fetch_news(site(secure), cache, 3, nullptr);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.posts.size(), 3u);
    EXPECT_EQ(result.posts[0].imageUrl, secure.url("/media/cover.jpg"));
    EXPECT_EQ(read_text(result.posts[0].imagePath), kJpeg);
    // A full address is accepted here because it is https.
    EXPECT_EQ(result.posts[1].imageUrl, secure.url("/media/og.png"));
    EXPECT_EQ(read_text(result.posts[1].imagePath), kPng);
    EXPECT_EQ(result.posts[2].imagePath, "");

    const NewsResult again = read_news_cache(cache);
    EXPECT_TRUE(again.fromCache);
    // Equality includes imagePath, so the reader has to find the same picture files again and
    // leave the post without a cover empty.
    EXPECT_EQ(again.posts, result.posts);
}

TEST_F(NewsFetch, BadPicturesAreNotKeptAndLeaveNoPartFiles) {
    // Atomic because the server's thread adds to it while the test's thread reads it.
    std::atomic<std::uint64_t> streamed{0};
    server.on("/img/good.png", content(kPng));
    server.on("/img/nine-mb.png", content(kPng + std::string(9'000'000, 'x')));
    // The padding brings the body to exactly kMaxNewsImageBytes, and it is listed as bad: a
    // picture has to be shorter than the limit to be kept.
    server.on("/img/exactly-limit.jpg",
              content(kJpeg + std::string(kMaxNewsImageBytes - kJpeg.size(), 'x')));
    // The body is a valid picture, so the status alone must rule it out.
    server.on("/img/error.png", FaultServer::answer(500, kPng));
    server.on("/img/empty.png", content(""));
    // Status and file name look right and only the content is wrong, so the check has to look at
    // the bytes received.
    server.on("/img/portal.jpg", content("<html>Log in to the hotel wifi</html>"));
    // No Content-Length: the limit has to be enforced while the bytes arrive.
    server.on("/img/endless.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
            // A block is 65536 bytes and starts with the PNG signature, so the stream passes as a
            // picture until the size stops it.
            static const std::string block = kPng + std::string(65536 - kPng.size(), 'x');
            // Ends the stream after 64 MiB, so that the test finishes with a failed expectation
            // instead of hanging if the client reads on.
            if (streamed >= (64u << 20)) {
                sink.done();
                return true;
            }
            // A failed write means the client has hung up. Bytes are counted after a successful
            // write, so streamed leaves out the block that failed.
            if (!sink.write(block.data(), block.size())) return false;
            streamed += block.size();
            return true;
        });
    });
    const std::vector<std::string> bad = {"nine-mb.png", "exactly-limit.jpg", "error.png",
                                          "empty.png",   "portal.jpg",        "endless.png"};
    std::vector<std::string> posts;
    for (const auto& name : bad) {
        // posts.size() is read before the push, so the slugs run p0, p1 and so on, and post i
        // belongs to bad[i].
        posts.push_back(
            api_post("p" + std::to_string(posts.size()), R"({"og":"/img/)" + name + R"("})"));
    }
    posts.push_back(api_post("good", R"({"og":"/img/good.png"})"));
    server.on("/api/v1/news", content(api_answer(posts)));
    server.start();

    // Ten is more than the seven posts, so none is cut off by the count.
    const NewsResult result = fetch(10);
    EXPECT_FALSE(result.fromCache);
    ASSERT_EQ(result.posts.size(), bad.size() + 1);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // A failed download leaves the post and its picture address in place and only the path
        // empty. One hit each shows that a bad picture is not requested twice.
        EXPECT_EQ(result.posts[i].imageUrl, server.url("/img/" + bad[i]));
        EXPECT_EQ(result.posts[i].imagePath, "") << bad[i];
        EXPECT_EQ(hits(server, "/img/" + bad[i]), 1) << bad[i];
    }
    ASSERT_NE(result.posts.back().imagePath, "");
    EXPECT_EQ(
        files_in(cache / "img"),
        std::vector<std::string>{fs::path(result.posts.back().imagePath).filename().string()});
    // The bound is half of the server's own stop at 64 MiB. It leaves room for bytes that sat in
    // socket buffers when the client gave up.
    EXPECT_LT(streamed.load(), 32u << 20) << "the endless picture was read far past the limit";
    EXPECT_EQ(saved()["posts"].size(), bad.size() + 1);
}

TEST_F(NewsFetch, CancelledFetchGivesTheCacheUntouched) {
    // Both sources would answer properly, so the set flag is the one cause for falling back to the
    // cache.
    server.on("/api/v1/news", content(api_answer({api_post("fresh")})));
    server.on("/news/feed.xml", content(feed({"fresh"})));
    server.start();
    const std::atomic<bool> cancel{true};

    const NewsResult result = fetch(3, &cancel);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_EQ(result.posts, cached.posts);
    expect_cache_untouched();
}

TEST_F(NewsFetch, CancelDuringPicturesStopsTheRemainingDownloads) {
    std::atomic<bool> cancel{false};
    // Runs on the server's thread while the client waits for this picture. By then the post list
    // has arrived, so the cancel hits the picture stage.
    server.on("/img/first.png", [&](const httplib::Request&, httplib::Response& res) {
        cancel = true;  // the window closes while the first picture is on its way
        res.set_content(kPng, "image/png");
    });
    server.on("/img/second.png", content(kPng));
    server.on("/api/v1/news",
              content(api_answer({api_post("first", R"({"og":"/img/first.png"})"),
                                  api_post("second", R"({"og":"/img/second.png"})")})));
    server.start();

    const NewsResult result = fetch(3, &cancel);
    // The texts are new and complete, so the result counts as fetched although its pictures are
    // missing.
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(slugs_of(result.posts), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(result.posts[0].imagePath, "");
    EXPECT_EQ(result.posts[1].imagePath, "");
    EXPECT_EQ(hits(server, "/img/second.png"), 0);
    // The first picture was answered in full but is not kept after the cancel, and the old files
    // are cleaned up as in an ordinary fetch.
    EXPECT_TRUE(files_in(cache / "img").empty());
    // Both posts are saved too, so a cancel at this stage does not lose the news already read.
    EXPECT_EQ(saved()["posts"].size(), 2u);
}

TEST_F(NewsFetch, HostileAddressesNeverWriteOutsideTheCache) {
    server.on("/api/v1/news", content(api_answer({
                                  api_post("escape", R"({"og":"/../../../../../tmp/escape.png"})"),
                                  api_post("encoded", R"({"og":"/..%2f..%2fnews.json"})"),
                                  api_post("nul", R"({"og":"/a\u0000/../b.png"})"),
                                  api_post("control", R"({"og":"/x.png\r\nX-Injected: 1"})"),
                                  R"({"slug":"../up","title":"T","cover":{"og":"/y.png"}})",
                                  R"({"slug":"a\u0000b","title":"T"})",
                              })));
    // The addresses as the server sees them: dot segments removed, %2f decoded.
    server.on("/tmp/escape.png", content(kPng));
    server.on("/../../news.json", content(kJpeg));
    server.start();

    const NewsResult result = fetch(10);
    EXPECT_EQ(slugs_of(result.posts),
              (std::vector<std::string>{"escape", "encoded", "nul", "control"}));
    // The first two downloads succeed. Their dots do no harm because the file name is a hash and
    // takes no part of the address path.
    EXPECT_NE(result.posts[0].imagePath, "");
    EXPECT_NE(result.posts[1].imagePath, "");
    // A NUL or a line break makes the address unusable. The post stays, without a picture.
    EXPECT_EQ(result.posts[2].imageUrl, "");
    EXPECT_EQ(result.posts[3].imageUrl, "");
    // The picture served for the encoded address starts with byte 0xff, so a leading brace shows
    // that it did not overwrite news.json.
    EXPECT_EQ(read_text(cache / "news.json").substr(0, 1), "{");

    // Everything written lies in the cache: news.json and hash-named pictures.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"news-cache"});
    for (const auto& entry : fs::recursive_directory_iterator(cache)) {
        const fs::path relative = fs::relative(entry.path(), cache);
        if (entry.is_directory()) {
            EXPECT_EQ(relative, "img");
            continue;
        }
        if (relative == "news.json") continue;
        EXPECT_EQ(relative.parent_path(), "img") << relative;
        const std::string name = relative.filename().string();
        // 32 hex digits plus a four-character ending such as .png. An ending like .json would make
        // it 37.
        EXPECT_EQ(name.size(), 36u) << name;
        // The first character that is no lowercase hex digit must be at index 32, where the dot
        // stands.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
    }
}

}  // namespace
}  // namespace emw
