// The project's news for the launcher: fetched from the website's news API, else from its Atom
// feed, else taken from the cache inside the install, together with the posts' cover pictures.
//
// fetch_news runs on the window's news thread, never on the interface thread; the only data it
// shares is the cancel flag. The parsers and the cache live in news_parse.h and news_cache.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "news/news_cache.h"
#include "news/news_parse.h"

namespace emw {

// Largest API answer or feed read into memory.
inline constexpr std::uint64_t kMaxNewsDocumentBytes = 4ull << 20;
// Cover pictures must be smaller than this (8 MiB); larger downloads are abandoned as they pass it.
inline constexpr std::uint64_t kMaxNewsImageBytes = 8ull << 20;

// The scheme and authority of a web depot's URL ("https://host:8443/depot/" gives
// "https://host:8443"); empty unless the URL begins with "https://" or "http://".
std::string news_site_base(std::string_view depot_url);

// Fetches up to count posts: first site_base + "/api/v1/news?pageSize=<count>", then, when that
// fails in any way, site_base + "/news/feed.xml". On success the cover pictures of the posts are
// downloaded into <cache_dir>/img through ".part" files (a picture is kept only when it is
// complete, not empty, smaller than 8 MiB and starts as a PNG or JPEG; others are skipped
// silently), news.json is rewritten (a failure there is ignored), the img folder is pruned to the
// posts' pictures, and the posts come back with fromCache false.
// When both sources fail, or the cancel flag stops the fetch before posts arrived, the result is
// read_news_cache(cache_dir) with error set to the last failure's text ("HTTP 503", "cancelled",
// the HTTP client's other texts); the cache is then left untouched. An empty site_base (a folder
// depot) gives read_news_cache(cache_dir) without any request. Once cancel is set, no further
// picture is requested. Never throws.
// Blocks on the network: up to 6 s to connect, 10 s per wait for the documents and 15 s per wait
// for each picture. Reads at most kMaxNewsDocumentBytes per document into memory.
NewsResult fetch_news(std::string_view site_base, const std::filesystem::path& cache_dir,
                      std::size_t count, const std::atomic<bool>* cancel);

}  // namespace emw
