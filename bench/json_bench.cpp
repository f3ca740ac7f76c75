// JSON reading next to the JSON library's plain parse of the same text, in the same run:
//
//   1. A manifest of 100 000 files: the bounded reader (parse_json_document) and the whole
//      manifest reader (parse_manifest: the reader plus every path, digest and case rule).
//   2. A news answer of 1 000 000 empty posts: the bounded reader behind the news (parse_json_bounded
//      with the news limit) and the whole parse_news_json (which reads every element, as none
//      is a post it can show).
//
// The plain parse has no nesting limit and is linear; each bounded reader must take at most 1.5
// times its processor time (a reader that rescans arrays grows with the square of their length
// and misses the target by orders of magnitude at these sizes). The whole readers are shown
// beside them: they add the rules of every path, digest and post, which a plain parse does not
// do, so they are not held to that ratio.
//
// Usage: bench_json [--files N] [--posts N] [--rounds N]
// Each figure is the best of the rounds by processor time (std::clock); wall times are printed
// beside it. Exits 1 when a target is missed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_data.h"
#include "depot/error.h"
#include "depot/json_read.h"
#include "depot/manifest.h"
#include "depot/sha256.h"
#include "news/news_parse.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTarget = 1.5;

struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

Timing best_of(int rounds, const std::function<void()>& run) {
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        run();
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        if (cpu < best.cpu) best = {emw::bench::seconds_since(start), cpu};
    }
    return best;
}

// A manifest as the publisher writes it: nested folders, distinct digests, sizes and csizes.
std::string manifest_text(int files) {
    std::string text = R"({"build":"b1","createdAt":"2026-01-31T18:05:09Z","files":[)";
    for (int i = 0; i < files; ++i) {
        if (i > 0) text += ',';
        const std::string path = "data/pack" + std::to_string(i % 97) + "/level" +
                                 std::to_string(i % 13) + "/asset-" + std::to_string(i) + ".bin";
        text += R"({"csize":)" + std::to_string(1000 + i) + R"(,"path":")" + path +
                R"(","sha256":")" + emw::sha256_hex(path) + R"(","size":)" +
                std::to_string(4000 + i) + "}";
    }
    text += R"(],"package":"client","platform":"windows-x64","root":"game","schema":1,)"
            R"("version":"1.0.0"})";
    return text;
}

std::string news_text(int posts) {
    std::string text = R"({"posts":[)";
    text.reserve(text.size() + 3 * static_cast<std::size_t>(posts) + 2);
    for (int i = 0; i < posts; ++i) text += i > 0 ? ",{}" : "{}";
    text += "]}";
    return text;
}

struct Row {
    const char* name;
    Timing timing;
    bool held_to_target = true;
};

// Prints the rows against the plain parse; false when one misses the target.
bool report(const char* title, std::size_t bytes, const Timing& plain, const std::vector<Row>& rows) {
    std::printf("\n%s (%.1f MiB of text)\n", title, static_cast<double>(bytes) / 1048576.0);
    std::printf("  %-44s %9s %9s %8s\n", "", "cpu (s)", "wall (s)", "x plain");
    std::printf("  %-44s %9.3f %9.3f %8s\n", "plain parse (library, no limit)", plain.cpu,
                plain.wall, "1.00");
    bool ok = true;
    for (const Row& row : rows) {
        const double ratio = row.timing.cpu / plain.cpu;
        const bool met = !row.held_to_target || ratio <= kTarget;
        ok = ok && met;
        std::printf("  %-44s %9.3f %9.3f %8.2f%s\n", row.name, row.timing.cpu, row.timing.wall, ratio,
                    met ? (row.held_to_target ? "" : "  (shown)") : "  (target missed)");
    }
    std::fflush(stdout);
    return ok;
}

int parse_count(const char* text) {
    const int value = std::atoi(text);
    if (value <= 0) {
        std::fprintf(stderr, "bench_json: a positive number is needed, not '%s'\n", text);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    using emw::bench::require;
    int files = 100000;
    int posts = 1000000;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--files") {
            files = parse_count(argv[++i]);
        } else if (i + 1 < argc && arg == "--posts") {
            posts = parse_count(argv[++i]);
        } else if (i + 1 < argc && arg == "--rounds") {
            rounds = parse_count(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_json [--files N] [--posts N] [--rounds N]\n");
            return 2;
        }
    }

    try {
        bool ok = true;
        const std::string manifest = manifest_text(files);
        require(emw::parse_manifest(manifest).files.size() == static_cast<std::size_t>(files),
                "the manifest reader lost files");
        const Timing manifest_plain = best_of(rounds, [&] {
            require(nlohmann::json::parse(manifest)["files"].size() == static_cast<std::size_t>(files),
                    "plain parse");
        });
        const Timing manifest_reader = best_of(rounds, [&] {
            require(emw::parse_json_document(manifest, "manifest: ")["files"].size() ==
                        static_cast<std::size_t>(files),
                    "bounded reader");
        });
        const Timing manifest_whole = best_of(rounds, [&] { emw::parse_manifest(manifest); });
        ok = report(("Manifest of " + std::to_string(files) + " files").c_str(), manifest.size(),
                    manifest_plain,
                    {{"bounded reader (parse_json_document)", manifest_reader},
                     {"whole reader with every rule (parse_manifest)", manifest_whole, false}}) &&
             ok;

        const std::string news = news_text(posts);
        const Timing news_plain = best_of(rounds, [&] {
            require(nlohmann::json::parse(news)["posts"].size() == static_cast<std::size_t>(posts),
                    "plain parse");
        });
        const Timing news_reader = best_of(rounds, [&] {
            require(emw::detail::parse_news_document(news)["posts"].size() ==
                        static_cast<std::size_t>(posts),
                    "bounded reader");
        });
        const Timing news_whole = best_of(rounds, [&] {
            require(emw::parse_news_json(news, "https://h", 3).empty(), "no post expected");
        });
        ok = report(("News answer of " + std::to_string(posts) + " empty posts").c_str(),
                    news.size(), news_plain,
                    {{"bounded reader (parse_news_document)", news_reader},
                     {"whole reader (parse_news_json)", news_whole, false}}) &&
             ok;

        std::printf("\nbest of %d rounds by processor time; target: at most %.1fx the plain parse\n",
                    rounds, kTarget);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_json: %s\n", e.what());
        return 1;
    }
}
