/*
 * Turns a short build description into a real publish run. publish_files writes its files into a
 * temporary folder and hands that to publish_folder, which maps DepotBuild onto the tool's
 * options, calls depot_tool::publish in this process and copies the result into a PublishedBuild.
 * The two path functions rest on macros that the build must define.
 */
#include "support/depot_builder.h"

#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "publish.h"
#include "support/temp_dir.h"

namespace emw::test {

namespace fs = std::filesystem;

fs::path test_private_key_path() {
    return fs::path(EMW_SOURCE_DIR) / "tests" / "keys" / "test_ed25519.key";
}

fs::path depot_tool_path() { return fs::path(EMW_DEPOT_TOOL_PATH); }

PublishedBuild publish_folder(const fs::path& depot, const fs::path& folder,
                              const DepotBuild& build) {
    depot_tool::PublishOptions options;
    options.depot = depot;
    // An empty key_file is the one default filled in here; other empty fields, such as root and
    // platform, go to publish() unchanged.
    options.key_file = build.key_file.empty() ? test_private_key_path() : build.key_file;
    options.channel = build.channel;
    options.package = build.package;
    options.version = build.version;
    options.build = build.build;
    options.root = build.root;
    options.platform = build.platform;
    options.from = folder;
    options.critical = build.critical;
    options.notes_title = build.notes_title;
    options.notes_url = build.notes_url;
    options.sync_to_disk = false;  // test depots need not survive a power failure
    const depot_tool::PublishResult result = depot_tool::publish(options);
    PublishedBuild published;
    published.manifest_path = result.manifest_path;
    published.entry = result.entry;
    published.sequence = result.sequence;
    published.objects_added = result.objects_added;
    return published;
}

PublishedBuild publish_files(const fs::path& depot, const std::vector<BuildFile>& files,
                             const DepotBuild& build) {
    // Must outlive the publish at the end, which reads the files from this folder.
    const TempDir folder;
    for (const BuildFile& file : files) {
        const fs::path path = folder.path() / path_from_utf8(file.path);
        write_text(path, file.content);
        if (file.exec) {
            std::error_code ec;
            // Adds the three execute bits and keeps the others: a file written as 0644 becomes
            // 0755.
            fs::permissions(path,
                            fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec,
                            fs::perm_options::add, ec);
        }
    }
    return publish_folder(depot, folder.path(), build);
}

}  // namespace emw::test
