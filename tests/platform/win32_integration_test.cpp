// The install seen from Windows: shell links read back through IShellLinkW, the uninstall entry
// read back from the registry, the default install folder.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "support/desktop_probe.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

// The key sits under HKEY_CURRENT_USER, as each read and write in these tests shows, so an entry
// written for the whole machine would not be found here.
constexpr const wchar_t* kEntryKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Emberwake";

// Copies unit by unit, which is lossless because wchar_t has 16 bits on Windows; surrogate pairs
// pass through unchanged.
std::wstring wide(const std::string& utf8) {
    const std::u16string text = to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// What a shell link holds, read the way the shell reads it.
struct Link {
    std::wstring target;
    std::wstring arguments;
    std::wstring folder;
    std::wstring icon;
    // Starts at a value that no expected link uses (0 or 1), so an index that was not read cannot
    // pass for a right one.
    int icon_index = -1;
    std::wstring description;
};

// Gives nothing when the link object cannot be made or the file cannot be loaded, so a missing
// shortcut shows up as an empty result.
std::optional<Link> read_link(const fs::path& file) {
    // The result is kept because only a successful call may be paired with CoUninitialize;
    // S_FALSE, for a thread already initialized, counts as success too.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<Link> link;
    IShellLinkW* shell_link = nullptr;
    IPersistFile* persist = nullptr;
    // Each step needs the pointer the one before it filled in, so the chain stops at the first
    // failure and leaves the later pointers null for the cleanup.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell_link))) &&
        SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        // One buffer serves all the getters: each text is copied into its wstring before the next
        // call overwrites it. The size passed along counts characters, not bytes.
        std::vector<wchar_t> buffer(1024);
        Link read;
        // The raw path is the target as stored in the link, with environment variables left
        // unexpanded, so the comparison sees what was really written.
        shell_link->GetPath(buffer.data(), 1024, nullptr, SLGP_RAWPATH);
        read.target = buffer.data();
        shell_link->GetArguments(buffer.data(), 1024);
        read.arguments = buffer.data();
        shell_link->GetWorkingDirectory(buffer.data(), 1024);
        read.folder = buffer.data();
        shell_link->GetIconLocation(buffer.data(), 1024, &read.icon_index);
        read.icon = buffer.data();
        shell_link->GetDescription(buffer.data(), 1024);
        read.description = buffer.data();
        link = read;
    }
    // Both interfaces must be released before CoUninitialize, which may unload the library that
    // implements them.
    if (persist) persist->Release();
    if (shell_link) shell_link->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    return link;
}

// Only a REG_SZ value is accepted: a missing value, another type or a text over 4096 bytes (2048
// characters of 2 bytes) gives nullopt. RegGetValueW guarantees the terminating zero that the
// wstring constructor relies on.
std::optional<std::wstring> registry_text(const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kEntryKey, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

// The type filter makes a number stored as text read as nullopt instead of being converted.
std::optional<DWORD> registry_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kEntryKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Shortcuts go to a temporary folder and the entry is removed before and after each test (the
// tests own the wine prefix's registry).
class Win32Integration : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so temp_ already exists when its path
    // is used here, and the turn is held before the entry is deleted.
    Win32Integration() : shortcuts_("EMWUPDATE_SHORTCUT_DIR", path_to_utf8(temp_ / "shortcuts")) {
        delete_uninstall_entry();
    }
    // A destructor's body runs before its members are destroyed, so the entry goes while
    // entry_turn_ is still held.
    ~Win32Integration() override { delete_uninstall_entry(); }

    fs::path programs() const { return temp_ / "shortcuts" / "Programs" / "Emberwake"; }
    fs::path desktop() const { return temp_ / "shortcuts" / "Desktop"; }

    // First, so that it is taken before and given back after everything else of the test.
    test::UninstallEntryTurn entry_turn_;
    // Must stay above shortcuts_, whose initial value is made from this path.
    test::TempDir temp_;
    test::ScopedEnv shortcuts_;
};

TEST_F(Win32Integration, ShortcutsStartTheLauncherOfTheInstallWithTheirIcons) {
    // A space and a non-ASCII letter in the root show that the path survives the way into the link
    // and back.
    const fs::path root = temp_.path() / path_from_utf8("Games \xC3\x89mberwake");
    create_shortcuts(root, {true, true});
    const std::wstring program = updater_executable(root).wstring();
    struct Expected {
        fs::path file;
        const wchar_t* arguments;
        int icon_index;
        const wchar_t* description;
    };
    // All four links start the same program and take their icon from it; the devkit ones differ by
    // argument, icon index 1 and description.
    const Expected expected[] = {
        {programs() / "Emberwake.lnk", L"", 0, L"Emberwake launcher: play, news and settings"},
        {programs() / "Emberwake Devkit.lnk", L"--devkit", 1, L"Emberwake modding devkit"},
        {desktop() / "Emberwake.lnk", L"", 0, L"Emberwake launcher: play, news and settings"},
        {desktop() / "Emberwake Devkit.lnk", L"--devkit", 1, L"Emberwake modding devkit"},
    };
    for (const Expected& e : expected) {
        const auto link = read_link(e.file);
        // Ends the test on an unreadable link, before the lines below dereference it.
        ASSERT_TRUE(link) << e.file;
        EXPECT_EQ(link->target, program) << e.file;
        EXPECT_EQ(link->arguments, e.arguments) << e.file;
        EXPECT_EQ(link->folder, root.wstring()) << e.file;
        EXPECT_EQ(link->icon, program) << e.file;
        EXPECT_EQ(link->icon_index, e.icon_index) << e.file;
        EXPECT_EQ(link->description, e.description) << e.file;
    }

    // Choices switched off leave nothing behind; removal takes the menu folder when empty.
    create_shortcuts(root, {true, false});
    // The second flag stands for the desktop: switching it off also removes the two desktop links
    // that the first call had made.
    EXPECT_TRUE(fs::exists(programs() / "Emberwake.lnk"));
    EXPECT_FALSE(fs::exists(desktop() / "Emberwake.lnk"));
    EXPECT_FALSE(fs::exists(desktop() / "Emberwake Devkit.lnk"));
    // A link of another name shows that removal takes only its own files and keeps a desktop
    // folder that is not empty.
    test::write_text(desktop() / "unrelated.lnk", "x");
    remove_shortcuts();
    EXPECT_FALSE(fs::exists(programs()));
    EXPECT_TRUE(fs::exists(desktop() / "unrelated.lnk"));
}

TEST_F(Win32Integration, UnsavableShortcutNamesItsFile) {
    // The Programs folder is a file: the menu folder cannot be made.
    test::write_text(temp_ / "shortcuts" / "Programs", "not a folder");
    const fs::path root = temp_ / "Games";
    // The main link is named, so it is the first one tried, and the failure ends the call there.
    // The whole text is compared: nothing may follow the path.
    const std::string expected =
        "Cannot save shortcut " + path_to_utf8(programs() / "Emberwake.lnk");
    try {
        create_shortcuts(root, {true, false});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

TEST_F(Win32Integration, LegacyPlayShortcutOfThisInstallIsRewritten) {
    const fs::path root = temp_ / "Emberwake";
    const fs::path other = temp_ / "Other";
    const fs::path program = updater_executable(root);
    // An old main shortcut that played at once, one of another install, and a devkit shortcut.
    create_shortcut(programs() / "Emberwake.lnk", program, "--play -windowed", root, program, 0,
                    "old");
    create_shortcut(desktop() / "Emberwake.lnk", updater_executable(other), "--play", other,
                    updater_executable(other), 0, "other");
    create_shortcut(programs() / "Emberwake Devkit.lnk", program, "--devkit --play", root, program,
                    1, "devkit");

    // Of the three links only the first counts: the desktop one starts the other install, and the
    // devkit one keeps its arguments although they contain --play.
    EXPECT_EQ(fix_legacy_shortcuts(root), 1);
    const auto main = read_link(programs() / "Emberwake.lnk");
    ASSERT_TRUE(main);
    // The arguments are cleared as a whole: -windowed goes together with --play.
    EXPECT_EQ(main->arguments, L"");
    EXPECT_EQ(main->description, L"Emberwake launcher: play, news and settings");
    EXPECT_EQ(read_link(desktop() / "Emberwake.lnk")->arguments, L"--play");
    EXPECT_EQ(read_link(programs() / "Emberwake Devkit.lnk")->arguments, L"--devkit --play");
    EXPECT_EQ(fix_legacy_shortcuts(root), 0) << "nothing left to fix";
    // Still finding one here also proves that the two calls for root left this link alone.
    EXPECT_EQ(fix_legacy_shortcuts(other), 1) << "the other install's own shortcut";
}

TEST_F(Win32Integration, UninstallEntryHoldsTheElevenValues) {
    const fs::path root = temp_.path() / path_from_utf8("Games \xC3\x89mberwake");
    // The size is 5 MiB and 1023 bytes. The entry counts whole KiB, so 5243903 / 1024 is cut to
    // 5120, the 5 * 1024 expected below.
    write_uninstall_entry(root, "1.2.3-\xCE\xB2", 5 * 1024 * 1024 + 1023);
    const std::wstring program = updater_executable(root).wstring();
    EXPECT_EQ(registry_text(L"DisplayName"), L"Emberwake");
    EXPECT_EQ(registry_text(L"DisplayVersion"), wide("1.2.3-\xCE\xB2"));
    EXPECT_EQ(registry_text(L"Publisher"), L"Emberwake project");
    EXPECT_EQ(registry_text(L"DisplayIcon"), program + L",0");
    EXPECT_EQ(registry_text(L"InstallLocation"), root.wstring());
    // The program is quoted because the root contains a space; without quotes the command line
    // would split at it.
    EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + program + L"\" --uninstall");
    EXPECT_EQ(registry_text(L"QuietUninstallString"), L"\"" + program + L"\" --uninstall --yes");
    EXPECT_EQ(registry_text(L"URLInfoAbout"), wide(website_url()));
    EXPECT_EQ(registry_number(L"EstimatedSize"), 5u * 1024);
    EXPECT_EQ(registry_number(L"NoModify"), 1u);
    EXPECT_EQ(registry_number(L"NoRepair"), 1u);
    EXPECT_EQ(read_uninstall_location(), root);
    EXPECT_TRUE(uninstall_entry_owned_by(root));
    EXPECT_FALSE(uninstall_entry_owned_by(temp_ / "Other"));

    // Text data count their terminating zero.
    DWORD type = 0;
    DWORD bytes = 0;
    // With no data buffer the call reports only the type and the size in bytes.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kEntryKey, L"DisplayName", RRF_RT_ANY, &type,
                           nullptr, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Nine letters and the zero make 10 characters of 2 bytes, 20 in all.
    EXPECT_EQ(bytes, (9u + 1u) * sizeof(wchar_t));

    delete_uninstall_entry();
    EXPECT_FALSE(registry_text(L"DisplayName"));
    // After the deletion the location reads as an empty path, not as an error.
    EXPECT_EQ(read_uninstall_location(), fs::path());
    delete_uninstall_entry();  // nothing to delete is fine
}

TEST_F(Win32Integration, UninstallEntrySizesAndQuotingFollowTheRules) {
    struct Case {
        const char* folder;
        std::uint64_t size;
        DWORD estimated;
        bool quoted;
    };
    // 1023 bytes is less than one KiB and gives 0. 5 TiB is 5 * 2^30 KiB, too much for a DWORD,
    // and is held at the maximum. The last size is one byte short of 2^32 KiB, so rounding down
    // gives exactly 0xFFFFFFFF.
    const Case cases[] = {
        {"NoSpaces", 1023, 0, false},
        {"With Space", 5ull << 40, 0xFFFFFFFFu, true},
        {"Exact", (1ull << 32) * 1024 - 1, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        // The unquoted cases count on the temporary folder's own path having no space. Each round
        // writes over the entry of the one before.
        const fs::path root = temp_ / c.folder;
        write_uninstall_entry(root, "1.0", c.size);
        EXPECT_EQ(registry_number(L"EstimatedSize"), c.estimated) << c.folder;
        const std::wstring program = updater_executable(root).wstring();
        const std::wstring command = c.quoted ? L"\"" + program + L"\"" : program;
        EXPECT_EQ(registry_text(L"UninstallString"), command + L" --uninstall") << c.folder;
    }
}

TEST_F(Win32Integration, InstallLocationOfTheWrongTypeOrTooLongReadsAsNone) {
    // A complete entry comes first, so that only InstallLocation is bad when it is read back.
    write_uninstall_entry(temp_ / "Emberwake", "1.0", 0);
    const DWORD number = 7;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kEntryKey, L"InstallLocation", REG_DWORD, &number,
                              sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(read_uninstall_location(), fs::path());

    // With its zero the text takes 3001 * 2 = 6002 bytes.
    const std::wstring long_text(3000, L'x');  // more than the 4096-byte buffer
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kEntryKey, L"InstallLocation", REG_SZ,
                              long_text.c_str(),
                              static_cast<DWORD>((long_text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(read_uninstall_location(), fs::path());
}

TEST(Win32DefaultRoot, FollowsTheSystemDrive) {
    {
        // Each setting has its own block, so the first is undone before the second begins.
        test::ScopedEnv drive("SystemDrive", "D:");
        EXPECT_EQ(default_install_root(), fs::path("D:\\Games\\Emberwake"));
    }
    {
        test::ScopedEnv drive("SystemDrive", std::nullopt);
        // Without the variable the drive falls back to C:.
        EXPECT_EQ(default_install_root(), fs::path("C:\\Games\\Emberwake"));
    }
}

// Uses no fixture, since the fixture would set the override; it only asks for the folders and
// writes nothing to the user's real ones.
TEST(Win32KnownFolders, WithoutTheOverrideTheShellsFoldersAreUsed) {
    test::ScopedEnv no_override("EMWUPDATE_SHORTCUT_DIR", std::nullopt);
    for (const ShortcutFolder which : {ShortcutFolder::Programs, ShortcutFolder::Desktop}) {
        const fs::path folder = shortcut_folder(which);
        EXPECT_TRUE(folder.is_absolute()) << folder;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    // Catches both choices being mapped to the same folder, which the checks in the loop would let
    // through.
    EXPECT_NE(shortcut_folder(ShortcutFolder::Programs), shortcut_folder(ShortcutFolder::Desktop));
}

}  // namespace
}  // namespace emw
