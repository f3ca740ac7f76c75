// Engine::download against real depots published with emw-depot's library (folders, nginx) and
// hostile ones (the fault-injecting server, objects replaced on disk).
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/http.h"
#include "depot/manifest.h"
#include "depot/sha256.h"
#include "engine/download.h"
#include "engine/engine.h"
#include "support/depot_builder.h"
#include "support/failing_file_ops.h"
#include "support/fault_server.h"
#include "support/latency_proxy.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/test_ca.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::BuildFile;
using test::FailingFileOps;
using test::FaultServer;
using test::FileOpKind;

// Serves as a stand-alone zlib compressor for objects that tests plant in a depot by hand. The
// result is a complete zlib stream, so it inflates cleanly and only a check of the content can
// reject it.
std::string compress_bytes(const std::string& content, int level = Z_DEFAULT_COMPRESSION) {
    // compressBound gives the worst-case length, so the buffer fits even content that does not
    // compress. compress2 then overwrites size with the length it really used, and without the
    // resize below the object would end in leftover zero bytes.
    uLongf size = compressBound(content.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(content.data()), content.size(), level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// Gives 0 both for an empty file and for one that is missing or unreadable. Checks of an upper
// bound therefore also pass when the file was never created.
std::uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// Names and sizes of everything in a folder (empty when it does not exist).
std::map<std::string, std::uint64_t> listing(const fs::path& dir) {
    std::map<std::string, std::uint64_t> names;
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing, so callers can list the
    // staging folder after a failure without first checking that it was created.
    if (!fs::is_directory(dir, ec)) return names;
    for (const auto& item : fs::directory_iterator(dir)) {
        names[item.path().filename().string()] = size_of(item.path());
    }
    return names;
}

// Sends 64 KiB blocks for as long as the client reads them, with no length.
void endless(const httplib::Request&, httplib::Response& response) {
    // A chunked answer carries no Content-Length, so the client can't refuse it from the headers
    // and has to count the bytes as they arrive. The block is static because the provider runs
    // once per block, and it is only read, so several connections can share it.
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                              static const std::string block(64 * 1024, 'z');
                                              // write returns false once the client has gone, and
                                              // passing that on ends the provider. Without it the
                                              // handler would have no way to stop.
                                              return sink.write(block.data(), block.size());
                                          });
}

// Progress and log as the engine reports them, from several threads.
struct Recorder {
    // The callbacks capture this, so the recorder must outlive every download the engine runs.
    // Attaching replaces whatever log and progress callbacks the engine had before.
    void attach(Engine& engine) {
        engine.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        };
        engine.progress = [this](const Progress& event) {
            // fetch_add returns the count before the call: 0 for a caller that is alone, 1 or more
            // when another thread is still between here and the fetch_sub below. Two overlapping
            // calls get 0 and 1, and the second sets the flag.
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::yield();  // widen the window an unserialised caller would hit
            {
                // The lock is needed even though progress calls should not overlap: if they did,
                // unguarded push_backs would race, and the test would crash instead of reporting
                // the overlap.
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            inside.fetch_sub(1);
        };
    }
    // Reads log without taking the mutex, so call it only after the download has returned and no
    // worker can still be logging.
    std::vector<std::string> retry_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            // rfind with position 0 can only match at the start of the line, so this is a prefix
            // test that doesn't search the rest.
            if (line.rfind("Retrying ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    // Guards log and events while a download runs; the tests read both directly once it is over.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<Progress> events;
    // Number of threads inside the progress callback at this moment; back at 0 between calls.
    std::atomic<int> inside{0};
    // Sticky: nothing resets it, so an overlap in one download also fails the progress checks of
    // later downloads in the same test.
    std::atomic<bool> overlapped{false};
};

// Shared ground for the download tests. The usual order is publish, fresh_plan, possibly some
// damage to the depot or the staging folder, then download or download_error, then the expect_
// helpers. The plan is made from the undamaged depot, so its digests and sizes stay right whatever
// the objects are replaced with afterwards.
class DownloadTest : public ::testing::Test {
protected:
    fs::path depot() const { return depot_dir.path(); }
    // A child of the temporary folder, not the folder itself. It doesn't exist until something
    // creates it, and a test can remove it whole between cases to start from a fresh install.
    fs::path root() const { return root_dir / "Emberwake"; }
    // Three kinds of name appear here for an object: the bare digest for verified content, the
    // digest with ".z" for compressed bytes still arriving, and the digest with ".tmp" for
    // inflated content that has not been given its final name.
    fs::path staged() const { return root() / ".emwupdate" / "staging" / "objects"; }
    fs::path object_file(const std::string& sha256) const {
        return depot() / path_from_utf8(object_path(sha256));
    }

    // Records the content by digest, so files with equal content share one entry, just as they
    // share one object in the depot. Entries add up over several calls.
    void publish(const std::vector<BuildFile>& files, const std::string& package = "client") {
        test::DepotBuild build;
        build.package = package;
        test::publish_files(depot(), files, build);
        for (const BuildFile& file : files) contents[sha256_hex(file.content)] = file.content;
    }

    EngineOptions options() const {
        EngineOptions options = default_engine_options();
        options.root = root();
        options.depot = path_to_utf8(depot());
        // fresh_plan checks the folder depot's signed index with this key, so it has to match the
        // key the test depots are signed with.
        options.key = test::test_public_key();
        return options;
    }
    // For downloads only. The plans given to these engines were already checked through the folder
    // depot, so the servers behind the URL need to offer nothing but objects.
    EngineOptions web_options(const std::string& url) const {
        EngineOptions web = options();
        web.depot = url;
        web.key = builtin_public_key();
        return web;
    }

    // The plan of a fresh install from the folder depot.
    Plan fresh_plan() {
        Engine engine(options());
        return engine.check(nullptr);
    }
    // Returns a reference into the plan, so the plan must outlive it. If two packages write the
    // same path, the first one in plan order is returned.
    const FileEntry& entry(const Plan& plan, const std::string& path) const {
        for (const PackagePlan& package : plan.package_plans) {
            for (const FileEntry& file : package.to_write) {
                if (file.path == path) return file;
            }
        }
        throw std::runtime_error("no file " + path + " in the plan");
    }

    // Builds a new engine for each call, so nothing passes from one run to the next in memory;
    // what a second run can pick up is what the first left on disk. The recorder and the cancel
    // flag are shared by all runs of a test.
    void download(const Plan& plan, EngineOptions engine_options, FileOps* ops = nullptr) {
        Engine engine(std::move(engine_options));
        recorder.attach(engine);
        if (ops) engine.set_file_ops(ops);
        engine.cancel = &cancel;
        engine.download(plan);
    }
    // Catches just Error, the type whose text is shown to users. Any other exception escapes and
    // fails the test. The "<no error>" result can't be confused with an error that has an empty
    // text.
    std::string download_error(const Plan& plan, EngineOptions engine_options,
                               FileOps* ops = nullptr) {
        try {
            download(plan, std::move(engine_options), ops);
        } catch (const Error& e) {
            return e.what();
        }
        return "<no error>";
    }

    // Every object of the plan is staged under its digest with the right content, and nothing
    // else is left in the staging folder.
    void expect_all_staged(const Plan& plan) {
        // Compares two sets of names, so a missing object and a leftover ".z" or ".tmp" file both
        // show up as a difference. Files with the same content count as one object.
        std::set<std::string> expected;
        for (const FileEntry& file : download_work_list(plan)) expected.insert(file.sha256);
        std::set<std::string> present;
        for (const auto& [name, size] : listing(staged())) present.insert(name);
        EXPECT_EQ(present, expected);
        for (const std::string& sha : expected) {
            EXPECT_EQ(test::read_text(staged() / sha), contents[sha]) << sha;
        }
    }

    // Download events: phase, a fixed total, never overlapping, and the last one complete.
    void expect_download_progress(std::uint64_t total) {
        EXPECT_FALSE(recorder.overlapped) << "progress calls overlapped";
        // Has to stop here when there are no events, because back() below is undefined on an empty
        // vector. ASSERT leaves this helper only; the calling test goes on.
        ASSERT_FALSE(recorder.events.empty());
        for (const Progress& event : recorder.events) {
            EXPECT_EQ(event.phase, static_cast<int>(ProgressPhase::Download));
            EXPECT_EQ(event.total, total);
            // A failed attempt must not have its bytes counted twice, or done would pass the total
            // when the object is fetched again.
            EXPECT_LE(event.done, total);
        }
        EXPECT_EQ(recorder.events.back().done, total);
    }

    test::TempDir depot_dir;
    test::TempDir root_dir;
    std::map<std::string, std::string> contents;  // digest -> content of the published files
    // Atomic because a test sets it from a second thread while the workers read it. Once set it
    // stays set, so a later download in the same test would be cancelled too.
    std::atomic<bool> cancel{false};
    // Collects over all downloads of a test. Loops that check the exact log or events clear them
    // at the start of each case.
    Recorder recorder;
};

// The total that progress should report: compressed bytes, with each distinct object counted once
// however many files use it.
std::uint64_t total_csize(const Plan& plan) {
    std::uint64_t total = 0;
    for (const FileEntry& file : download_work_list(plan)) total += file.csize;
    return total;
}

// Six files but five objects, since a.pak and b.pak have equal content. The set covers content
// that barely compresses, content that compresses very well, a tiny file and an empty one, whose
// object still holds a small zlib stream.
const std::vector<BuildFile> kGameFiles = {
    {"EMW.exe", test::pattern_bytes(300000, 1)},
    {"data/a.pak", test::pattern_bytes(70000, 2)},
    {"data/b.pak", test::pattern_bytes(70000, 2)},  // same content as a.pak
    {"data/c.pak", std::string(200000, 'c')},
    {"readme.txt", "Read me."},
    {"empty.txt", ""},
};

// ---- Good depots --------------------------------------------------------------------------------

TEST_F(DownloadTest, FolderDepotStagesEveryDistinctObjectVerifiedAndTouchesNothingElse) {
    publish(kGameFiles);
    const Plan plan = fresh_plan();
    EngineOptions with_three = options();
    with_three.workers = 3;
    download(plan, with_three);

    expect_all_staged(plan);
    // The count is of objects, not files: kGameFiles has six files and two share an object, so the
    // line says 5. Comparing the whole log also shows that no attempt was retried.
    EXPECT_EQ(recorder.log, std::vector<std::string>{"Downloading 5 files (" +
                                                     format_bytes(total_csize(plan)) + ")"});
    expect_download_progress(total_csize(plan));
    // Only the state folder's staging area was written.
    EXPECT_EQ(listing(root()).size(), 1u);
    EXPECT_TRUE(fs::is_directory(root() / ".emwupdate"));
    EXPECT_EQ(listing(root() / ".emwupdate").size(), 1u);
}

TEST_F(DownloadTest, WebDepotOverHttpAndHttpsStagesEveryObject) {
    publish(kGameFiles);
    const Plan plan = fresh_plan();
    test::NginxServer nginx(depot());
    test::TrustTestCa trust;
    for (const std::string& url : {nginx.http_url(), nginx.https_url()}) {
        SCOPED_TRACE(url);
        // Without this the second URL would find every object staged by the first and would pass
        // without a download.
        fs::remove_all(root());
        recorder.events.clear();
        download(plan, web_options(url));
        expect_all_staged(plan);
        expect_download_progress(total_csize(plan));
    }
}

TEST_F(DownloadTest, PlanWithNothingToWriteDownloadsNothingAndCreatesNoFolder) {
    publish({{"readme.txt", "Read me."}});
    // Equal content already in place leaves the plan with nothing to write, which the ASSERT below
    // confirms before the download is judged.
    test::write_text(root() / "game/readme.txt", "Read me.");
    const Plan plan = fresh_plan();
    ASSERT_TRUE(plan.package_plans.at(0).to_write.empty());
    download(plan, options());
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(fs::exists(root() / ".emwupdate"));
}

// ---- Staged and partial files from an earlier run -----------------------------------------------

class StagedFilesTest : public DownloadTest {
protected:
    // The order matters: the plan needs the published depot, the server needs the object's
    // compressed bytes, and the handler is registered before the server starts.
    void SetUp() override {
        publish({{"EMW.exe", test::pattern_bytes(400000, 7)}});
        plan = fresh_plan();
        game = entry(plan, "EMW.exe");
        compressed = test::read_text(object_file(game.sha256));
        // Offsets into compressed are used as offsets of the download, so the stored object must
        // be exactly as long as the plan says.
        ASSERT_EQ(compressed.size(), game.csize);
        server.on("/depot/" + object_path(game.sha256), FaultServer::ranged(compressed));
        server.start();
    }
    // One entry per request in the order received. An empty string stands for a request without a
    // Range header, which asks for the whole object.
    std::vector<std::string> ranges() const {
        std::vector<std::string> seen;
        for (const test::SeenRequest& request : server.requests()) {
            seen.push_back(request.header("Range"));
        }
        return seen;
    }
    fs::path partial() const { return staged() / (game.sha256 + ".z"); }

    Plan plan;
    FileEntry game;
    std::string compressed;
    FaultServer server;
};

TEST_F(StagedFilesTest, WebDownloadResumesFromThePartialFile) {
    // The first 100000 compressed bytes are at offsets 0 to 99999, so the resumed request must
    // start at offset 100000.
    test::write_text(partial(), compressed.substr(0, 100000));
    download(plan, web_options(server.url("/depot/")));
    expect_all_staged(plan);
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=100000-"});
    EXPECT_FALSE(fs::exists(partial()));
    expect_download_progress(game.csize);
    EXPECT_GE(recorder.events.front().done, 100000u);  // the partial bytes count from the start
}

TEST_F(StagedFilesTest, CompleteStagedObjectIsUsedWithoutAnyRequest) {
    // Under the bare digest the staging folder holds inflated content, not the compressed object.
    // Progress still counts the object's full compressed size, though nothing is transferred.
    test::write_text(staged() / game.sha256, contents[game.sha256]);
    download(plan, web_options(server.url("/depot/")));
    EXPECT_TRUE(server.requests().empty());
    expect_all_staged(plan);
    expect_download_progress(game.csize);
}

TEST_F(StagedFilesTest, DamagedStagedObjectIsDownloadedAgain) {
    // With the length correct, only hashing the content can tell this file from the real object,
    // so the test fails if a staged file is accepted by its size.
    test::write_text(staged() / game.sha256, test::pattern_bytes(400000, 8));  // right size
    download(plan, web_options(server.url("/depot/")));
    EXPECT_EQ(ranges(), std::vector<std::string>{""});
    expect_all_staged(plan);
}

TEST_F(StagedFilesTest, PartialFileLongerThanTheObjectIsDiscardedBeforeTheFirstRequest) {
    // A partial file longer than the object can't be a prefix of it. Dropping it before the
    // request costs no attempt, which is why no retry line is expected.
    test::write_text(partial(), compressed + "extra");
    download(plan, web_options(server.url("/depot/")));
    EXPECT_EQ(ranges(), std::vector<std::string>{""});
    expect_all_staged(plan);
    EXPECT_TRUE(recorder.retry_lines().empty());
}

TEST_F(StagedFilesTest, CompletePartialFileIsInflatedWithoutAnyRequest) {
    // All the compressed bytes are here, so nothing is left to ask for; a range starting at the
    // object's end would hold no bytes.
    test::write_text(partial(), compressed);
    download(plan, web_options(server.url("/depot/")));
    EXPECT_TRUE(server.requests().empty());
    expect_all_staged(plan);
}

TEST_F(StagedFilesTest, FolderDepotAlwaysCopiesTheWholeObject) {
    // If these bytes were kept as the start of the object, the first attempt would fail on them
    // and leave a retry line. The empty list below shows that they were replaced.
    test::write_text(partial(), "garbage that a resume would have kept");
    download(plan, options());
    expect_all_staged(plan);
    EXPECT_TRUE(recorder.retry_lines().empty());
}

TEST_F(StagedFilesTest, RefusedRangeStartsOverFromZero) {
    FaultServer refusing;
    // The handler keeps its own copy of the bytes, as it runs on the server's thread.
    const std::string body = compressed;
    refusing.on("/depot/" + object_path(game.sha256),
                [body](const httplib::Request& request, httplib::Response& response) {
                    if (request.has_header("Range")) {
                        response.status = 416;
                        return;
                    }
                    response.set_content(body, "application/octet-stream");
                });
    refusing.start();
    test::write_text(partial(), compressed.substr(0, 5000));

    download(plan, web_options(refusing.url("/depot/")));
    expect_all_staged(plan);
    EXPECT_EQ(recorder.retry_lines(),
              std::vector<std::string>{"Retrying EMW.exe (HTTP 416 for " +
                                       object_path(game.sha256) + ")"});
    const auto requests = refusing.requests();
    // Stops before the two requests are indexed. The first resumes at byte 5000; the second has no
    // range because the refusal made the engine drop its partial file.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=5000-");
    EXPECT_EQ(requests[1].header("Range"), "");
}

// A server that ignores the range sends the whole object again: more than the rest that was
// asked for, so the attempt is refused and the next one starts from zero.
TEST_F(StagedFilesTest, ServerIgnoringTheRangeCostsOneRetry) {
    FaultServer ignoring;
    ignoring.on("/depot/" + object_path(game.sha256), FaultServer::answer(200, compressed));
    ignoring.start();
    // With 5000 bytes on disk the engine expects csize - 5000 more, and the server sends csize:
    // 5000 too many.
    test::write_text(partial(), compressed.substr(0, 5000));

    download(plan, web_options(ignoring.url("/depot/")));
    expect_all_staged(plan);
    EXPECT_EQ(recorder.retry_lines(),
              std::vector<std::string>{"Retrying EMW.exe (the answer is larger than expected)"});
}

// ---- Hostile depots -----------------------------------------------------------------------------

// 64 MiB of zeros in about 64 KiB, deflated in pieces.
std::string zlib_bomb(std::uint64_t zeros) {
    // Zeroing the struct leaves zalloc, zfree and opaque null, which makes zlib use its own
    // allocator. deflateInit requires them to be set beforehand.
    z_stream stream{};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    const std::string block(1 << 20, '\0');
    std::string out(1 << 16, '\0');
    std::string result;
    // For 64 MiB this makes 64 passes over the same 1 MiB block, so the plain data is never in
    // memory as a whole. With zeros at 0 the loop doesn't run and the result is empty, not a valid
    // stream.
    for (std::uint64_t left = zeros; left > 0;) {
        const std::uint64_t piece = std::min<std::uint64_t>(left, block.size());
        left -= piece;
        // The cast is needed because next_in may be declared without const; deflate only reads
        // from it. Both next_in and avail_in are set again each pass because deflate moves them
        // along.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = static_cast<uInt>(piece);
        // Z_FINISH with the last piece writes the end of the stream and its checksum. Without it
        // the result would be a truncated stream, which fails for a different reason than the one
        // under test.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means deflate may hold more, so it is called again
        // with an empty one. Space left over means that it has taken all the input and written
        // what it can for now.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            result.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return result;
}

// Objects replaced in a folder depot: every attempt fails the same way, the last reason is
// reported, and nothing is left in staging.
TEST_F(DownloadTest, BadObjectsFailEveryAttemptWithTheirReasonAndLeaveNothingBehind) {
    const std::string content = test::pattern_bytes(100000, 3);  // incompressible
    publish({{"EMW.exe", content}});
    const Plan plan = fresh_plan();
    const FileEntry game = entry(plan, "EMW.exe");
    const std::string good = test::read_text(object_file(game.sha256));
    const std::string bomb = zlib_bomb(64ull << 20);
    // The bomb must fit in the compressed size that the manifest states. If it were larger it
    // would be refused for its length and never inflated, and the case would test nothing new.
    ASSERT_LE(bomb.size(), game.csize);

    const struct {
        const char* name;
        std::string object;  // empty: no object at all
        std::string reason;
    } cases[] = {
        {"other content of the same size", compress_bytes(test::pattern_bytes(100000, 4)),
         "checksum mismatch"},
        {"shorter content", compress_bytes(content.substr(0, 99999)), "checksum mismatch"},
        {"zlib bomb", bomb, "checksum mismatch"},
        {"cut short", good.substr(0, good.size() / 2), "truncated compressed object"},
        {"garbage", test::pattern_bytes(good.size(), 5), "corrupt compressed object"},
        {"longer than its stated size", good + "x", http::kTooLarge},
        {"missing", "", "Not found in depot: " + object_path(game.sha256)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        recorder.log.clear();
        // Done before the write so that the "missing" case, whose object is empty, really finds no
        // file in the depot.
        fs::remove(object_file(game.sha256));
        if (!c.object.empty()) test::write_text(object_file(game.sha256), c.object);

        EXPECT_EQ(download_error(plan, options()), "Could not download EMW.exe: " + c.reason);
        // Every failed attempt writes a line, the last one included, although no attempt follows
        // it. The default options give four attempts, hence four equal lines and then the error.
        EXPECT_EQ(recorder.retry_lines(),
                  std::vector<std::string>(4, "Retrying EMW.exe (" + c.reason + ")"));
        EXPECT_TRUE(listing(staged()).empty());
        EXPECT_EQ(listing(root()).size(), 1u);  // only the state folder
    }
}

TEST_F(DownloadTest, HostileWebAnswersEndWithTheirReasonAndBoundedFiles) {
    publish({{"EMW.exe", test::pattern_bytes(100000, 3)}});
    const Plan plan = fresh_plan();
    const FileEntry game = entry(plan, "EMW.exe");
    const std::string good = test::read_text(object_file(game.sha256));

    // The first two cases exceed the stated size, one without end and one by a single byte. The
    // last is a normal 200 answer whose body is no zlib stream, so it passes the transfer and
    // fails on inflating.
    const struct {
        const char* name;
        FaultServer::Handler handler;
        std::string reason;
    } cases[] = {
        {"endless body", endless, http::kTooLarge},
        {"one byte too many", FaultServer::answer(200, good + "!"), http::kTooLarge},
        {"server error", FaultServer::answer(500, "oops"),
         "HTTP 500 for " + object_path(game.sha256)},
        {"a web page", FaultServer::answer(200, "<html>Not found</html>"),
         "corrupt compressed object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        recorder.log.clear();
        FaultServer server;
        server.on("/depot/" + object_path(game.sha256), c.handler);
        server.start();
        EngineOptions web = web_options(server.url("/depot/"));
        // Web depots wait longer between attempts than folders do, so two attempts keep the test
        // quick and still show that the failure is repeated.
        web.attempts = 2;
        EXPECT_EQ(download_error(plan, web), "Could not download EMW.exe: " + c.reason);
        EXPECT_EQ(recorder.retry_lines().size(), 2u);
        // Unlike the folder cases, a partial file may remain here, since a later run could resume
        // from it. The rule is that it never outgrows the object, not even when the answer is
        // endless.
        for (const auto& [name, size] : listing(staged())) {
            EXPECT_LE(size, game.csize) << name;
        }
    }
}

// A manifest that states no compressed size still bounds what an object's download may bring.
TEST_F(DownloadTest, EndlessAnswerEndsEvenWhenTheManifestStatesNoCompressedSize) {
    publish({{"EMW.exe", test::pattern_bytes(1000, 3)}});
    // Re-publish the manifest without csize, with an index signed for it.
    const std::string index_text = test::read_text(depot() / "channels/stable.json");
    nlohmann::json index = nlohmann::json::parse(index_text);
    // A reference into index, so the digest and size set below end up in the text that is dumped
    // and signed.
    nlohmann::json& entry_json = index["packages"]["client"][std::string(platform_id())];
    const fs::path manifest_file = depot() / entry_json["manifest"].get<std::string>();
    Manifest manifest = parse_manifest(test::read_text(manifest_file));
    // Zero stands for "not stated". The engine can no longer compare the answer with an exact
    // length and needs another limit.
    for (FileEntry& file : manifest.files) file.csize = 0;
    const std::string manifest_text = manifest_to_json(manifest);
    test::write_text(manifest_file, manifest_text);
    // The index vouches for the manifest by digest and size, so both must follow the edited text
    // or the check in fresh_plan would refuse it.
    entry_json["sha256"] = sha256_hex(manifest_text);
    entry_json["size"] = manifest_text.size();
    // The signature covers exact bytes, so the text is dumped once and that same string is both
    // written and signed.
    const std::string signed_text = index.dump();
    test::write_text(depot() / "channels/stable.json", signed_text);
    test::write_text(depot() / "channels/stable.json.sig", test::sign_base64(signed_text));

    const Plan plan = fresh_plan();
    const FileEntry game = entry(plan, "EMW.exe");
    ASSERT_EQ(game.csize, 0u);
    FaultServer server;
    server.on("/depot/" + object_path(game.sha256), endless);
    server.start();
    EngineOptions web = web_options(server.url("/depot/"));
    web.attempts = 1;
    EXPECT_EQ(download_error(plan, web),
              std::string("Could not download EMW.exe: ") + http::kTooLarge);
    EXPECT_TRUE(listing(staged()).empty());

    // The real object still downloads.
    FaultServer good;
    good.on("/depot/" + object_path(game.sha256),
            FaultServer::answer(200, test::read_text(object_file(game.sha256))));
    good.start();
    download(plan, web_options(good.url("/depot/")));
    expect_all_staged(plan);
}

// ---- Kept connections over a slow link -----------------------------------------------------------

// One worker fetches 48 objects over https through a proxy that delays every byte, while the
// server or the link does something to the connection the worker keeps. Every case ends with
// every object staged or with the fixed text of what happened, and never hangs.
TEST_F(DownloadTest, KeptConnectionsSurviveWhatServersAndLinksDoToThem) {
    std::vector<BuildFile> files;
    for (int i = 0; i < 48; ++i) {
        // Two digits, "00" to "47", so that sorting by name gives the same order as the index:
        // without the padding "f10" would come before "f2".
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        // Sizes run from 30000 to 34700 bytes and each file has its own seed from 100 to 147, so
        // no two files share an object and the work list really has 48 entries.
        files.push_back({"data/f" + number + ".bin",
                         test::pattern_bytes(30000 + 100 * static_cast<std::size_t>(i),
                                             100 + static_cast<unsigned>(i))});
    }
    publish(files);
    const Plan plan = fresh_plan();
    const std::vector<FileEntry> work = download_work_list(plan);
    ASSERT_EQ(work.size(), 48u);
    test::TrustTestCa trust;

    // Bytes towards the client before the middle of the 37th object: the TLS handshake, then
    // for each object its headers, its body and the TLS records' framing (estimates; the retry
    // line below shows which object the cut really hit).
    std::uint64_t middle_of_37th = 3000 + work[36].csize / 2;
    for (std::size_t i = 0; i < 36; ++i) middle_of_37th += work[i].csize + 320;
    const std::string reset_text = "Retrying " + work[36].path + " (the connection was reset)";

    enum class Between { Nothing, Close, CloseAndChangeServer };
    struct Case {
        const char* name;
        std::string server_config;
        Between after_10th;
        // Zero means that the proxy never cuts the link by itself.
        std::uint64_t cut_after_bytes;
        int attempts;
        std::string error;  // empty: every object staged
        // The exact retry lines. An empty list is a claim too: replacing a connection that was
        // closed between two objects must not use up an attempt.
        std::vector<std::string> retries;
        int connections;  // made by the client, through the proxy
    };
    // Connections tell whether keep-alive worked: 2 is the first connection and its one
    // replacement, 48 is a new one for every object, and 1 is a run that ended with its first
    // connection. The two reset cases differ only in the attempts allowed, which decides between a
    // recovery and the final error.
    const Case cases[] = {
        {"the connection is closed between two objects", "", Between::Close, 0, 4, "", {}, 2},
        {"the server refuses keep-alive", "keepalive_timeout 0;", Between::Nothing, 0, 4, "", {},
         48},
        {"the server behind the address changes and declines the old TLS session", "",
         Between::CloseAndChangeServer, 0, 4, "", {}, 2},
        {"a reset in the middle of the 37th object", "", Between::Nothing, middle_of_37th, 4, "",
         {reset_text}, 2},
        {"a reset in the middle of the 37th object with no attempt left", "", Between::Nothing,
         middle_of_37th, 1, "Could not download " + work[36].path + ": the connection was reset",
         {reset_text}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        recorder.log.clear();
        test::NginxOptions config;
        config.extra_server_config = c.server_config;
        test::NginxServer nginx(depot(), config);
        // Serves the same depot, so objects fetched after the switch are still the right ones. It
        // knows nothing of TLS sessions made with the first server.
        test::NginxServer other(depot());
        test::LatencyProxy::Settings link;
        link.delay = std::chrono::milliseconds(5);
        link.cut_after_bytes = c.cut_after_bytes;
        test::LatencyProxy proxy(nginx.https_port(), link);

        EngineOptions web = web_options(proxy.url("https"));
        // With a single worker the objects come one after another in work list order over one
        // connection. The byte count of the cut and the expected number of connections both rest
        // on that.
        web.workers = 1;
        web.attempts = c.attempts;
        Engine engine(web);
        recorder.attach(engine);
        // The first event that counts the 10th object whole comes with its last block; the
        // connection goes before the 11th request.
        std::uint64_t ten_objects = 0;
        for (std::size_t i = 0; i < 10; ++i) ten_objects += work[i].csize;
        bool acted = false;
        // Replaces the progress callback that attach has just set; only the log is recorded in
        // this test. The variables captured by reference all outlive the download.
        engine.progress = [&](const Progress& event) {
            // done never shrinks back below ten objects once it has passed them, so without acted
            // every later event would close the connection again.
            if (c.after_10th == Between::Nothing || acted || event.done < ten_objects) return;
            acted = true;
            // The new target must be set before the connections are closed, or the client could
            // reconnect to the old server first.
            if (c.after_10th == Between::CloseAndChangeServer) proxy.retarget(other.https_port());
            proxy.close_all();
            // Holds back the event while the close travels over the delayed link, so that the
            // client meets a closed connection and not one that is about to close.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        std::string error;
        try {
            engine.download(plan);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(recorder.retry_lines(), c.retries);
        EXPECT_EQ(proxy.connections(), c.connections);
        if (c.error.empty()) expect_all_staged(plan);
    }
}

// ---- Flushing and naming the verified objects ---------------------------------------------------

// Each object's content is flushed before the move that names it, and the folder is flushed once,
// after every object has its name: the download ends only once all of them are published.
TEST_F(DownloadTest, EveryObjectIsFlushedBeforeItIsNamedAndTheFolderOnceAfterAll) {
    publish(kGameFiles);
    const Plan plan = fresh_plan();
    // One worker gives a fixed order of objects, three let their flushes and moves interleave. The
    // rules checked below must hold for each object in both.
    for (int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fs::remove_all(root());
        FailingFileOps ops;
        EngineOptions engine_options = options();
        engine_options.workers = workers;
        download(plan, engine_options, &ops);
        expect_all_staged(plan);

        const std::vector<test::FileOpCall>& calls = ops.calls();
        // Needed before back(), which is undefined on an empty vector.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().kind, FileOpKind::SyncFolder);
        EXPECT_EQ(calls.back().from, staged());
        EXPECT_EQ(ops.count(FileOpKind::SyncFolder), 1u);
        std::set<std::string> named;
        for (const FileEntry& file : download_work_list(plan)) {
            const fs::path inflating = staged() / (file.sha256 + ".tmp");
            // calls.size() stands for "not found". A missing flush or a missing move then fails
            // one of the comparisons below, as no real index is that large.
            std::size_t synced = calls.size(), moved = calls.size();
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].kind == FileOpKind::SyncFile && calls[i].from == inflating) synced = i;
                if (calls[i].kind == FileOpKind::MoveReplace && calls[i].from == inflating) {
                    EXPECT_EQ(calls[i].to, staged() / file.sha256);
                    moved = i;
                }
            }
            EXPECT_LT(synced, moved) << file.path;
            // The last call is the folder flush, so each move has to come strictly before it.
            // Otherwise the flush would not cover that object's new name.
            EXPECT_LT(moved, calls.size() - 1) << file.path;
            named.insert(file.sha256);
        }
        // Together with the loop this rules out extra calls: one flush and one move per distinct
        // object, none repeated.
        EXPECT_EQ(ops.count(FileOpKind::SyncFile), named.size());
        EXPECT_EQ(ops.count(FileOpKind::MoveReplace), named.size());
    }
}

// A flush or a move of a verified object that fails counts as a failed attempt of that object:
// the same log line and the same final text as any other, and nothing half-done is left behind.
TEST_F(DownloadTest, FailureToFlushOrNameAnObjectIsRetriedThenFailsItsDownload) {
    publish({{"EMW.exe", test::pattern_bytes(300000, 1)}, {"readme.txt", "Read me."}});
    const Plan plan = fresh_plan();
    const FileEntry& game = entry(plan, "EMW.exe");
    // The text of a failed flush or move of an object.
    const auto reason = [&](FileOpKind kind, const std::string& sha256) {
        const fs::path inflating = staged() / (sha256 + ".tmp");
        if (kind == FileOpKind::SyncFile) {
            return "Cannot write " + path_to_utf8(inflating) + ": " +
                   system_error_text(FailingFileOps::sync_error());
        }
        return "Cannot move " + path_to_utf8(inflating) + " to " +
               path_to_utf8(staged() / sha256) + ": " +
               system_error_text(FailingFileOps::move_error());
    };
    struct Case {
        const char* name;
        FileOpKind kind;
        bool every;  // every call of kind for EMW.exe fails; else only the first call of kind
    };
    const Case cases[] = {
        {"a flush fails once", FileOpKind::SyncFile, false},
        {"a move fails once", FileOpKind::MoveReplace, false},
        {"every flush of an object fails", FileOpKind::SyncFile, true},
        {"every move of an object fails", FileOpKind::MoveReplace, true},
    };
    for (const Case& c : cases) {
        for (int workers : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            fs::remove_all(root());
            recorder.log.clear();
            recorder.events.clear();
            // The first argument picks which call of this kind fails: 1 is the first one, 0 is
            // none. In the cases where every call fails, the failures come from the lock on the
            // path instead.
            FailingFileOps ops(c.every ? 0 : 1, c.kind);
            // Tied to the ".tmp" file of EMW.exe, so each new attempt at that object fails again
            // while readme.txt can still be staged.
            if (c.every) ops.lock(staged() / (game.sha256 + ".tmp"), c.kind);
            EngineOptions engine_options = options();
            engine_options.workers = workers;
            engine_options.attempts = 3;
            const std::string error = download_error(plan, engine_options, &ops);

            const test::FileOpCall* failure = ops.first_failure();
            ASSERT_NE(failure, nullptr);
            // With two workers either object may reach the failing call first, so the expected
            // line is built from the recorded failure and not from a fixed name.
            const FileEntry& failed =
                failure->from == staged() / (game.sha256 + ".tmp") ? game : entry(plan, "readme.txt");
            const std::string line =
                "Retrying " + failed.path + " (" + reason(c.kind, failed.sha256) + ")";
            if (c.every) {
                // Three attempts give three lines. Nothing is said about readme.txt, since whether
                // it was staged before the error depends on timing.
                EXPECT_EQ(recorder.retry_lines(), std::vector<std::string>(3, line));
                EXPECT_EQ(error, "Could not download EMW.exe: " + reason(c.kind, game.sha256));
                EXPECT_FALSE(fs::exists(staged() / game.sha256));
            } else {
                EXPECT_EQ(recorder.retry_lines(), std::vector<std::string>{line});
                EXPECT_EQ(error, "<no error>");
                expect_all_staged(plan);
                // The object that failed once is taken up again, yet done must still end exactly
                // at the total and not above it.
                expect_download_progress(total_csize(plan));
            }
            for (const auto& [name, size] : listing(staged())) {
                EXPECT_TRUE(is_sha256_hex(name)) << name;  // no ".z", no ".tmp"
            }
        }
    }
}

// The worker asks for its next object while the one before is still being flushed: the flush of
// the first object waits (at most a minute) for the second object's verified content to appear.
TEST_F(DownloadTest, NextObjectIsFetchedWhileTheOneBeforeIsFlushed) {
    publish({{"a.bin", test::pattern_bytes(100000, 1)},
             {"b.bin", test::pattern_bytes(100000, 2)},
             {"c.bin", test::pattern_bytes(100000, 3)}});
    const Plan plan = fresh_plan();
    const std::vector<FileEntry> work = download_work_list(plan);
    const fs::path first = staged() / (work[0].sha256 + ".tmp");
    const fs::path second = staged() / (work[1].sha256 + ".tmp");

    // Holds up the flush of one file until another exists, then does the real flush. If the worker
    // flushed its object itself before fetching the next, the awaited file could not appear during
    // the wait.
    class WaitingOps : public FileOps {
    public:
        WaitingOps(fs::path flushed, fs::path awaited)
            : flushed_(std::move(flushed)), awaited_(std::move(awaited)) {}
        void sync_file(const fs::path& path, std::error_code& ec) override {
            if (path == flushed_) {
                // 6000 steps of 10 ms are the one minute allowed. Giving up matters: an engine
                // that works strictly in turn then fails the check on seen and doesn't hang the
                // test.
                for (int i = 0; i < 6000 && !seen; ++i) {
                    seen = fs::exists(awaited_);
                    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            FileOps::sync_file(path, ec);
        }
        // Atomic because sync_file may run on another thread than the test that reads it
        // afterwards.
        std::atomic<bool> seen{false};

    private:
        fs::path flushed_, awaited_;
    } ops(first, second);

    EngineOptions one = options();
    // With a second worker the other object would be fetched in parallel anyway, and the test
    // would prove nothing.
    one.workers = 1;
    download(plan, one, &ops);
    EXPECT_TRUE(ops.seen) << "the second object was not fetched while the first was flushed";
    expect_all_staged(plan);
    expect_download_progress(total_csize(plan));
}

// ---- Workers, first error, cancel ---------------------------------------------------------------

TEST_F(DownloadTest, FirstErrorWinsAndNoNewObjectStartsAfterIt) {
    publish({{"a.bin", test::pattern_bytes(1000, 1)},
             {"b.bin", test::pattern_bytes(1000, 2)},
             {"c.bin", test::pattern_bytes(1000, 3)}});
    const Plan plan = fresh_plan();
    // a.bin and b.bin are broken in different ways, so the text of the error shows which of them
    // was kept.
    fs::remove(object_file(entry(plan, "a.bin").sha256));
    test::write_text(object_file(entry(plan, "b.bin").sha256), "garbage");
    EngineOptions one = options();
    one.workers = 1;
    one.attempts = 1;
    EXPECT_EQ(download_error(plan, one),
              "Could not download a.bin: Not found in depot: " +
                  object_path(entry(plan, "a.bin").sha256));
    // One line for a.bin and none for b.bin: after the error the worker took no further object,
    // although b.bin was next in the list.
    EXPECT_EQ(recorder.retry_lines().size(), 1u);
    EXPECT_FALSE(fs::exists(staged() / entry(plan, "c.bin").sha256));
}

// Two objects stall in the middle of their bodies while a third fails: cancelling stops the
// stalled transfers, and "Cancelled." wins over the kept error.
TEST_F(DownloadTest, CancelStopsEveryWorkerAndWinsOverAFailure) {
    publish({{"a.bin", test::pattern_bytes(300000, 1)},
             {"b.bin", test::pattern_bytes(300000, 2)},
             {"c.bin", test::pattern_bytes(300000, 3)}});
    const Plan plan = fresh_plan();
    FaultServer server;
    // Each of these answers sends 1000 bytes and then pauses for up to two minutes, far longer
    // than the test should take. Only cancelling in the middle of a transfer can end it early.
    for (const char* path : {"a.bin", "b.bin"}) {
        const FileEntry& file = entry(plan, path);
        server.on("/depot/" + object_path(file.sha256),
                  server.stall_in_body(test::read_text(object_file(file.sha256)), 1000,
                                       std::chrono::seconds(120)));
    }
    server.on("/depot/" + object_path(entry(plan, "c.bin").sha256), FaultServer::answer(404, ""));
    server.start();

    std::thread canceller([&] {
        // Cancel once both stalled transfers have started and the third has failed.
        for (int i = 0; i < 2000 && server.requests().size() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The third request being seen doesn't mean that its 404 has been handled. The pause gives
        // the engine time to keep that error, so that there is something for the cancel to win
        // over.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    EngineOptions web = web_options(server.url("/depot/"));
    // Makes the 404 final at once; with attempts left, c.bin would still be waiting for its next
    // try when the cancel comes.
    web.attempts = 1;
    const std::string error = download_error(plan, web);
    // Joined before anything is checked. download_error returns the text of an Error and doesn't
    // throw it, so this line is reached when the download fails as expected.
    canceller.join();
    EXPECT_EQ(error, "Cancelled.");
    // The stalled objects stopped where the server paused them.
    for (const char* path : {"a.bin", "b.bin"}) {
        const fs::path partial = staged() / (entry(plan, path).sha256 + ".z");
        // Also holds when no partial file was written, because size_of then gives 0.
        EXPECT_LE(size_of(partial), 1000u) << path;
        EXPECT_FALSE(fs::exists(staged() / entry(plan, path).sha256)) << path;
    }
}

TEST(DownloadRules, WorkerCountIsClampedToOneToSixteen) {
    // Covers both limits and the values next to them: 0 becomes 1, 16 stays, 17 becomes 16.
    // Negative and very large settings are clamped and not refused.
    const std::pair<std::int32_t, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {4, 4},
                                                  {16, 16}, {17, 16}, {100, 16}};
    for (const auto& [workers, expected] : cases) {
        EXPECT_EQ(download_worker_count(workers), expected) << workers;
    }
}

TEST(DownloadRules, RetryWaitsAreShortForFoldersAndGrowForWebDepots) {
    using std::chrono::milliseconds;
    // The wait grows by 500 ms with each attempt, so the third failed attempt is followed by 1500
    // ms. For a folder it stays at 10 ms whatever the attempt.
    const std::pair<int, milliseconds> web[] = {
        {1, milliseconds(500)}, {2, milliseconds(1000)}, {3, milliseconds(1500)},
        {4, milliseconds(2000)}};
    for (const auto& [attempt, wait] : web) {
        EXPECT_EQ(retry_wait(false, attempt), wait) << attempt;
        EXPECT_EQ(retry_wait(true, attempt), milliseconds(10)) << attempt;
    }
}

TEST(DownloadRules, WorkListKeepsTheFirstFileOfEachObjectInPlanOrder) {
    const std::string x(64, 'a');
    const std::string y(64, 'b');
    Plan plan;
    plan.package_plans.resize(2);
    plan.package_plans[0].to_write = {{"one", 1, x, 10, false}, {"two", 2, y, 20, false}};
    // Both digests were already seen in the first package, so this one adds no work. "four" states
    // another size than "two" and is still dropped: the digest alone decides.
    plan.package_plans[1].to_write = {{"three", 1, x, 10, false}, {"four", 3, y, 20, false}};
    const std::vector<FileEntry> work = download_work_list(plan);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].path, "one");
    EXPECT_EQ(work[1].path, "two");
}

}  // namespace
}  // namespace emw
