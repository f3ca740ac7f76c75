/*
 * Checks the values that describe an install to the system: its default folder, version, size and
 * uninstall entry. The version and size are drawn from the manifests in an InstallState, and
 * uninstall_entry_json puts such values into a JSON document. uninstall_location_of_json reads the
 * root back out of that document, and names_same_install decides whether two paths mean one
 * install. Sizes saturate at their limits, and unusable input gives a default or an empty path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "depot/build_info.h"
#include "platform/integration.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

TEST(DefaultInstallRootOnDrive, UsesSystemDriveOrDriveC) {
    EXPECT_EQ(default_install_root_on_drive(""), "C:\\Games\\Emberwake");
    EXPECT_EQ(default_install_root_on_drive("D:"), "D:\\Games\\Emberwake");
    // This is the boundary: 259 characters are still taken as the drive, while 260 are refused and
    // give drive C, as an empty value does.
    const std::string longest(259, 'x');
    EXPECT_EQ(default_install_root_on_drive(longest), longest + "\\Games\\Emberwake");
    EXPECT_EQ(default_install_root_on_drive(std::string(260, 'x')), "C:\\Games\\Emberwake");
}

TEST(EstimatedSizeKib, DividesBy1024AndSaturatesAt32Bits) {
    EXPECT_EQ(estimated_size_kib(0), 0u);
    EXPECT_EQ(estimated_size_kib(1023), 0u);
    EXPECT_EQ(estimated_size_kib(1024), 1u);
    EXPECT_EQ(estimated_size_kib(3 * 1024 * 1024 + 5), 3u * 1024);
    // This is the largest size that fits unclamped: one byte short of 2^42, rounded down to 2^32 -
    // 1 KiB. The next line adds that byte, reaches 2^32 KiB and is clamped to the same value.
    EXPECT_EQ(estimated_size_kib(0xFFFFFFFFull * 1024 + 1023), 0xFFFFFFFFu);
    EXPECT_EQ(estimated_size_kib(0x100000000ull * 1024), 0xFFFFFFFFu);
    EXPECT_EQ(estimated_size_kib(5ull << 40), 0xFFFFFFFFu);  // 5 TiB
}

// Builds a manifest with one file for each size, named f0, f1 and so on; only the fields that
// these tests read are filled in.
Manifest manifest_of(const std::string& package, const std::string& version,
                     std::initializer_list<std::uint64_t> sizes) {
    Manifest manifest;
    manifest.package = package;
    manifest.version = version;
    int n = 0;
    for (const std::uint64_t size : sizes) {
        FileEntry file;
        file.path = "f" + std::to_string(n++);
        file.size = size;
        manifest.files.push_back(file);
    }
    return manifest;
}

TEST(InstalledValues, ClientVersionAndSizeOfEveryPackage) {
    InstallState state;
    EXPECT_EQ(installed_client_version(state), "0.0.0");
    EXPECT_EQ(installed_size_bytes(state), 0u);
    state.packages["updater"] = manifest_of("updater", "0.3.1", {100, 200});
    // The version comes from the client package alone, so an install with just the updater still
    // reports 0.0.0.
    EXPECT_EQ(installed_client_version(state), "0.0.0");
    state.packages["client"] = manifest_of("client", "1.4.2", {1000});
    state.packages["devkit"] = manifest_of("devkit", "2.0.0", {5, 6});
    EXPECT_EQ(installed_client_version(state), "1.4.2");
    // The sum runs over all three packages: 300 + 1000 + 11.
    EXPECT_EQ(installed_size_bytes(state), 1311u);
    // Wrapping at 64 bits would bring the total to 1309, a believable but wrong size.
    state.packages["mod-huge"] = manifest_of("mod-huge", "1", {~0ull, ~0ull});
    EXPECT_EQ(installed_size_bytes(state), ~0ull);  // saturates instead of wrapping
}

TEST(UninstallEntryJson, HoldsTheElevenValuesInNameOrder) {
    const fs::path root = fs::path("/home/player/Games/Emberwake");
    // 5 TiB is 5 * 2^30 KiB, more than 32 bits hold, so EstimatedSize below is expected at its
    // limit.
    const std::string text = uninstall_entry_json(root, "1.4.2", 5ull << 40);
    const nlohmann::json entry = nlohmann::json::parse(text);
    const std::string program = (root / "EMWUpdate.exe").string();
    const nlohmann::json expected = {
        {"DisplayName", "Emberwake"},
        {"DisplayVersion", "1.4.2"},
        {"Publisher", "Emberwake project"},
        {"DisplayIcon", program + ",0"},
        {"InstallLocation", root.string()},
        {"UninstallString", program + " --uninstall"},
        {"QuietUninstallString", program + " --uninstall --yes"},
        {"URLInfoAbout", website_url()},
        {"EstimatedSize", 0xFFFFFFFFu},
        {"NoModify", 1},
        {"NoRepair", 1},
    };
    // Comparing parsed objects ignores the order of members in the text, which is why the loop
    // below looks at the text itself.
    EXPECT_EQ(entry, expected);
    // Members appear in ascending name order in the text itself.
    std::size_t last = 0;
    // The default JSON object keeps its members sorted by name, so this visits them in ascending
    // order however the text was written; the positions found must then rise too.
    for (const auto& [name, value] : entry.items()) {
        const std::size_t at = text.find("\"" + name + "\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(at, last) << name;
        last = at;
    }
}

TEST(UninstallEntryJson, QuotesTheProgramPathOnlyWhenItHasASpace) {
    const auto uninstall = [](const fs::path& root) {
        return nlohmann::json::parse(uninstall_entry_json(root, "1", 0))["UninstallString"].get<std::string>();
    };
    const std::string spaced = (fs::path("/home/player/My Games") / "EMWUpdate.exe").string();
    // The quotes enclose the program only. With the option inside them, the whole string would be
    // taken as the program's name.
    EXPECT_EQ(uninstall("/home/player/My Games"), "\"" + spaced + "\" --uninstall");
    const std::string plain = (fs::path("/home/player/Games") / "EMWUpdate.exe").string();
    EXPECT_EQ(uninstall("/home/player/Games"), plain + " --uninstall");
    EXPECT_EQ(nlohmann::json::parse(uninstall_entry_json("/x", "1", 1023))["EstimatedSize"], 0);
}

TEST(UninstallLocationOfJson, DamagedDocumentsNameNoInstall) {
    // The quote marks, space and non-ASCII letter show that the root survives JSON escaping and
    // parsing unchanged.
    const fs::path root = fs::temp_directory_path() / "My \"Games\"" / "\xC3\x89mberwake";
    EXPECT_EQ(uninstall_location_of_json(uninstall_entry_json(root, "1", 0)), root);
    // These fail at different steps: text that is no JSON, a document that is no object, a
    // location that is absent or no string, and one that is empty or relative. Text after a
    // complete object spoils the document as well. Each must give an empty path and not an
    // exception.
    for (const char* damaged :
         {"", "{", "not json", "[]", "\"text\"", "{}", "{\"InstallLocation\": 5}",
          "{\"InstallLocation\": null}", "{\"InstallLocation\": \"\"}",
          "{\"InstallLocation\": \"relative/path\"}", "{\"InstallLocation\": [\"/x\"]}",
          "{\"InstallLocation\": \"/x\"} trailing"}) {
        EXPECT_TRUE(uninstall_location_of_json(damaged).empty()) << damaged;
    }
}

TEST(NamesSameInstall, EqualAfterNormalisingOrTheSameFolder) {
    test::TempDir temp;
    const fs::path root = temp / "Emberwake";
    fs::create_directories(root);
    EXPECT_TRUE(names_same_install(root, root));
    EXPECT_TRUE(names_same_install(root / "", root));
    // The folder x is never made, so looking this path up on disk may fail; the match has to come
    // from normalising.
    EXPECT_TRUE(names_same_install(temp / "x" / ".." / "Emberwake", root));
    EXPECT_TRUE(names_same_install(root, root / "." / ""));
    // Not existing: lexical comparison only.
    EXPECT_TRUE(names_same_install(temp / "gone" / "", temp / "gone"));
    EXPECT_FALSE(names_same_install(temp / "Other", root));
    EXPECT_FALSE(names_same_install(root / "game", root));
    // An empty path matches no install, whichever side it is on.
    EXPECT_FALSE(names_same_install({}, root));
    EXPECT_FALSE(names_same_install(root, {}));
}

}  // namespace
}  // namespace emw
