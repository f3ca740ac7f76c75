// Engine::check against real depots published with emw-depot's library, served as folders, by
// nginx and by the fault-injecting server; and the plan queries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/engine.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::BuildFile;
using test::PublishedBuild;

using test::snapshot_tree;

// The order of the plan's list is kept, so comparing the result with a literal vector checks the
// sorting as well as the content.
std::vector<std::string> paths_of(const std::vector<FileEntry>& files) {
    std::vector<std::string> paths;
    for (const FileEntry& file : files) paths.push_back(file.path);
    return paths;
}

// Changes only the letters a to z and leaves digits alone, so a hex digest turns into a name that
// differs from the real one in case alone.
std::string ascii_upper_for_test(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Keeps the plan's order, so the tests that compare against a vector also pin which package comes
// first.
std::vector<std::string> names_of(const Plan& plan) {
    std::vector<std::string> names;
    for (const PackagePlan& package : plan.package_plans) names.push_back(package.name);
    return names;
}

// The depot and the install live in two separate temporary folders, and each test gets its own
// fixture with both of them empty. `state`, `log`, `events` and `cancel` are shared by every check
// within one test: `log` and `events` only grow, so a test that runs two checks must clear
// `events` before reading the items of the second.
class CheckTest : public ::testing::Test {
protected:
    fs::path depot() const { return depot_dir.path(); }
    // A subfolder that the fixture never creates. It appears only when a test writes a file into
    // it, which lets tests assert that a failed check did not create it.
    fs::path root() const { return root_dir / "Emberwake"; }

    // `build` is taken by value, and its package and version are overwritten; the caller uses it
    // for the remaining settings, such as root, channel or platform. Publishing also moves the
    // depot's index forward: two builds in a fresh depot leave it at sequence 2.
    PublishedBuild publish(const std::string& package, const std::string& version,
                           const std::vector<BuildFile>& files, test::DepotBuild build = {}) {
        build.package = package;
        build.version = version;
        return test::publish_files(depot(), files, build);
    }

    // Reads from the depot on disk, so it has to run before a test deletes the manifests folder.
    Manifest manifest_of(const PublishedBuild& published) const {
        return parse_manifest(test::read_text(depot() / published.manifest_path));
    }

    // Puts the files of a published build into the install and records the build in `state`,
    // as a finished install leaves them.
    void install(const PublishedBuild& published, const std::vector<BuildFile>& files) {
        // The target folder follows from the root named in the manifest, so the same helper serves
        // builds published with root "game", "game2" or ".".
        const Manifest manifest = manifest_of(published);
        for (const BuildFile& file : files) {
            test::write_text(package_folder(root(), manifest) / file.path, file.content);
        }
        state.platform = std::string(platform_id());
        state.packages[manifest.package] = manifest;
        // This is the digest the signed index gives for the manifest. While the index still offers
        // the same one, a check can use the recorded manifest instead of fetching it.
        state.manifestSha256[manifest.package] = published.entry.sha256;
        // Indexing a map inserts 0 for a channel not seen yet, so the first install records its
        // own sequence. With max, installing an older build later cannot lower the recorded
        // number.
        state.sequences["stable"] = std::max(state.sequences["stable"], published.sequence);
    }

    // Expected download sizes are read from the published manifest because downloads are counted
    // in `csize`, not in the length of the content. For an unknown path the test is marked as
    // failed but goes on, with 0 as the size.
    std::uint64_t csize_of(const PublishedBuild& published, const std::string& path) const {
        for (const FileEntry& file : manifest_of(published).files) {
            if (file.path == path) return file.csize;
        }
        ADD_FAILURE() << "no file " << path;
        return 0;
    }

    // Looks the package up in the index as it stands now; `version` is used only in the fallback
    // text. Returning that text for a missing entry makes the caller's comparison fail readably
    // instead of following a null pointer.
    std::string manifest_of_path(const std::string& package, const std::string& version) const {
        const ChannelIndex index =
            parse_channel_index(test::read_text(depot() / "channels/stable.json"));
        const IndexEntry* entry = index.find(package, platform_id());
        return entry ? entry->manifest : "<none for " + package + " " + version + ">";
    }

    // The base for every check: a folder depot verified with the test key. Tests that need a web
    // depot or a repair change their own copy.
    EngineOptions options() const {
        EngineOptions options = default_engine_options();
        options.root = root();
        options.depot = path_to_utf8(depot());
        options.key = test::test_public_key();
        return options;
    }

    // Builds a new engine for each call, so nothing carries over from one check to the next except
    // what is in `state` and on disk. The callbacks capture the fixture, and `cancel` is passed by
    // address; both are fine because the engine is gone before the fixture is.
    Plan check(const InstallState* with_state, EngineOptions engine_options) {
        Engine engine(std::move(engine_options));
        engine.log = [this](const std::string& line) { log.push_back(line); };
        engine.progress = [this](const Progress& event) { events.push_back(event); };
        engine.cancel = &cancel;
        return engine.check(with_state);
    }
    Plan check(const InstallState* with_state) { return check(with_state, options()); }

    // The message of the check's failure; also proves that the install was left alone.
    std::string check_error(const InstallState* with_state, EngineOptions engine_options) {
        // The snapshot covers the temporary folder above the install, so it also notices if the
        // check creates the install folder itself.
        const auto before = snapshot_tree(root_dir.path());
        // Returned unchanged when the check succeeds, so a test that expected a failure shows this
        // text in the mismatch.
        std::string message = "<no error>";
        try {
            // Only the engine's own `Error` is caught. An exception of another type leaves the
            // helper and fails the test, so it cannot pass for an expected message.
            check(with_state, std::move(engine_options));
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_EQ(snapshot_tree(root_dir.path()), before) << "the check changed the disk";
        return message;
    }
    std::string check_error(const InstallState* with_state = nullptr) {
        return check_error(with_state, options());
    }

    // Returns the items in the order they were reported. On the way it checks that each event
    // belongs to the check phase and carries zero for both counters, so every test that compares
    // items verifies this too.
    std::vector<std::string> check_items() const {
        std::vector<std::string> items;
        for (const Progress& event : events) {
            EXPECT_EQ(event.phase, static_cast<int>(ProgressPhase::Check));
            EXPECT_EQ(event.done, 0u);
            EXPECT_EQ(event.total, 0u);
            items.push_back(event.item);
        }
        return items;
    }

    test::TempDir depot_dir;
    test::TempDir root_dir;
    InstallState state;
    // The engine holds a pointer to this flag, so setting it before a check makes that check start
    // out cancelled.
    std::atomic<bool> cancel{false};
    std::vector<std::string> log;
    std::vector<Progress> events;
};

// ---- Planning -----------------------------------------------------------------------------------

TEST_F(CheckTest, FreshInstallPlansMissingAndDifferentFilesAndHashesOnlyThoseOfTheRightSize) {
    const std::string shared = test::pattern_bytes(3000, 1);
    const std::vector<BuildFile> updater = {{"EMWUpdate.exe", "updater program"}};
    const std::vector<BuildFile> client = {{"EMW.exe", test::pattern_bytes(5000, 2)},
                                           {"data/a.pak", shared},
                                           {"data/b.pak", shared},
                                           {"readme.txt", "read me first"},
                                           {"notes.txt", "short"}};
    // The updater's publish makes index sequence 1 and the client's makes 2, which is the number
    // expected in the log line and in the plan.
    const PublishedBuild updater_build = publish("updater", "0.3.1", updater);
    const PublishedBuild client_build = publish("client", "2.0.0", client);
    // A reinstall into an old folder: one file already right, one of the right size but wrong,
    // one of another size.
    test::write_text(root() / "game/readme.txt", "read me first");
    // Same 3000 bytes in length but made from another seed, so the size gives nothing away and the
    // file has to be hashed.
    test::write_text(root() / "game/data/a.pak", test::pattern_bytes(3000, 9));
    test::write_text(root() / "game/notes.txt", "much longer than before");

    // The counter runs for the whole process, so only the difference between two readings says
    // what this check hashed.
    const std::uint64_t hashed_before = file_bytes_hashed();
    const Plan plan = check(nullptr);

    // "read me first" is 13 bytes and a.pak is 3000. EMW.exe, b.pak and the updater program are
    // missing, and notes.txt has another length, so none of them is read.
    EXPECT_EQ(file_bytes_hashed() - hashed_before, 13u + 3000u);
    EXPECT_EQ(names_of(plan), (std::vector<std::string>{"updater", "client"}));
    // devkit was never published, so it is listed here instead of getting a package plan.
    EXPECT_EQ(plan.unavailable, std::vector<std::string>{"devkit"});
    const PackagePlan& game = *plan.find_package("client");
    EXPECT_FALSE(game.installed);
    // readme.txt drops out because its hash matched. The paths come in byte order, where the
    // capital E sorts before the lowercase d.
    EXPECT_EQ(paths_of(game.to_write),
              (std::vector<std::string>{"EMW.exe", "data/a.pak", "data/b.pak", "notes.txt"}));
    EXPECT_TRUE(game.to_remove.empty());
    EXPECT_TRUE(has_changes(game));
    EXPECT_EQ(game.manifest.version, "2.0.0");
    EXPECT_TRUE(plan.update_available());

    // a.pak and b.pak share one object; readme.txt needs none.
    EXPECT_EQ(plan.object_count, 4u);
    // The size of b.pak is left out because its object is already counted through a.pak. The four
    // terms are the four objects of the count above.
    EXPECT_EQ(plan.download_bytes, csize_of(updater_build, "EMWUpdate.exe") +
                                       csize_of(client_build, "EMW.exe") +
                                       csize_of(client_build, "data/a.pak") +
                                       csize_of(client_build, "notes.txt"));

    EXPECT_EQ(log, (std::vector<std::string>{"Channel stable, index sequence 2"}));
    // One item for the index and one for each manifest fetched. With no recorded state, both
    // manifests have to come from the depot.
    EXPECT_EQ(check_items(), (std::vector<std::string>{"channel stable", "updater 0.3.1",
                                                       "client 2.0.0"}));
    EXPECT_EQ(plan.index.sequence, 2u);
    // The install folder does exist here, because the test put files in it, so this shows that a
    // check does not set up its work folder either.
    EXPECT_FALSE(fs::exists(root() / ".emwupdate"));
}

TEST_F(CheckTest, UpToDateInstallFetchesNoManifestAndHashesNothing) {
    const std::vector<BuildFile> files = {{"EMW.exe", test::pattern_bytes(4000, 3)},
                                          {"data/level1.pak", test::pattern_bytes(9000, 4)}};
    install(publish("client", "1.0.0", files), files);
    // The recorded manifests must be used: the depot's copies are gone.
    fs::remove_all(depot() / "manifests");

    const std::uint64_t hashed_before = file_bytes_hashed();
    const Plan plan = check(&state);

    EXPECT_EQ(file_bytes_hashed(), hashed_before);
    // A fatal assertion, because the lines below index the first element.
    ASSERT_EQ(plan.package_plans.size(), 1u);
    EXPECT_TRUE(plan.package_plans[0].to_write.empty());
    EXPECT_TRUE(plan.package_plans[0].to_remove.empty());
    EXPECT_FALSE(has_changes(plan.package_plans[0]));
    EXPECT_FALSE(plan.update_available());
    EXPECT_EQ(plan.download_bytes, 0u);
    EXPECT_EQ(plan.object_count, 0u);
    EXPECT_EQ(plan.unavailable, (std::vector<std::string>{"updater", "devkit"}));
    // No client item follows the channel, which confirms that no manifest was fetched.
    EXPECT_EQ(check_items(), std::vector<std::string>{"channel stable"});
}

// Size first: a file of another size is written without being read; a file of the right size is
// hashed unless the installed manifest lists it with the same digest.
TEST_F(CheckTest, UpdatePlansChangedNewAndRemovedFilesHashingOnlyWhatTheStateCannotVouchFor) {
    const std::vector<BuildFile> v1 = {{"same.bin", test::pattern_bytes(1000, 1)},
                                       {"resized.bin", test::pattern_bytes(1000, 2)},
                                       {"edited.bin", test::pattern_bytes(1000, 3)},
                                       {"dropped.bin", "old"}};
    install(publish("client", "1.0.0", v1), v1);
    // Each file takes a different route. same.bin has the recorded digest and size, so it is
    // accepted unread. resized.bin is 1000 bytes on disk but 1500 in the release, so it is written
    // unread. edited.bin has the right size but a new digest, so its 1000 bytes are hashed and
    // found different. new.bin is not on disk, and dropped.bin is only in the installed manifest,
    // which puts it among the removals.
    const std::vector<BuildFile> v2 = {{"new.bin", "brand new"},
                                       {"same.bin", test::pattern_bytes(1000, 1)},
                                       {"resized.bin", test::pattern_bytes(1500, 2)},
                                       {"edited.bin", test::pattern_bytes(1000, 4)}};
    publish("client", "1.1.0", v2);

    const std::uint64_t hashed_before = file_bytes_hashed();
    const Plan plan = check(&state);

    EXPECT_EQ(file_bytes_hashed() - hashed_before, 1000u);  // edited.bin only
    const PackagePlan& client = plan.package_plans.at(0);
    // Fatal, because the next line reads through the optional.
    ASSERT_TRUE(client.installed);
    EXPECT_EQ(client.installed->version, "1.0.0");
    EXPECT_EQ(client.manifest.version, "1.1.0");
    // new.bin was published first but comes second here, so the list is sorted by path and does
    // not follow the order of publishing.
    EXPECT_EQ(paths_of(client.to_write),
              (std::vector<std::string>{"edited.bin", "new.bin", "resized.bin"}));
    EXPECT_EQ(client.to_remove, std::vector<std::string>{"dropped.bin"});
    EXPECT_EQ(plan.object_count, 3u);
    EXPECT_EQ(check_items(), (std::vector<std::string>{"channel stable", "client 1.1.0"}));
    EXPECT_EQ(log, (std::vector<std::string>{"Channel stable, index sequence 2"}));
}

TEST_F(CheckTest, RepairNeverReusesTheRecordedManifestAndHashesEveryFileOfTheRightSize) {
    const std::vector<BuildFile> files = {{"a.bin", test::pattern_bytes(2000, 1)},
                                          {"b.bin", test::pattern_bytes(3000, 2)},
                                          {"c.bin", test::pattern_bytes(4000, 3)}};
    install(publish("client", "1.0.0", files), files);
    // Damage that keeps the size: only hashing sees it.
    test::write_text(root() / "game/b.bin", test::pattern_bytes(3000, 7));
    fs::remove(root() / "game/c.bin");

    // A normal check trusts the recorded digest once the size fits, so the damaged b.bin goes
    // unnoticed and only the missing c.bin is planned.
    const Plan normal = check(&state);
    EXPECT_EQ(paths_of(normal.package_plans.at(0).to_write), std::vector<std::string>{"c.bin"});

    // Drops the items of the normal check, so the comparison below sees only what the repair
    // reported.
    events.clear();
    EngineOptions repair = options();
    repair.verify_all = true;
    const std::uint64_t hashed_before = file_bytes_hashed();
    const Plan plan = check(&state, repair);
    // a.bin and b.bin have the right size and are both read, although the state lists them with
    // matching digests. c.bin is gone, so its 4000 bytes do not count.
    EXPECT_EQ(file_bytes_hashed() - hashed_before, 2000u + 3000u);
    EXPECT_EQ(paths_of(plan.package_plans.at(0).to_write),
              (std::vector<std::string>{"b.bin", "c.bin"}));
    EXPECT_TRUE(plan.package_plans.at(0).to_remove.empty());
    // The client item shows that the manifest was fetched again even though the recorded one has
    // the digest the index asks for.
    EXPECT_EQ(check_items(), (std::vector<std::string>{"channel stable", "client 1.0.0"}));

    // Repair trusts only the depot's manifest, so it needs one.
    fs::remove_all(depot() / "manifests");
    EXPECT_EQ(check_error(&state, repair),
              "Not found in depot: " + manifest_of_path("client", "1.0.0"));
}

TEST_F(CheckTest, MovedPackageRootRemovesAllOldPathsAndKeepsFilesAlreadyRightAtTheNewPlace) {
    const std::vector<BuildFile> v1 = {{"x.bin", "x content"}, {"y.bin", "y content"}};
    test::DepotBuild old_build;
    old_build.root = "game";
    install(publish("client", "1.0.0", v1, old_build), v1);
    test::DepotBuild new_build;
    new_build.root = "game2";
    publish("client", "2.0.0", {{"x.bin", "x content"}, {"y.bin", "y changed"}}, new_build);
    // Puts x.bin in the new folder in advance, so the check finds it by hash and leaves it out of
    // the writes, while y.bin does not exist there yet.
    test::write_text(root() / "game2/x.bin", "x content");

    const Plan plan = check(&state);
    const PackagePlan& client = plan.package_plans.at(0);
    EXPECT_EQ(paths_of(client.to_write), std::vector<std::string>{"y.bin"});
    // These paths are relative to the old root, "game". x.bin is listed although the new release
    // has a file of that name, because the new one lies in "game2" and the old copy would
    // otherwise be left behind.
    EXPECT_EQ(client.to_remove, (std::vector<std::string>{"x.bin", "y.bin"}));
}

// A root change onto a folder the package already covered, and a file handed from one package to
// another: removing the old path would delete the file the release keeps there, so it is kept.
TEST_F(CheckTest, PathsTheNewReleaseOccupiesAreNeverRemoved) {
    test::DepotBuild in_game;
    in_game.root = "game";
    const std::vector<BuildFile> client_v1 = {{"x.bin", "x content"},
                                              {"tools/t.exe", "tool"},
                                              {"old.bin", "old"}};
    install(publish("client", "1.0.0", client_v1, in_game), client_v1);
    const std::vector<BuildFile> devkit_v1 = {{"devkit.exe", "devkit"}};
    install(publish("devkit", "1.0.0", devkit_v1, in_game), devkit_v1);

    // With this root the client's "game/x.bin" is the same file on disk as "x.bin" was under root
    // "game". The tool moves between packages in the same way: game/tools/t.exe belonged to the
    // client and belongs to the devkit from 2.0.0 on.
    test::DepotBuild at_root;
    at_root.root = ".";
    publish("client", "2.0.0", {{"game/x.bin", "x content"}}, at_root);
    publish("devkit", "2.0.0", {{"devkit.exe", "devkit"}, {"tools/t.exe", "tool"}}, in_game);

    const Plan plan = check(&state);
    const PackagePlan& client = *plan.find_package("client");
    const PackagePlan& devkit = *plan.find_package("devkit");
    EXPECT_TRUE(client.to_write.empty());
    // Of the client's three old files, x.bin is still its own and tools/t.exe now belongs to the
    // devkit. Only old.bin has no owner left. Comparing the manifests by relative path within one
    // package would have removed all three.
    EXPECT_EQ(client.to_remove, std::vector<std::string>{"old.bin"});
    // The tool is already on disk with the right bytes, left there by the client, so the devkit
    // has nothing to write.
    EXPECT_TRUE(devkit.to_write.empty());
    EXPECT_TRUE(devkit.to_remove.empty());
    // Neither package has a file to write for the new release, yet both count as changed because
    // the version went from 1.0.0 to 2.0.0; for the devkit that is the only difference.
    EXPECT_TRUE(has_changes(client));
    EXPECT_TRUE(has_changes(devkit));
}

TEST_F(CheckTest, SharedAndAlreadyStagedObjectsAreCountedOnce) {
    const std::string shared = test::pattern_bytes(7000, 5);
    const PublishedBuild updater = publish("updater", "0.3.1", {{"EMWUpdate.exe", shared}});
    const PublishedBuild client = publish(
        "client", "1.0.0", {{"a.bin", shared}, {"b.bin", shared}, {"c.bin", "other"}});

    const Plan fresh = check(nullptr);
    // Three files in two packages share one object and c.bin has its own. Objects are therefore
    // counted once across the whole plan, not once per package.
    EXPECT_EQ(fresh.object_count, 2u);
    EXPECT_EQ(fresh.download_bytes, csize_of(updater, "EMWUpdate.exe") + csize_of(client, "c.bin"));

    // A finished object of an interrupted download is not downloaded again; partial files and
    // other names do not count as finished.
    const fs::path staged = root() / ".emwupdate/staging/objects";
    const std::string shared_sha = sha256_hex(shared);
    const std::string other_sha = sha256_hex(std::string("other"));
    // The name must be the bare lowercase digest to count as finished. The two files written next
    // use the digest of "other" with a suffix and in capitals, so c.bin still has to be
    // downloaded.
    test::write_text(staged / shared_sha, shared);
    test::write_text(staged / (other_sha + ".z"), "partial");
    test::write_text(staged / ascii_upper_for_test(other_sha), "wrong case");
    const Plan resumed = check(nullptr);
    EXPECT_EQ(resumed.object_count, 1u);
    EXPECT_EQ(resumed.download_bytes, csize_of(client, "c.bin"));
    // A staged object saves the download, not the write: a.bin and b.bin still have to be put in
    // place.
    EXPECT_EQ(paths_of(resumed.find_package("client")->to_write),
              (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

TEST_F(CheckTest, PackageOfferedOnlyForAnotherPlatformIsUnavailable) {
    publish("client", "1.0.0", {{"EMW.exe", "game"}});
    test::DepotBuild other;
    // The index does have a devkit entry then, but not for the platform the test runs on. The
    // result is the same as for the updater, which has no entry at all.
    other.platform = "test-arm64";
    publish("devkit", "1.0.0", {{"EMWDEVKIT.exe", "devkit"}}, other);

    const Plan plan = check(nullptr);
    EXPECT_EQ(names_of(plan), std::vector<std::string>{"client"});
    EXPECT_EQ(plan.unavailable, (std::vector<std::string>{"updater", "devkit"}));
}

// ---- Trust of the index and the manifests -------------------------------------------------

TEST_F(CheckTest, SameSequenceIsAcceptedAndALowerOneIsRefusedBeforeAnyManifestIsFetched) {
    const std::vector<BuildFile> files = {{"EMW.exe", "game"}};
    install(publish("client", "1.0.0", files), files);
    state.packages.clear();  // every manifest would have to be fetched
    state.manifestSha256.clear();

    // The depot is at sequence 1, equal to the recorded number, so the index is accepted. The
    // higher number for beta must not matter.
    state.sequences = {{"stable", 1}, {"beta", 9}};
    EXPECT_NO_THROW(check(&state));

    events.clear();
    // Now the recorded number is above the depot's 1, which the message reports as 1 < 2.
    state.sequences = {{"stable", 2}};
    EXPECT_EQ(check_error(&state),
              "The release index is older than one already accepted (sequence 1 < 2). Refusing a "
              "possible rollback attack.");
    // The state holds no manifests, so the client's would have been the next item. Its absence
    // shows that the refusal came first.
    EXPECT_EQ(check_items(), std::vector<std::string>{"channel stable"});

    // A sequence accepted only for another channel does not hold this one back.
    state.sequences = {{"beta", 50}};
    EXPECT_NO_THROW(check(&state));
}

// Hostile or broken folder depots: each ends with its message and writes nothing.
TEST_F(CheckTest, HostileDepotsEndWithTheirMessageAndChangeNothing) {
    // Each case starts from a fresh depot; the lambdas read these after it is published. The
    // manifest's path and size are the same at every publish.
    PublishedBuild client = publish("client", "1.0.0", {{"EMW.exe", "game"}});
    // Filled anew in the loop before each `damage` runs. The lambdas capture these strings by
    // reference, so they see the text of the current case.
    std::string index;
    std::string manifest;

    // An index whose entry for the client points at other bytes, signed with the right key.
    const auto resigned_with = [&](const std::function<void(nlohmann::json&)>& change) {
        // Starts from the index captured in the loop, not from the file on disk. When a case has
        // published another package in the meantime, that newer index is overwritten and the
        // client is again the only package listed.
        nlohmann::json document = nlohmann::json::parse(index);
        change(document["packages"]["client"][std::string(platform_id())]);
        const std::string text = document.dump();
        test::write_text(depot() / "channels/stable.json", text);
        // The signature is made again over the changed text, so the signature check passes and the
        // check gets as far as comparing the manifest with its entry.
        test::write_text(depot() / "channels/stable.json.sig", test::sign_base64(text));
    };
    test::Ed25519Seed other_seed{};
    // Gives a second key pair, so the signature made with it is well formed but does not match the
    // test's public key.
    other_seed.fill(7);

    // The messages are built here, before the loop runs, from the first publish. That works only
    // because every later publish gives the same manifest path and size.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        {"no index", [&] { fs::remove(depot() / "channels/stable.json"); },
         "The 'stable' channel has no releases yet."},
        {"no signature", [&] { fs::remove(depot() / "channels/stable.json.sig"); },
         "Not found in depot: channels/stable.json.sig"},
        {"a web page", [&] {
             test::write_text(depot() / "channels/stable.json", "<!doctype html><p>Hello</p>");
             fs::remove(depot() / "channels/stable.json.sig");  // never asked for
         },
         "The update server did not return a release index (got a web page?). The release "
         "depot may not be set up yet."},
        {"blank", [&] { test::write_text(depot() / "channels/stable.json", " \r\n\t"); },
         "The update server did not return a release index (got a web page?). The release "
         "depot may not be set up yet."},
        {"one byte appended",
         [&] { test::write_text(depot() / "channels/stable.json", index + "\n"); },
         "The release index signature is invalid. The download may have been tampered with; "
         "nothing was changed."},
        {"signed by another key", [&] {
             test::write_text(depot() / "channels/stable.json.sig",
                              test::sign_base64(index, other_seed));
         },
         "The release index signature is invalid. The download may have been tampered with; "
         "nothing was changed."},
        {"index far too large", [&] {
             // The two braces bring the document to two bytes over the limit. The old signature
             // does not fit this text either, but the size is what gets reported.
             test::write_text(depot() / "channels/stable.json",
                              "{" + std::string(kMaxDocumentBytes, ' ') + "}");
         },
         "channels/stable.json is larger than 32.0 MB; the update server is not trusted with more"},
        {"manifest changed", [&] {
             std::string changed = manifest;
             // The replacement is as long as the original, so the size still agrees with the index
             // and only the digest gives the change away.
             changed.replace(changed.find("1.0.0"), 5, "1.0.1");
             test::write_text(depot() / client.manifest_path, changed);
         },
         "The manifest of client 1.0.0 does not match the signed index."},
        {"manifest longer than the index says", [&] {
             // The signed size is the limit for reading a manifest, so six trailing spaces are
             // refused as too large and not as a wrong digest.
             test::write_text(depot() / client.manifest_path, manifest + "      ");
         },
         client.manifest_path + " is larger than " + format_bytes(client.entry.size) +
             "; the update server is not trusted with more"},
        {"manifest missing", [&] { fs::remove(depot() / client.manifest_path); },
         "Not found in depot: " + client.manifest_path},
        {"manifest of another package", [&] {
             const PublishedBuild updater =
                 publish("updater", "1.0.0", {{"EMWUpdate.exe", "program"}});
             // Path, digest and size all describe the updater's genuine manifest, so those
             // comparisons succeed. What remains is the package named inside it, which is not the
             // client.
             resigned_with([&](nlohmann::json& entry) {
                 entry["manifest"] = updater.manifest_path;
                 entry["sha256"] = updater.entry.sha256;
                 entry["size"] = updater.entry.size;
             });
         },
         "The manifest of client describes a different package, platform or version."},
        {"manifest of another size in the index", [&] {
             // One byte more than the real size keeps the file under the read limit, and its
             // digest still matches, so the exact size comparison has to catch it. A number below
             // the real size would run into the limit message instead.
             resigned_with([&](nlohmann::json& entry) { entry["size"] = manifest.size() + 1; });
         },
         "The manifest of client has the wrong size."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the damage of the case before, along with any additional package it published.
        fs::remove_all(depot());
        client = publish("client", "1.0.0", {{"EMW.exe", "game"}});
        index = test::read_text(depot() / "channels/stable.json");
        manifest = test::read_text(depot() / client.manifest_path);
        // Must come after both texts are read, because the damage is often a changed copy of them.
        c.damage();
        EXPECT_EQ(check_error(), c.message);
        EXPECT_FALSE(fs::exists(root()));
    }
}

TEST_F(CheckTest, IndexOfAnotherChannelIsRefused) {
    test::DepotBuild beta;
    beta.channel = "beta";
    publish("client", "1.0.0", {{"EMW.exe", "game"}}, beta);
    // Index and signature are copied together, and a signature says nothing about file names, so
    // it still verifies. Only the channel written inside the document shows the swap.
    fs::copy_file(depot() / "channels/beta.json", depot() / "channels/stable.json");
    fs::copy_file(depot() / "channels/beta.json.sig", depot() / "channels/stable.json.sig");
    EXPECT_EQ(check_error(), "The release index is for channel 'beta', expected 'stable'.");
}

TEST_F(CheckTest, CancelStopsAtThePackageBoundary) {
    publish("client", "1.0.0", {{"EMW.exe", "game"}});
    // Set before the check begins. The folder's index is still read and reported, and the check
    // then stops before the client's manifest, so only the channel item appears.
    cancel = true;
    EXPECT_EQ(check_error(), "Cancelled.");
    EXPECT_EQ(check_items(), std::vector<std::string>{"channel stable"});
}

// ---- Web depots ---------------------------------------------------------------------------------

TEST_F(CheckTest, WebDepotServedByNginxGivesTheSamePlanAsTheFolder) {
    const std::vector<BuildFile> files = {{"EMW.exe", test::pattern_bytes(20000, 1)},
                                          {"data/x.pak", test::pattern_bytes(1000, 2)}};
    publish("updater", "0.3.1", {{"EMWUpdate.exe", "program"}});
    publish("client", "1.0.0", files);
    // The reference plan, made from the very folder that nginx serves afterwards, so any
    // difference comes from the transport.
    const Plan from_folder = check(nullptr);

    test::NginxOptions logged;
    // Needed for the access records that are counted at the end of the test.
    logged.log_connections = true;
    test::NginxServer nginx(depot(), logged);
    EngineOptions web = options();
    web.depot = nginx.http_url();
    web.key = builtin_public_key();  // test builds carry the test key
    const Plan from_web = check(nullptr, web);
    EXPECT_EQ(names_of(from_web), names_of(from_folder));
    EXPECT_EQ(paths_of(from_web.find_package("client")->to_write),
              paths_of(from_folder.find_package("client")->to_write));
    EXPECT_EQ(from_web.find_package("client")->manifest,
              from_folder.find_package("client")->manifest);
    EXPECT_EQ(from_web.download_bytes, from_folder.download_bytes);
    EXPECT_EQ(from_web.index.sequence, 2u);
    // The index, its signature and both manifests came over one connection.
    const test::ConnectionCount count = test::count_connections(nginx.access_records());
    // Four is the least the check can do: index, signature and two manifests. The count may be
    // higher, but the connection has to be reused for all of them.
    EXPECT_GE(count.requests, 4);
    EXPECT_EQ(count.connections, 1);
}

TEST_F(CheckTest, WebDepotFailuresKeepTheServersWordsAndNeverFetchASignatureForAPage) {
    const PublishedBuild client = publish("client", "1.0.0", {{"EMW.exe", "game"}});
    // Both are the genuine published texts. Serving them unchanged lets a case get past the
    // earlier steps and fail at the one it is about.
    const std::string index = test::read_text(depot() / "channels/stable.json");
    const std::string signature = test::read_text(depot() / "channels/stable.json.sig");

    // Sends 64 KiB blocks for as long as the client reads them.
    const auto endless = [](const httplib::Request&, httplib::Response& response) {
        // A chunked response announces no length, so the engine has to count the bytes as they
        // arrive. When the client hangs up, the write fails, and returning that result ends the
        // response.
        response.set_chunked_content_provider(
            "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, ' ');
                return sink.write(block.data(), block.size());
            });
    };
    const std::string html = "<html><body>Welcome to nginx!</body></html>";
    // A null handler is not registered with the server. `signature_fetched` says whether the
    // signature should have been requested: an index that is missing, a web page or too large must
    // end the check before that.
    const struct {
        const char* name;
        test::FaultServer::Handler index_handler;
        test::FaultServer::Handler signature_handler;
        test::FaultServer::Handler manifest_handler;
        std::string message;
        bool signature_fetched;
    } cases[] = {
        {"no index", test::FaultServer::answer(404, "nothing"), nullptr, nullptr,
         "The 'stable' channel has no releases yet.", false},
        {"server error", test::FaultServer::answer(500, "oops"), nullptr, nullptr,
         "The update server answered HTTP 500 for channels/stable.json", false},
        {"a web page", test::FaultServer::answer(200, html),
         test::FaultServer::answer(200, signature), nullptr,
         "The update server did not return a release index (got a web page?). The release "
         "depot may not be set up yet.",
         false},
        {"no signature", test::FaultServer::answer(200, index), test::FaultServer::answer(404, ""),
         nullptr, "The update server answered HTTP 404 for channels/stable.json.sig", true},
        {"endless index", endless, nullptr, nullptr,
         "channels/stable.json is larger than 32.0 MB; the update server is not trusted with "
         "more",
         false},
        {"endless signature", test::FaultServer::answer(200, index), endless, nullptr,
         "channels/stable.json.sig is larger than 32.0 MB; the update server is not trusted "
         "with more",
         true},
        {"endless manifest", test::FaultServer::answer(200, index),
         test::FaultServer::answer(200, signature), endless,
         client.manifest_path + " is larger than " + format_bytes(client.entry.size) +
             "; the update server is not trusted with more",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the list of requests starts empty.
        test::FaultServer server;
        server.on("/depot/channels/stable.json", c.index_handler);
        if (c.signature_handler) server.on("/depot/channels/stable.json.sig", c.signature_handler);
        if (c.manifest_handler) server.on("/depot/" + client.manifest_path, c.manifest_handler);
        server.start();
        EngineOptions web = options();
        web.depot = server.url("/depot/");
        web.key = builtin_public_key();
        EXPECT_EQ(check_error(nullptr, web), c.message);
        bool asked_for_signature = false;
        // Looks at what really arrived at the server, because the error message alone cannot show
        // that the signature was left alone.
        for (const test::SeenRequest& request : server.requests()) {
            if (request.target == "/depot/channels/stable.json.sig") asked_for_signature = true;
        }
        EXPECT_EQ(asked_for_signature, c.signature_fetched);
        EXPECT_FALSE(fs::exists(root()));
    }
}

TEST_F(CheckTest, CancelledWebFetchReportsTheCancellation) {
    publish("client", "1.0.0", {{"EMW.exe", "game"}});
    test::NginxServer nginx(depot());
    EngineOptions web = options();
    web.depot = nginx.http_url();
    web.key = builtin_public_key();
    cancel = true;
    // Over the web the cancel flag interrupts the transfer of the index itself, so the message
    // comes from the fetch. With a folder depot the same flag gives "Cancelled." at the next
    // package.
    EXPECT_EQ(check_error(nullptr, web), "Cannot reach the update server: cancelled");
}

// ---- Plan queries -------------------------------------------------------------------------------

PackagePlan package_plan(std::string name, bool installed, bool changed, bool critical = false) {
    PackagePlan plan;
    plan.name = std::move(name);
    plan.manifest.version = "2.0.0";
    if (installed) {
        plan.installed = Manifest{};
        plan.installed->version = "2.0.0";
    }
    if (changed) plan.to_write.push_back(FileEntry{"f.bin", 10, std::string(64, 'a'), 7, false});
    plan.critical = critical;
    return plan;
}

TEST(PlanQueries, HasChangesLooksAtInstallVersionBuildAndFiles) {
    PackagePlan plan = package_plan("client", true, false);
    EXPECT_FALSE(has_changes(plan));
    // Each step changes one thing and the next step undoes it, so every expectation rests on a
    // single difference. Here the versions are equal and only the build differs.
    plan.manifest.build = "b2";
    EXPECT_TRUE(has_changes(plan));
    plan.manifest.build.clear();
    plan.installed->version = "1.9.0";
    EXPECT_TRUE(has_changes(plan));
    plan.installed->version = "2.0.0";
    plan.to_remove.push_back("gone.bin");
    EXPECT_TRUE(has_changes(plan));
    // A package that is not installed counts as changed even with nothing to write or remove.
    EXPECT_TRUE(has_changes(package_plan("client", false, false)));
    EXPECT_TRUE(has_changes(package_plan("client", true, true)));
}

// Three things must hold together: the flag is set, the package has changes, and it is the updater
// or the client. The last three cases each break exactly one of them.
TEST(PlanQueries, CriticalUpdateNeedsAChangedCriticalUpdaterOrClient) {
    const struct {
        PackagePlan package;
        bool critical;
    } cases[] = {
        {package_plan("client", true, true, true), true},
        {package_plan("updater", true, true, true), true},
        {package_plan("devkit", true, true, true), false},
        {package_plan("client", true, false, true), false},
        {package_plan("client", true, true, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package.name);
        Plan plan;
        // An unchanged devkit stands in front, so the answer cannot come from looking at the first
        // package only, and it adds no change of its own.
        plan.package_plans = {package_plan("devkit", true, false), c.package};
        EXPECT_EQ(plan.critical_update(), c.critical);
        EXPECT_EQ(plan.update_available(), has_changes(c.package));
    }
}

TEST(PlanQueries, UpdaterFirstOnlyWhenTheRunningCopyIsTheInstallsAndOthersChangeToo) {
    test::TempDir dir;
    const fs::path root = dir / "Emberwake";
    const fs::path program = root / "EMWUpdate.exe";
    test::write_text(program, "program");
    // The same name and content in another folder, so only the location can tell this copy from
    // the install's own.
    test::write_text(dir / "elsewhere/EMWUpdate.exe", "program");

    Plan both;
    both.package_plans = {package_plan("updater", true, true), package_plan("client", true, true)};
    // In each of the two plans that follow, one of the packages is installed but unchanged.
    // Updating the updater first needs both a new updater and something left to do after it.
    Plan updater_alone;
    updater_alone.package_plans = {package_plan("updater", true, true),
                                   package_plan("client", true, false)};
    Plan client_alone;
    client_alone.package_plans = {package_plan("updater", true, false),
                                  package_plan("client", true, true)};

    EXPECT_TRUE(both.updater_first(program, root));
    // The same program reached by a detour through "game/..", which has to be recognised as the
    // install's copy.
    EXPECT_TRUE(both.updater_first(root / "game/../EMWUpdate.exe", root));
    EXPECT_FALSE(both.updater_first(dir / "elsewhere/EMWUpdate.exe", root));
    // With an empty program path nothing can be matched to the install, so the answer is false.
    EXPECT_FALSE(both.updater_first({}, root));
    EXPECT_FALSE(updater_alone.updater_first(program, root));
    EXPECT_FALSE(client_alone.updater_first(program, root));
    // Neither file exists: the lexical forms decide, ignoring ASCII case.
    EXPECT_TRUE(both.updater_first(dir / "Gone/EMWUPDATE.EXE", dir / "gone"));
}

TEST(PlanQueries, UpdaterOnlyKeepsTheIndexAndCountsEveryUpdaterFile) {
    Plan plan;
    plan.index.channel = "stable";
    plan.index.sequence = 12;
    plan.index.notesUrl = "https://example.org/notes";
    PackagePlan updater = package_plan("updater", true, true);
    updater.to_write.push_back(updater.to_write.front());  // the same object twice
    // The client comes first, so the updater has to be picked by its name and not by its position.
    plan.package_plans = {package_plan("client", true, true), updater};
    plan.unavailable = {"devkit"};
    // Totals of the full plan, chosen to differ from what the updater alone gives, so a plain copy
    // would show up below.
    plan.download_bytes = 99;
    plan.object_count = 3;

    const Plan only = plan.updater_only();
    EXPECT_EQ(only.index.sequence, 12u);
    EXPECT_EQ(only.index.notesUrl, "https://example.org/notes");
    EXPECT_EQ(names_of(only), std::vector<std::string>{"updater"});
    // Two entries of 7 bytes each. Unlike the totals of a check, this sum does not merge equal
    // objects, and the object count stays at 0.
    EXPECT_EQ(only.download_bytes, 14u);
    EXPECT_EQ(only.object_count, 0u);
    EXPECT_TRUE(only.unavailable.empty());

    Plan without;
    without.package_plans = {package_plan("client", true, true)};
    // Without an updater in the plan the result is an empty plan and not an error.
    EXPECT_TRUE(without.updater_only().package_plans.empty());
    EXPECT_EQ(without.updater_only().download_bytes, 0u);
    // The pointer leads into the plan's own vector, so it is valid only while the plan exists and
    // its packages are not rearranged. The lookup is case-sensitive, as the next line shows.
    EXPECT_EQ(plan.find_package("client"), &plan.package_plans[0]);
    EXPECT_EQ(plan.find_package("Client"), nullptr);
}

}  // namespace
}  // namespace emw
