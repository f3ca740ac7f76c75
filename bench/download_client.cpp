// The Windows side of the download benchmark (bench_download --wine): the same download step as
// its "ours" side, run by the Windows build under wine, so that the WinHTTP client is measured
// through the same proxy, against the same nginx and next to the same curl as the libcurl one.
//
//   bench_download_client --depot-folder DIR --url URL --root DIR --ca FILE [--workers N]
//                         [--plain]
//
// Makes the plan of a fresh install from the folder depot (no network), trusts the authority in
// FILE (PEM) for the https server, then runs Engine::download of that plan from URL into the
// root's staging folder (with --plain: only fetches its objects, see download_plain.h) and prints
// "download seconds <s>" (that alone, without the program's start or the plan). Exits 1 with the
// reason on standard error when anything fails.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "download_plain.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/keys.h"
#include "engine/download.h"
#include "engine/engine.h"
#include "support/signing.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;

namespace {

struct Settings {
    fs::path depot_folder;
    std::string url;
    fs::path root;
    fs::path ca;
    int workers = 4;
    bool plain = false;
};

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--depot-folder") settings.depot_folder = emw::path_from_utf8(value());
        else if (arg == "--url") settings.url = value();
        else if (arg == "--root") settings.root = emw::path_from_utf8(value());
        else if (arg == "--ca") settings.ca = emw::path_from_utf8(value());
        else if (arg == "--workers") settings.workers = std::stoi(value());
        else if (arg == "--plain") settings.plain = true;
        else throw std::runtime_error("unknown option " + arg);
    }
    if (settings.depot_folder.empty() || settings.url.empty() || settings.root.empty() ||
        settings.ca.empty()) {
        throw std::runtime_error("--depot-folder, --url, --root and --ca are needed");
    }
    return settings;
}

emw::EngineOptions engine_options(const Settings& settings, const fs::path& root,
                                  const std::string& depot, const emw::PublicKey& key) {
    emw::EngineOptions options = emw::default_engine_options();
    options.root = root;
    options.depot = depot;
    options.key = key;
    options.workers = settings.workers;
    return options;
}

int run(const Settings& settings) {
    emw::Engine planner(engine_options(settings, settings.root / "plan-root",
                                       emw::path_to_utf8(settings.depot_folder),
                                       emw::test::test_public_key()));
    const emw::Plan plan = planner.check(nullptr);

    emw::test::TrustTestCa trust(settings.ca);
    emw::Engine engine(engine_options(settings, settings.root / "engine-root", settings.url,
                                      emw::builtin_public_key()));
    const fs::path plain_out = settings.root / "plain";
    fs::create_directories(plain_out);
    const std::vector<emw::FileEntry> objects = emw::download_work_list(plan);
    const auto start = std::chrono::steady_clock::now();
    if (settings.plain) {
        emw::bench::fetch_plain(objects, settings.url, plain_out, settings.workers);
    } else {
        engine.download(plan);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("download seconds %.6f\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_download_client: %s\n", error.what());
        return 1;
    }
}
