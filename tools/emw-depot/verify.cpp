// Depot verification: index, manifests, objects.
#include "verify.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

#include "depot/channel_index.h"
#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "engine/download.h"
#include "objects.h"
#include "parallel.h"

namespace emw::depot_tool {

namespace fs = std::filesystem;

namespace {

// What one manifest file needs of an object.
struct ObjectUse {
    std::string user;  // "<package> <platform> <path>"
    std::uint64_t size = 0;
    // Zero means the manifest states no stored size; check_object then skips that comparison.
    std::uint64_t csize = 0;
};

// A temporary folder for objects fetched from a web depot, removed with its content.
class ScratchFolder {
public:
    // A new folder with a random name: create_directory says whether this call made it, so no
    // other process shares it. Only this user may look inside.
    ScratchFolder() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        // create_directory returns false without an error when the name is already taken, so the
        // loop draws another name. A real error, including one left by temp_directory_path, sets
        // ec and ends the loop at once.
        for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
            char name[48];
            std::snprintf(name, sizeof name, "emw-depot-verify-%08x%08x", random(), random());
            const fs::path candidate = base / name;
            if (fs::create_directory(candidate, ec) && !ec) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                path_ = candidate;
                return;
            }
        }
        throw Error("Cannot create a temporary folder");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Two copies would each remove the same folder. With copying deleted there is no move either,
    // so verify_depot builds the object in place inside its optional.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The index, checked as the program checks it; nothing when it cannot be fetched or fails the
// check (the problem is reported).
std::optional<ChannelIndex> read_index(const DepotLocation& depot, const VerifyOptions& options,
                                       VerifyReport& report) {
    const std::string relative = index_path(options.channel);
    http::Session session;  // index and signature over one connection
    http::Options http_options;
    http_options.session = &session;
    std::string body;
    try {
        body = fetch_text(depot, relative, http_options);
    } catch (const Error& e) {
        report.problems.push_back(relative + ": " + e.what());
        return std::nullopt;
    }
    // Tested before the signature, so that a web page served in place of the index is reported as
    // such and not as a signature failure.
    if (!looks_like_index(body)) {
        report.problems.push_back(relative + ": not a channel index (got a web page?)");
        return std::nullopt;
    }
    std::string signature;
    const std::string signature_relative = signature_path(options.channel);
    // A signature that cannot be fetched is noted without returning; control goes on to the check
    // below, which may add a second problem for the index itself.
    try {
        signature = fetch_text(depot, signature_relative, http_options);
    } catch (const Error& e) {
        report.problems.push_back(signature_relative + ": " + e.what());
    }
    // Nothing an index says is checked further when its signature fails: its manifests and
    // objects may be anybody's.
    try {
        return verify_channel_index(body, signature, options.key, options.channel, std::nullopt);
    } catch (const Error& e) {
        std::string problem = relative + ": " + e.what();
        // verify_channel_index can throw for reasons other than the signature, so the signature is
        // tested again by itself. The leftover .tmp file is looked for only when the signature is
        // what fails, and only in a folder depot, where it can be opened by path.
        if (depot.local && !verify_signature(body, signature, options.key)) {
            const fs::path pending = depot.folder / path_from_utf8(signature_relative + ".tmp");
            std::error_code ec;
            if (fs::exists(pending, ec) &&
                verify_signature(body, read_file_text(pending), options.key)) {
                problem += " (a publish was stopped before renaming " + signature_relative +
                           ".tmp, which does verify the index; the next publish puts it in place)";
            }
        }
        report.problems.push_back(problem);
    }
    // Each way of returning nothing has first added a problem, so the caller can return the report
    // as it stands and sound() is false.
    return std::nullopt;
}

// Reads and binds every manifest; collects what each object must be.
void read_manifests(const DepotLocation& depot, const ChannelIndex& index, VerifyReport& report,
                    std::map<std::string, std::vector<ObjectUse>>& objects) {
    http::Session session;  // every manifest over one connection
    http::Options http_options;
    http_options.session = &session;
    for (const auto& [package, platforms] : index.packages) {
        for (const auto& [platform, entry] : platforms) {
            std::string bytes;
            // A manifest that cannot be fetched or bound is reported and skipped. Its objects are
            // then not collected, so they go unchecked unless another manifest names them too.
            try {
                bytes = fetch_text(depot, entry.manifest, http_options);
            } catch (const Error& e) {
                report.problems.push_back(entry.manifest + ": " + e.what());
                continue;
            }
            Manifest manifest;
            try {
                manifest = bind_manifest(bytes, entry, package, platform);
            } catch (const Error& e) {
                report.problems.push_back(entry.manifest + ": " + e.what());
                continue;
            }
            // Counted after binding, so the total leaves out manifests that were reported as
            // problems.
            ++report.manifests;
            for (const FileEntry& file : manifest.files) {
                // Keyed by hash: a file with the same content on two platforms gives one map entry
                // with two uses, so the object is fetched and inflated once but compared with
                // both.
                objects[file.sha256].push_back(
                    ObjectUse{package + " " + platform + " " + file.path, file.size, file.csize});
            }
        }
    }
}

// Problems of one object against every file that uses it. session: the calling worker's
// connections to a web depot.
std::vector<std::string> check_object(const DepotLocation& depot, const std::string& sha256,
                                      const std::vector<ObjectUse>& uses,
                                      const fs::path& scratch, http::Session& session) {
    const std::string relative = object_path(sha256);
    // uses must not be empty. read_manifests ensures this, as it creates an entry only by adding a
    // use to it. With three uses the text ends in "and 2 more".
    const std::string needed_by = " (needed by " + uses.front().user +
                                  (uses.size() > 1 ? " and " + std::to_string(uses.size() - 1) +
                                                         " more"
                                                   : "") +
                                  ")";
    fs::path file;
    if (depot.local) {
        file = depot.folder / path_from_utf8(relative);
        std::error_code ec;
        // With the error_code overload a failed lookup gives false, so a path that cannot be
        // examined is reported as missing, as is a folder of that name.
        if (!fs::is_regular_file(file, ec)) return {relative + ": missing" + needed_by};
    } else {
        // A server is not trusted with more than the largest size a manifest allows the object.
        http::Options limited;
        // Entries for one hash may disagree about its sizes. Taking the largest limit lets an
        // object that fits one of them arrive, so that the comparisons below can name the entries
        // that are wrong.
        for (const ObjectUse& use : uses) {
            FileEntry entry;
            entry.size = use.size;
            entry.csize = use.csize;
            limited.max_bytes = std::max(limited.max_bytes, download_limit(entry));
        }
        // Hashes are unique among the work items, so workers sharing the scratch folder do not
        // write to the same file.
        file = scratch / sha256;
        limited.session = &session;
        const FetchResult fetched = fetch_to_file(depot, relative, file, limited);
        if (!fetched.ok()) {
            std::error_code ec;
            fs::remove(file, ec);
            return {relative + ": " + fetched.error + needed_by};
        }
    }
    const ObjectCheck check = check_object_file(file);
    // Deleting right after the check keeps the scratch folder from growing to the size of the
    // depot. A local file is the depot's own object and must stay.
    if (!depot.local) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    // An object that could not be read through has no meaningful size or hash, so the comparisons
    // are skipped.
    if (!check.error.empty()) return {relative + ": " + check.error + needed_by};
    std::vector<std::string> problems;
    if (check.sha256 != sha256) {
        problems.push_back(relative + ": content has SHA-256 " + check.sha256 + needed_by);
    }
    // The hash is compared once, being the key shared by the uses, but sizes are compared per use:
    // if one of three entries states a wrong size, one line names that entry.
    for (const ObjectUse& use : uses) {
        if (use.size != check.size) {
            problems.push_back(relative + ": inflates to " + std::to_string(check.size) +
                               " bytes, but " + use.user + " has size " +
                               std::to_string(use.size));
        }
        if (use.csize != 0 && use.csize != check.csize) {
            problems.push_back(relative + ": is " + std::to_string(check.csize) +
                               " bytes, but " + use.user + " has csize " +
                               std::to_string(use.csize));
        }
    }
    return problems;
}

}  // namespace

// Works in stages, each feeding the next: the index names manifests, the manifests name objects,
// and the objects are checked in parallel. Without an index there is nothing to go on with, while
// a bad manifest or object only adds to the report.
VerifyReport verify_depot(const VerifyOptions& options) {
    DepotLocation depot;
    try {
        depot = parse_depot_location(options.depot);
    } catch (const std::invalid_argument& e) {
        throw Error("bad depot '" + options.depot + "': " + e.what());
    }
    VerifyReport report;
    const std::optional<ChannelIndex> index = read_index(depot, options, report);
    if (!index) return report;
    report.sequence = index->sequence;

    std::map<std::string, std::vector<ObjectUse>> objects;
    read_manifests(depot, *index, report, objects);

    // Gives the map's items an index for the parallel loop. The pointers stay valid because the
    // map is not changed after this.
    std::vector<const std::pair<const std::string, std::vector<ObjectUse>>*> work;
    for (const auto& item : objects) work.push_back(&item);
    // One slot per object, sized beforehand, lets the workers store results without a lock: no two
    // write to the same element, and the outer vector never grows.
    std::vector<std::vector<std::string>> found(work.size());
    std::optional<ScratchFolder> scratch;
    if (!depot.local) scratch.emplace();
    const unsigned workers = worker_count(options.jobs, work.size());
    std::vector<http::Session> sessions(workers);  // one per worker, each used by its own thread
    for_each_parallel(work.size(), workers, [&](std::size_t item, unsigned worker) {
        found[item] = check_object(depot, work[item]->first, work[item]->second,
                                   scratch ? scratch->path() : fs::path(), sessions[worker]);
    });
    // Gathered after the threads are done and in map order, so the problems come out sorted by
    // object hash whatever order the workers finished in.
    for (auto& problems : found) {
        for (auto& problem : problems) report.problems.push_back(std::move(problem));
    }
    report.objects = work.size();
    return report;
}

}  // namespace emw::depot_tool
