// Publishing through the tool's library: what it writes is what the program reads.
#include "publish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "signing.h"
#include "support/depot_builder.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "tool_test_util.h"
#include "verify.h"

namespace emw::depot_tool {
namespace {

namespace fs = std::filesystem;

// Fixture whose build folder and depot are siblings below one temporary folder. They must stay
// siblings, since a depot inside the published folder is refused. The fixture creates neither, so
// a refusal test can check that depot() still does not exist.
class PublishTest : public ::testing::Test {
protected:
    fs::path depot() const { return dir_ / "depot"; }
    fs::path folder() const { return dir_ / "build"; }

    // Fills in what a valid publish to the stable channel needs and leaves platform, build, root,
    // notes and level at their defaults. Two calls with equal arguments therefore aim at the same
    // manifest path, which is why tests that publish changed content pass a new version.
    PublishOptions options(const std::string& package = "client",
                           const std::string& version = "1.0.0") const {
        PublishOptions o;
        o.depot = depot();
        o.key_file = test::test_private_key_path();
        o.channel = "stable";
        o.package = package;
        o.version = version;
        o.from = folder();
        return o;
    }

    // Checks the depot from the outside with only the public key, so a pass means the files on
    // disk hold together and not merely that publish returned normally.
    VerifyReport verify() const {
        VerifyOptions o;
        o.depot = path_to_utf8(depot());
        o.channel = "stable";
        o.key = test::test_public_key();
        return verify_depot(o);
    }

    // The raw bytes, not a parsed index, so tests can show that a refused or stopped publish left
    // the file exactly as it was.
    std::string index_text() const { return test::read_text(depot() / "channels/stable.json"); }
    std::string signature_text() const {
        return test::read_text(depot() / "channels/stable.json.sig");
    }

    test::TempDir dir_;
};

TEST_F(PublishTest, PublishedDepotReadsBackWithTheProgramsReaders) {
    // The set covers a large file, nested folders, an empty file, a non-ASCII name given as UTF-8
    // bytes and a folder starting with a dot. The keys double as the expected manifest paths
    // further down.
    const std::map<std::string, std::string> files = {
        {"EMW.exe", test::sample_bytes(700000, 1)},
        {"data/levels/one.pak", test::sample_bytes(123457, 2)},
        {"data/empty.txt", ""},
        {"data/\xC3\xA9t\xC3\xA9.txt", "unicode name"},
        {".config/settings.ini", "[a]\nb=c\n"},
    };
    test::write_tree(folder(), files);
    // Only this file gets an execute bit, so the manifest's exec flag must be true here and false
    // for the other four.
    fs::permissions(folder() / "EMW.exe", fs::perms::owner_exec, fs::perm_options::add);

    PublishOptions o = options();
    o.build = "b42";
    o.critical = true;
    o.notes_title = "What is new";
    o.notes_url = "https://emberwake.example/notes";
    const PublishResult result = publish(o);

    // Reads everything through the signature, manifest and object checks first; the expectations
    // below then only compare values.
    const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
    EXPECT_EQ(read.index.sequence, 1u);
    EXPECT_EQ(result.sequence, 1u);
    EXPECT_EQ(read.index.notesTitle, "What is new");
    EXPECT_EQ(read.index.notesUrl, "https://emberwake.example/notes");
    const IndexEntry* entry = read.index.find("client", platform_id());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, result.entry);
    EXPECT_TRUE(entry->critical);
    EXPECT_EQ(entry->build, "b42");
    // Version and build are joined with a dash in the manifest's name: "1.0.0" and "b42" give
    // "1.0.0-b42.json".
    EXPECT_EQ(entry->manifest,
              "manifests/client/" + std::string(platform_id()) + "/1.0.0-b42.json");
    // The index entry's size is the byte length of the manifest file, not the total of the
    // published files.
    EXPECT_EQ(entry->size, fs::file_size(depot() / entry->manifest));

    const Manifest& manifest = read.manifests.at("client/" + std::string(platform_id()));
    EXPECT_EQ(manifest.root, "game");
    EXPECT_EQ(manifest.build, "b42");
    // The equal count rules out extra entries, and files.at() in the loop throws for a path that
    // was never in the build folder.
    ASSERT_EQ(manifest.files.size(), files.size());
    for (const FileEntry& file : manifest.files) {
        EXPECT_EQ(test::object_content(depot(), file.sha256), files.at(file.path)) << file.path;
        EXPECT_EQ(file.exec, file.path == "EMW.exe") << file.path;
    }
    // Paths are in byte order, so ".config" comes before "EMW.exe" and "data" follows both.
    EXPECT_TRUE(std::is_sorted(manifest.files.begin(), manifest.files.end(),
                               [](const FileEntry& a, const FileEntry& b) {
                                   return a.path < b.path;
                               }));
    EXPECT_TRUE(verify().sound());
    // The staging folder must be gone once a publish has succeeded.
    EXPECT_FALSE(fs::exists(depot() / ".incoming"));
}

TEST_F(PublishTest, DefaultsRootByPackageAndKeepsOtherEntries) {
    test::write_tree(folder(), {{"EMWUpdate.exe", "updater v1"}});
    publish(options("updater", "0.3.1"));
    // Writes over the same file, so the devkit comes from the same folder with other content. The
    // updater's release must not notice, because its manifest names objects by content.
    test::write_tree(folder(), {{"EMWUpdate.exe", "devkit"}});
    PublishOptions devkit = options("devkit", "2.0");
    // A platform given explicitly replaces the host's, and it becomes part of the key
    // "devkit/windows-x64" used below.
    devkit.platform = "windows-x64";
    devkit.root = "game/devkit";
    publish(devkit);
    // Taken after two publishes. The third must raise the sequence to 3 and add the client while
    // leaving both of these entries equal.
    const std::string before = index_text();
    const ChannelIndex first = parse_channel_index(before);

    publish(options("client", "1.0.0"));
    const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
    EXPECT_EQ(read.index.sequence, 3u);
    EXPECT_EQ(read.index.packages.at("updater"), first.packages.at("updater"));
    EXPECT_EQ(read.index.packages.at("devkit"), first.packages.at("devkit"));
    // No root was given here, so this is the updater's default: the install folder itself. The
    // client's default is "game", and the devkit keeps the root it asked for.
    EXPECT_EQ(read.manifests.at("updater/" + std::string(platform_id())).root, ".");
    EXPECT_EQ(read.manifests.at("devkit/windows-x64").root, "game/devkit");
    EXPECT_EQ(read.manifests.at("devkit/windows-x64").platform, "windows-x64");
    EXPECT_EQ(read.manifests.at("client/" + std::string(platform_id())).root, "game");
    EXPECT_TRUE(verify().sound());
}

TEST_F(PublishTest, NotesStayUntilNewOnesAreGiven) {
    test::write_tree(folder(), {{"a", "1"}});
    PublishOptions o = options();
    o.notes_title = "One";
    o.notes_url = "https://example.org/1";
    publish(o);
    // This publish has no notes and is for another package. The notes belong to the index as a
    // whole, so the title from the first publish has to be carried over.
    publish(options("devkit"));
    EXPECT_EQ(parse_channel_index(index_text()).notesTitle, "One");
}

TEST_F(PublishTest, ObjectsAreSharedAndOnlyNewContentAddsObjects) {
    // Four files but three distinct contents: both a.bin files use size 50000 and seed 1, so they
    // share one object.
    test::write_tree(folder(), {{"a.bin", test::sample_bytes(50000, 1)},
                                {"copy/a.bin", test::sample_bytes(50000, 1)},
                                {"b.bin", test::sample_bytes(60000, 2)},
                                {"c.txt", "c"}});
    const PublishResult first = publish(options("client", "1"));
    EXPECT_EQ(first.objects_added, 3u);
    EXPECT_EQ(test::count_objects(depot()), 3u) << "two files with the same content, one object";

    // The new version needs a new manifest but no new object. Objects are counted by content and
    // files by path, which gives 3 present objects but 4 unchanged files.
    const PublishResult unchanged = publish(options("client", "2"));
    EXPECT_EQ(unchanged.objects_added, 0u);
    EXPECT_EQ(unchanged.objects_present, 3u);
    EXPECT_EQ(unchanged.files_unchanged, 4u) << "found unchanged by hashing alone";
    EXPECT_EQ(test::count_objects(depot()), 3u);

    // Same size, other content: hashing shows the change, and the file is compressed.
    test::write_text(folder() / "b.bin", test::sample_bytes(60000, 3));
    // Only b.bin differs, so one object is added and the other three files count as unchanged. The
    // object of the old b.bin stays for the earlier versions, which makes 3 + 1 = 4 in the depot.
    const PublishResult changed = publish(options("client", "3"));
    EXPECT_EQ(changed.objects_added, 1u);
    EXPECT_EQ(changed.files_unchanged, 3u);
    EXPECT_EQ(test::count_objects(depot()), 4u);
    const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
    // Compares each object with the build folder as it is now, so a manifest that still pointed to
    // the old b.bin content would fail here.
    for (const FileEntry& file : read.manifests.at("client/" + std::string(platform_id())).files) {
        EXPECT_EQ(test::object_content(depot(), file.sha256),
                  test::read_text(folder() / file.path))
            << file.path;
    }

    // An object of the current build that went missing is written again, not assumed.
    const std::string b_object = object_path(sha256_hex(test::read_text(folder() / "b.bin")));
    // The folder is not touched after this, so version 4 has the same content as version 3. Only a
    // look at the depot itself can reveal that the object has to be written again.
    fs::remove(depot() / b_object);
    const PublishResult restored = publish(options("client", "4"));
    EXPECT_EQ(restored.objects_added, 1u);
    EXPECT_TRUE(fs::exists(depot() / b_object));
    EXPECT_TRUE(verify().sound());
}

TEST_F(PublishTest, RepublishingTheSameVersionReusesItsManifest) {
    test::write_tree(folder(), {{"a", "1"}});
    const PublishResult first = publish(options());
    const std::string manifest = test::read_text(depot() / first.manifest_path);
    // Nothing changed, so the manifest at that path is kept and the entry stays equal. The index
    // is still signed anew, with sequence 2.
    const PublishResult again = publish(options());
    EXPECT_FALSE(again.manifest_written);
    EXPECT_EQ(again.entry, first.entry);
    EXPECT_EQ(again.sequence, 2u);
    EXPECT_EQ(test::read_text(depot() / first.manifest_path), manifest);

    // The version stays the same, so the new content would need the manifest path that is already
    // taken. A published manifest must not change, because the signed index is bound to its bytes.
    test::write_text(folder() / "a", "2");
    const std::string index = index_text();
    try {
        publish(options());
        ADD_FAILURE() << "overwrote a different manifest";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("already exists in the depot with different content"),
                  std::string::npos)
            << e.what();
    }
    // Both files are compared byte for byte: the refusal has to come before the manifest is
    // replaced and before the sequence moves on.
    EXPECT_EQ(test::read_text(depot() / first.manifest_path), manifest);
    EXPECT_EQ(index_text(), index);
}

// Names the path rule refuses are all listed, and nothing at all is written.
TEST_F(PublishTest, RefusesUnsafeNamesListingAllAndWritingNothing) {
    // One valid name among twelve bad ones. Device names count in any letter case, with an
    // extension, below a folder, with a space before the dot, and with a superscript digit in
    // place of the 1. A bad folder segment such as "dots." is enough to refuse the file below it.
    test::write_tree(folder(), {{"good.txt", "fine"},
                                {"nul.txt", "x"},
                                {"sub/COM1", "x"},
                                {"dots./a", "x"},
                                {"trail ", "x"},
                                {"a:b", "x"},
                                {"back\\slash", "x"},
                                {"what?", "x"},
                                {"tab\tname", "x"},
                                {"CON .txt", "x"},
                                {"COM\u00b9.log", "x"},
                                {"conin$", "x"},
                                {"bad\xFFutf8", "x"}});
    // One link leads to a valid file in the same folder and the other to a directory outside it.
    // Both are reported as links, and nothing below the second may be listed.
    fs::create_symlink("good.txt", folder() / "link");
    fs::create_symlink("/etc", folder() / "dirlink");
    try {
        publish(options());
        ADD_FAILURE() << "published unsafe names";
    } catch (const RefusedFilesError& e) {
        // Twelve names and two links give fourteen problems, in byte order of the path, so
        // capitals come first. The comparison is exact, so good.txt must not appear and no problem
        // may be reported twice.
        const std::vector<std::string> expected = {
            "COM\u00b9.log: reserved device name",
            "CON .txt: reserved device name",
            "a:b: ':' (drive letter or stream)",
            "back\\slash: backslash",
            "bad\xFFutf8: name is not valid UTF-8",
            "conin$: reserved device name",
            "dirlink: symbolic link (links are not followed)",
            "dots./a: segment ends with '.' or space",
            "link: symbolic link (links are not followed)",
            "nul.txt: reserved device name",
            "sub/COM1: reserved device name",
            "tab\tname: control character",
            "trail : segment ends with '.' or space",
            "what?: reserved character",
        };
        EXPECT_EQ(e.problems(), expected);
        EXPECT_NE(std::string(e.what()).find("nothing was published"), std::string::npos);
    }
    // Not even the depot folder may exist, so the names have to be checked before anything is
    // created.
    EXPECT_FALSE(fs::exists(depot()));
}

TEST_F(PublishTest, RefusesNamesThatCollideWhenCaseIsIgnored) {
    // Three pairs that differ only in case: two files below differently spelled folders, a file
    // "Bin" against a folder "bin", and a non-ASCII letter. The test needs a file system that
    // tells case apart, or the pairs would overwrite each other.
    test::write_tree(folder(), {{"Data/A.txt", "1"}, {"data/a.txt", "2"}, {"Bin", "3"},
                                {"bin/x.dll", "4"}, {"\u00c4.txt", "5"}, {"\u00e4.txt", "6"}});
    try {
        publish(options());
        ADD_FAILURE();
    } catch (const RefusedFilesError& e) {
        // The path that sorts later is the one reported, and it names the earlier one. Capitals
        // sort first, so "data/a.txt" is the problem and "Data/A.txt" the name it collides with.
        const std::vector<std::string> expected = {
            "bin/x.dll: lies below the file 'Bin' when case is ignored",
            "data/a.txt: same name as 'Data/A.txt' when case is ignored",
            "\u00e4.txt: same name as '\u00c4.txt' when case is ignored",
        };
        EXPECT_EQ(e.problems(), expected);
    }
    EXPECT_FALSE(fs::exists(depot()));
}

// The updater's files go into the install folder itself, where the program keeps its state.
TEST_F(PublishTest, RefusesNamesInTheInstallsStateFolder) {
    // The updater's root is the install folder, so a first segment of ".emwupdate" in any letter
    // case would land in the state folder. The same name below "sub" does not, and is missing from
    // the expected problems.
    test::write_tree(folder(), {{"EMWUpdate.exe", "1"}, {".emwupdate/state.json", "2"},
                                {".EMWUpdate/lock", "3"}, {"sub/.emwupdate/ok", "4"}});
    try {
        publish(options("updater"));
        ADD_FAILURE() << "published into the state folder";
    } catch (const RefusedFilesError& e) {
        const std::vector<std::string> expected = {
            ".EMWUpdate/lock: inside the install's state folder",
            ".emwupdate/state.json: inside the install's state folder",
        };
        EXPECT_EQ(e.problems(), expected);
    }
    EXPECT_FALSE(fs::exists(depot()));

    // Under the game's folder the name is an ordinary one.
    fs::remove_all(folder() / ".emwupdate");
    fs::remove_all(folder() / ".EMWUpdate");
    // After the rename the build holds ".emwupdate/.emwupdate/ok", which was refused for the
    // updater. The client's root is "game", so the file ends up below game/ and clear of the state
    // folder.
    fs::rename(folder() / "sub", folder() / ".emwupdate");
    EXPECT_NO_THROW(publish(options("client")));
}

TEST_F(PublishTest, RefusesBadOptionValues) {
    test::write_tree(folder(), {{"a", "1"}});
    // Each case spoils one thing in options that are otherwise valid, so a refusal can be traced
    // to that value. The name only labels a failure.
    struct Case {
        const char* name;
        std::function<void(PublishOptions&)> change;
    };
    const Case cases[] = {
        {"channel", [](PublishOptions& o) { o.channel = "Stable"; }},
        {"package", [](PublishOptions& o) { o.package = "game"; }},
        {"version", [](PublishOptions& o) { o.version = ".."; }},
        {"build", [](PublishOptions& o) { o.build = "a/b"; }},
        {"platform", [](PublishOptions& o) { o.platform = "../x"; }},
        {"root", [](PublishOptions& o) { o.root = "../outside"; }},
        {"root absolute", [](PublishOptions& o) { o.root = "/opt"; }},
        {"root in the state folder", [](PublishOptions& o) { o.root = ".EMWupdate/x"; }},
        {"notes url", [](PublishOptions& o) {
             // The title is set too, because a title and a URL are only accepted together. That
             // leaves the plain http address as the reason for the refusal.
             o.notes_title = "t";
             o.notes_url = "http://plain.example/";
         }},
        {"notes half", [](PublishOptions& o) { o.notes_title = "t"; }},
        {"level", [](PublishOptions& o) { o.level = 10; }},
        {"depot inside", [this](PublishOptions& o) { o.depot = folder() / "depot"; }},
    };
    for (const Case& c : cases) {
        // Fresh options for each case, so that an earlier bad value cannot cause a later refusal.
        PublishOptions o = options();
        c.change(o);
        EXPECT_THROW(publish(o), UsageError) << c.name;
    }
    // Bad options must be noticed before any folder is made, including the depot that one case
    // places inside the build folder.
    EXPECT_FALSE(fs::exists(depot()));
    EXPECT_FALSE(fs::exists(folder() / "depot"));
}

TEST_F(PublishTest, RefusesToExtendAnIndexThatDoesNotVerify) {
    test::write_tree(folder(), {{"a", "1"}});
    publish(options());

    // Another key.
    const test::TempDir keys;
    // A valid key pair that did not sign the existing index. Extending the index with it would put
    // the earlier entries under a key that readers do not accept.
    const KeyFiles other = write_key_pair(keys.path(), generate_seed());
    PublishOptions foreign = options("devkit");
    foreign.key_file = other.private_key;
    EXPECT_THROW(publish(foreign), Error);

    // An index edited after signing.
    std::string edited = index_text();
    // The pattern is 13 characters long, and the replacement changes only the digit. The index
    // stays well-formed JSON with believable content, and only the old signature gives the edit
    // away.
    edited.replace(edited.find("\"sequence\": 1"), 13, "\"sequence\": 9");
    test::write_text(depot() / "channels/stable.json", edited);
    try {
        publish(options("devkit"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("does not verify"), std::string::npos) << e.what();
    }
    // A refused publish must not sign the edited index or repair it; the file stays as it was
    // found.
    EXPECT_EQ(index_text(), edited);

    // An index without its signature.
    fs::remove(depot() / "channels/stable.json.sig");
    // An index with no signature is an error and is not treated as an empty channel, which would
    // drop the entries it lists.
    EXPECT_THROW(publish(options("devkit")), Error);
    // Covers all three attempts: the index is checked before a manifest for the new package is
    // written.
    EXPECT_FALSE(fs::exists(depot() / "manifests/devkit"));
}

TEST_F(PublishTest, RefusesWhileAnotherPublishHoldsTheDepot) {
    test::write_tree(folder(), {{"a", "1"}});
    // Creates the lock file. The open below does not pass O_CREAT, so it would fail on a depot
    // that had never been published to.
    publish(options());
    const int fd = ::open((depot() / ".emw-depot.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so publish conflicts with it even though it
    // runs in the same process. The call must fail at once: if it waited for the lock, this test
    // would hang.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    try {
        publish(options("devkit"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Another emw-depot publish"), std::string::npos);
    }
    ::close(fd);
    // Closing the descriptor released the lock. Sequence 2 shows that the refused attempt did not
    // use up a number.
    EXPECT_EQ(publish(options("devkit")).sequence, 2u);
}

// A publish stopped at each stage: before the index moves, the previous release is untouched
// and sound; between the two renames, readers see an invalid signature (never a wrong release)
// and the next publish completes the stopped one.
TEST_F(PublishTest, StoppedPublishLeavesThePreviousReleaseReadable) {
    test::write_tree(folder(), {{"a", "1"}, {"b", test::sample_bytes(300000, 9)}});
    publish(options("client", "1"));
    const std::string index = index_text();
    const std::string signature = signature_text();

    for (const PublishStage stage : {PublishStage::ObjectsWritten, PublishStage::ManifestWritten}) {
        // The seed depends on the stage, so each round brings a new object and a new manifest to
        // leave behind.
        test::write_text(folder() / "b", test::sample_bytes(300000, 10 + static_cast<int>(stage)));
        // Each stage gets its own version. With a shared one, the second round could meet the
        // manifest left by the first and be refused for different content, before it reached its
        // stage.
        PublishOptions o = options("client", "2." + std::to_string(static_cast<int>(stage)));
        // Throwing from the callback ends the publish right after the given step, with the files
        // on disk as they are at that moment.
        o.on_stage = [stage](PublishStage reached) {
            if (reached == stage) throw std::runtime_error("stopped");
        };
        EXPECT_THROW(publish(o), std::runtime_error);
        EXPECT_EQ(index_text(), index);
        EXPECT_EQ(signature_text(), signature);
        // New objects, and in the second round a manifest, are already in the depot. The signed
        // index does not mention them, so the depot still counts as sound.
        EXPECT_TRUE(verify().sound());
        const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
        EXPECT_EQ(read.index.find("client", platform_id())->version, "1");
    }

    PublishOptions o = options("client", "3");
    // At this stage the new index is in place while its signature still waits under a temporary
    // name, so the pair on disk does not match.
    o.on_stage = [](PublishStage reached) {
        if (reached == PublishStage::IndexRenamed) throw std::runtime_error("stopped");
    };
    EXPECT_THROW(publish(o), std::runtime_error);
    const VerifyReport report = verify();
    // Must be an assertion that ends the test, because problems[0] is read next and would not
    // exist for a sound report.
    ASSERT_FALSE(report.sound());
    EXPECT_NE(report.problems[0].find("channels/stable.json: The release index signature is "
                                      "invalid"),
              std::string::npos)
        << report.problems[0];
    // The report also points to the waiting signature file, so the cause can be told from damage.
    EXPECT_NE(report.problems[0].find("stable.json.sig.tmp"), std::string::npos);

    // The next publish puts the waiting signature in place before extending the index.
    const PublishResult next = publish(options("devkit", "1"));
    // Version 1 took sequence 1 and the stopped version 3 took 2, so this one is 3. The two rounds
    // stopped before the index moved used no number.
    EXPECT_EQ(next.sequence, 3u);
    const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
    EXPECT_EQ(read.index.find("client", platform_id())->version, "3");
    EXPECT_TRUE(verify().sound());
}

TEST_F(PublishTest, DepotBuilderPublishesWithTheTestKey) {
    // The third value marks the program as executable; readme.txt leaves it out and must come back
    // as not executable.
    const test::PublishedBuild built = test::publish_files(
        depot(), {{"EMWUpdate.exe", "program", true}, {"readme.txt", "hello"}},
        {"updater", "0.3.1"});
    EXPECT_EQ(built.sequence, 1u);
    const test::ReadBack read = test::read_back(depot(), "stable", test::test_public_key());
    const Manifest& manifest = read.manifests.at("updater/" + std::string(platform_id()));
    ASSERT_EQ(manifest.files.size(), 2u);
    // The files can be told apart by index because paths are sorted bytewise and the capital E
    // comes before r.
    EXPECT_TRUE(manifest.files[0].exec);
    EXPECT_FALSE(manifest.files[1].exec);
    EXPECT_EQ(read.index.find("updater", platform_id())->manifest, built.manifest_path);
}

}  // namespace
}  // namespace emw::depot_tool
