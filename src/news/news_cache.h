// The news cache inside an install: news.json with the last good result, and img/ with the
// cover pictures of its posts, one file per image address.
//
// The cache folder is used by the news thread only; these functions keep no state. Nothing a feed
// says becomes part of a path: image files are named by a hash of their address.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "news/news_parse.h"

namespace emw {

// <install root>/.emwupdate/news-cache.
std::filesystem::path news_cache_dir(const std::filesystem::path& root);

// <cache>/img/ + the first 32 hex digits of the SHA-256 of the address + ".png" when the address,
// lower-cased, ends in ".png", else ".jpg". Touches no disk.
std::filesystem::path news_image_path(const std::filesystem::path& cache_dir,
                                      std::string_view image_url);

// The posts of <cache>/news.json, keeping those whose slug obeys the slug rule and whose url is an
// https:// address; imagePath is set where the cover picture is cached as a regular file.
// Never fails: a missing, unreadable or malformed cache gives no posts. fromCache is true and
// error empty.
NewsResult read_news_cache(const std::filesystem::path& cache_dir);

// The text of news.json: {"posts": [...], "savedAt": saved_at, "schema": 1}, one space per
// nesting level, members in ascending name order, imagePath left out. Bytes that are not valid
// UTF-8 are written as U+FFFD.
std::string news_cache_json(const std::vector<NewsPost>& posts, std::string_view saved_at);

// Replaces <cache>/news.json atomically with the posts and the current UTC time. Throws Error
// with the file utilities' texts.
void write_news_cache(const std::filesystem::path& cache_dir, const std::vector<NewsPost>& posts);

// Deletes every entry of <cache>/img that is not the cached picture of one of the posts (older
// pictures, leftover ".part" files). Failures are ignored.
void prune_news_images(const std::filesystem::path& cache_dir, const std::vector<NewsPost>& posts);

}  // namespace emw
