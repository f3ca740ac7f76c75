#include "news/news.h"

#include <array>
#include <fstream>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/http.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kConnectTimeoutMs = 6000;
constexpr std::int32_t kDocumentTimeoutMs = 10000;
constexpr std::int32_t kImageTimeoutMs = 15000;

bool is_set(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

http::Options request_options(std::int32_t transfer_timeout_ms, std::uint64_t max_bytes,
                              const std::atomic<bool>* cancel) {
    http::Options options;
    options.connect_timeout_ms = kConnectTimeoutMs;
    options.transfer_timeout_ms = transfer_timeout_ms;
    options.cancel = cancel;
    options.max_bytes = max_bytes;
    return options;
}

// GETs a document into memory. False with failure set unless the status is 2xx.
bool get_document(const std::string& url, const std::atomic<bool>* cancel, std::string& body,
                  std::string& failure) {
    http::Response response = http::detail::do_get(
        url, request_options(kDocumentTimeoutMs, kMaxNewsDocumentBytes, cancel));
    if (response.status >= 200 && response.status <= 299) {
        body = std::move(response.body);
        return true;
    }
    if (response.status != 0) {
        failure = "HTTP " + std::to_string(response.status);
    } else if (!response.error.empty()) {
        failure = response.error;
    } else {
        // The client leaves the text empty only when the status line was unreadable.
        failure = "the server's answer could not be read";
    }
    return false;
}

bool fetch_from_api(std::string_view site_base, std::size_t count, const std::atomic<bool>* cancel,
                    std::vector<NewsPost>& posts, std::string& failure) {
    const std::string url =
        std::string(site_base) + "/api/v1/news?pageSize=" + std::to_string(count);
    std::string body;
    if (!get_document(url, cancel, body, failure)) return false;
    try {
        posts = parse_news_json(body, site_base, count);
    } catch (const Error& e) {
        failure = e.what();
        return false;
    }
    return true;
}

bool fetch_from_feed(std::string_view site_base, std::size_t count, const std::atomic<bool>* cancel,
                     std::vector<NewsPost>& posts, std::string& failure) {
    std::string body;
    if (!get_document(std::string(site_base) + "/news/feed.xml", cancel, body, failure)) {
        return false;
    }
    posts = parse_news_atom(body, count);
    return true;
}

// A cached picture must be a PNG or a JPEG: a web page answered with 200 (a captive portal, an
// error page) would otherwise stay cached in place of the picture for good.
bool starts_like_picture(const fs::path& path) {
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr unsigned char kJpeg[] = {0xff, 0xd8, 0xff};
    std::array<char, sizeof kPng> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    auto matches = [&](const unsigned char* magic, std::size_t size) {
        if (got < size) return false;
        for (std::size_t i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(head[i]) != magic[i]) return false;
        }
        return true;
    };
    return matches(kPng, sizeof kPng) || matches(kJpeg, sizeof kJpeg);
}

// Downloads one picture into image + ".part" and renames it to image when it is complete, not
// empty, smaller than the limit and a picture; otherwise the ".part" file is deleted.
void download_image(const std::string& url, const fs::path& image,
                    const std::atomic<bool>* cancel) {
    fs::path part = image;
    part += ".part";
    const http::Response response = http::detail::do_get_to_file(
        url, part, request_options(kImageTimeoutMs, kMaxNewsImageBytes, cancel));
    std::error_code ec;
    bool keep = response.status >= 200 && response.status <= 299;
    if (keep) {
        const std::uintmax_t size = fs::file_size(part, ec);
        keep = !ec && size > 0 && size < kMaxNewsImageBytes && starts_like_picture(part);
    }
    if (keep) {
        fs::rename(part, image, ec);
        keep = !ec;
    }
    if (!keep) fs::remove(part, ec);
}

// Makes sure each post's picture is cached and points imagePath at it.
void cache_images(const fs::path& cache_dir, std::vector<NewsPost>& posts,
                  const std::atomic<bool>* cancel) {
    std::error_code ec;
    fs::create_directories(cache_dir / "img", ec);
    for (NewsPost& post : posts) {
        if (post.imageUrl.empty()) continue;
        const fs::path image = news_image_path(cache_dir, post.imageUrl);
        // Once cancelled, every further download would only connect to be stopped again.
        if (!fs::is_regular_file(image, ec) && !is_set(cancel)) {
            download_image(post.imageUrl, image, cancel);
        }
        if (fs::is_regular_file(image, ec)) post.imagePath = path_to_utf8(image);
    }
}

}  // namespace

std::string news_site_base(std::string_view depot_url) {
    if (!depot_url.starts_with("https://") && !depot_url.starts_with("http://")) return {};
    const std::size_t authority = depot_url.find("://") + 3;
    const std::size_t slash = depot_url.find('/', authority);
    return std::string(depot_url.substr(0, slash));
}

NewsResult fetch_news(std::string_view site_base, const fs::path& cache_dir, std::size_t count,
                      const std::atomic<bool>* cancel) {
    if (site_base.empty()) return read_news_cache(cache_dir);

    std::vector<NewsPost> posts;
    std::string failure;
    bool fetched = fetch_from_api(site_base, count, cancel, posts, failure);
    if (!fetched && is_set(cancel)) {
        // The feed would be stopped the same way; its failure would read the same.
        failure = "cancelled";
    } else if (!fetched) {
        fetched = fetch_from_feed(site_base, count, cancel, posts, failure);
    }
    if (!fetched) {
        NewsResult cached = read_news_cache(cache_dir);
        cached.error = failure;
        return cached;
    }

    NewsResult result;
    result.posts = std::move(posts);
    cache_images(cache_dir, result.posts, cancel);
    try {
        write_news_cache(cache_dir, result.posts);
    } catch (const Error&) {
        // The fresh posts are shown anyway; the next fetch writes the cache again.
    }
    prune_news_images(cache_dir, result.posts);
    return result;
}

}  // namespace emw
