// The resources built into the Windows programs: the two icon groups drawn by the brand art
// generator, the version block and the manifest, read back from the built files the way the
// shell reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

// The generated pictures that the embedded icons are compared with, one file for each group and
// size, such as game_48.png.
const fs::path kArtDir = fs::path(EMW_BINARY_DIR) / "generated" / "art";
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
// Resource types by number (the RT_ names of windows.h are narrow-string pointers here).
constexpr WORD kIcon = 3;
// A group holds only a directory of its images; each image is a separate kIcon resource that the
// directory names by id.
constexpr WORD kGroupIcon = 14;
constexpr WORD kManifest = 24;

// A built program opened for its resources only.
class ProgramResources {
public:
    explicit ProgramResources(const fs::path& program)
        : module_(LoadLibraryExW(program.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ProgramResources() {
        // Unloading ends the life of the resource memory, so bytes() hands out copies instead of
        // pointers into the module.
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;

    // To be asserted before bytes() is called: FindResourceW takes a null module to mean the
    // running test program itself, so resources would be looked up in the wrong file.
    bool loaded() const { return module_ != nullptr; }

    // The bytes of one resource (a numbered type and id); empty when it is missing.
    std::string bytes(WORD type, WORD id) const {
        // FindResourceW takes the id before the type, the reverse of this method's own parameters.
        const HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        if (found == nullptr) return {};
        const HGLOBAL data = LoadResource(module_, found);
        const void* start = data ? LockResource(data) : nullptr;
        if (start == nullptr) return {};
        // The length is passed explicitly because icon data contains zero bytes, which would cut
        // off a string built from the pointer alone.
        return std::string(static_cast<const char*>(start), SizeofResource(module_, found));
    }

private:
    HMODULE module_;
};

// Little-endian, as icon directories store numbers: bytes 0A 00 give 10. The casts keep bytes of
// 0x80 and above from being sign-extended. The caller makes sure that at + 1 is inside data.
std::uint16_t u16(const std::string& data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                      static_cast<unsigned char>(data[at + 1]) << 8);
}

// PNG stores its numbers with the highest byte first: 00 00 01 00 gives 256. Needs four bytes from
// at onwards.
std::uint32_t big_endian32(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

// An icon group: image size in pixels -> the image's bytes. Fails the test on a malformed group.
std::map<int, std::string> icon_group(const ProgramResources& resources, WORD group_id) {
    std::map<int, std::string> images;
    const std::string group = resources.bytes(kGroupIcon, group_id);
    if (group.size() < 6) {
        ADD_FAILURE() << "no icon group " << group_id;
        return images;
    }
    // The six-byte header ends with the image count at offset 4. Ten images therefore need 6 + 14
    // * 10 = 146 bytes, and the exact size check below keeps the reads in the loop inside the
    // group.
    const std::uint16_t count = u16(group, 4);
    // GRPICONDIRENTRY: width, height, colours, reserved, planes, bit count, bytes, resource id.
    if (group.size() != 6 + 14u * count) {
        ADD_FAILURE() << "icon group " << group_id << " is " << group.size() << " bytes for "
                      << count << " images";
        return images;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 14u * i;
        const int width = static_cast<unsigned char>(group[entry]);
        // The width is a single byte, which cannot hold 256, so the format writes 0 for that size.
        const int size = width == 0 ? 256 : width;
        const WORD image_id = u16(group, entry + 12);
        // A missing image is stored as an empty string, which the caller's length check then
        // reports under its size.
        images[size] = resources.bytes(kIcon, image_id);
    }
    return images;
}

// Each failure returns its own text in parentheses, so a failed comparison shows which step went
// wrong.
std::wstring version_value(const fs::path& program, const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0) return L"(no version block)";
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, block.data())) return L"(unreadable)";
    void* value = nullptr;
    UINT length = 0;
    // The eight hex digits are the language and code page of the string table; values stored under
    // another pair count as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) {
        return L"(missing)";
    }
    // The value points into block, so it is copied, up to its terminating zero, before block goes
    // away.
    return std::wstring(static_cast<const wchar_t*>(value));
}

// Widens character by character, which is right for ASCII text only.
std::wstring wide_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class Win32Resources : public ::testing::TestWithParam<fs::path> {};

TEST_P(Win32Resources, IconGroupsHoldTheBrandArtAtEverySize) {
    const ProgramResources resources(GetParam());
    ASSERT_TRUE(resources.loaded()) << GetParam();
    const std::vector<int> sizes{16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    // Group 1 is the game's (icon index 0), group 2 the devkit's (index 1).
    const std::map<WORD, std::string> groups{{1, "game"}, {2, "devkit"}};
    std::map<WORD, std::string> largest;
    for (const auto& [id, name] : groups) {
        const std::map<int, std::string> images = icon_group(resources, id);
        // The map runs through its sizes in ascending order, so found can be compared directly
        // with the ascending list in sizes.
        std::vector<int> found;
        for (const auto& [size, png] : images) {
            found.push_back(size);
            // The two reads below end at byte 20 + 4 = 24, so a shorter image has to stop the test
            // here.
            ASSERT_GT(png.size(), 24u) << name << " " << size;
            EXPECT_EQ(png.substr(0, 8), kPngSignature) << name << " " << size << " is not PNG";
            // The IHDR chunk's width and height are the entry's size.
            EXPECT_EQ(big_endian32(png, 16), static_cast<std::uint32_t>(size)) << name;
            EXPECT_EQ(big_endian32(png, 20), static_cast<std::uint32_t>(size)) << name;
            const fs::path drawn = kArtDir / (name + "_" + std::to_string(size) + ".png");
            EXPECT_EQ(png, test::read_text(drawn)) << name << " " << size << " differs from "
                                                   << drawn;
        }
        EXPECT_EQ(found, sizes) << name;
        if (images.count(256)) largest[id] = images.at(256);
    }
    // Both 256-pixel images must be present, because indexing the map below would otherwise insert
    // empty strings and compare those.
    ASSERT_EQ(largest.size(), 2u);
    EXPECT_NE(largest[1], largest[2]) << "the game and the devkit have the same icon";
}

TEST_P(Win32Resources, VersionBlockNamesTheProgramAndItsVersion) {
    const fs::path program = GetParam();
    EXPECT_EQ(version_value(program, L"ProductName"), L"Emberwake");
    EXPECT_EQ(version_value(program, L"OriginalFilename"), L"EMWUpdate.exe");
    EXPECT_EQ(version_value(program, L"FileVersion"), wide_ascii(std::string(kProgramVersion)));
    EXPECT_EQ(version_value(program, L"ProductVersion"), wide_ascii(std::string(kProgramVersion)));
}

TEST_P(Win32Resources, ManifestAsksForNoElevationAndDeclaresDpiLongPathsAndUtf8) {
    const ProgramResources resources(GetParam());
    ASSERT_TRUE(resources.loaded()) << GetParam();
    const std::string manifest = resources.bytes(kManifest, 1);
    ASSERT_FALSE(manifest.empty()) << "no application manifest";
    for (const char* wanted :
         {"level=\"asInvoker\"", ">PerMonitorV2<", ">true</longPathAware>",
          ">UTF-8</activeCodePage>", "name=\"Microsoft.Windows.Common-Controls\""}) {
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
    // The manifest identity takes a four-part version, so a program version of 1.2.3 is looked for
    // as 1.2.3.0.
    EXPECT_NE(manifest.find("version=\"" + std::string(kProgramVersion) + ".0\""),
              std::string::npos)
        << "the manifest's identity carries the program's version";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Win32Resources,
                         ::testing::Values(test::program_path(),
                                           test::program_with_test_key_path()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             // The names follow the order of the values above, so the two must
                             // change together. The paths themselves cannot serve, since test
                             // names allow only letters, digits and underscores.
                             return info.index == 0 ? std::string("Product")
                                                    : std::string("ForTests");
                         });

}  // namespace
}  // namespace emw
