// Windows shortcuts: shell links (.lnk) in the user's Start menu and on the desktop, written and
// read through IShellLinkW; the default install folder on the system drive.
#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <system_error>
#include <vector>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Links are found again only by folder and file name. A name changed here leaves links written
// under the old one behind, because remove_shortcuts looks for the current names alone.
constexpr const wchar_t* kMainShortcut = L"Emberwake.lnk";
constexpr const wchar_t* kDevkitShortcut = L"Emberwake Devkit.lnk";
constexpr const wchar_t* kMenuFolder = L"Emberwake";
constexpr const char* kMainDescription = "Emberwake launcher: play, news and settings";
constexpr const char* kDevkitDescription = "Emberwake modding devkit";

// Owns one COM interface pointer.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    // A copy would hold the same reference and release it a second time.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    // Hands out the pointer's own address without releasing what it holds, so call it once, on a
    // ComPtr that is still empty.
    void** out() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

// Both links start the same program; the arguments and the icon index tell them apart. The index
// counts icon groups from 0, so 0 is the first group in the program file and 1 the second.
void create_pair(const fs::path& folder, const fs::path& root) {
    const fs::path program = updater_executable(root);
    create_shortcut(folder / kMainShortcut, program, "", root, program, 0, kMainDescription);
    create_shortcut(folder / kDevkitShortcut, program, "--devkit", root, program, 1,
                    kDevkitDescription);
}

// Target (as stored, environment variables not expanded) and arguments of a shortcut file;
// false when it cannot be loaded.
bool read_shortcut(const fs::path& file, std::wstring& target, std::wstring& arguments) {
    // COM must already be initialised on this thread; fix_legacy_shortcuts holds a ComScope around
    // the call.
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.out()))) {
        return false;
    }
    ComPtr<IPersistFile> persist;
    if (FAILED(link->QueryInterface(IID_IPersistFile, persist.out()))) return false;
    if (FAILED(persist->Load(file.c_str(), STGM_READ))) return false;
    // Both buffers start zeroed, so a call that succeeds without writing text yields an empty
    // string.
    std::vector<wchar_t> path(520, L'\0');
    if (FAILED(link->GetPath(path.data(), static_cast<int>(path.size()), nullptr, SLGP_RAWPATH))) {
        return false;
    }
    std::vector<wchar_t> args(1024, L'\0');
    if (FAILED(link->GetArguments(args.data(), static_cast<int>(args.size())))) return false;
    // The outputs are set only once everything has been read; on false they keep what the caller
    // had in them.
    target = path.data();
    arguments = args.data();
    return true;
}

// Tells the shell that associations changed, a broad notice that makes it refresh its icons.
// Callers send it once after a batch of files, not once per link.
void notify_shell() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace

fs::path default_install_root() {
    // Normally a drive such as "C:". When the variable is unset or has 260 characters or more,
    // default_install_root_on_drive gets an empty string.
    const std::wstring drive = win32::environment_value(L"SystemDrive", 260);
    return path_from_utf8(default_install_root_on_drive(win32::narrow(drive)));
}

fs::path shortcut_folder(ShortcutFolder which) {
    // When set, this variable replaces both known folders: D:\t gives D:\t\Programs and
    // D:\t\Desktop. The folders need not exist yet, since create_shortcut makes them. A value of
    // 1024 characters or more counts as unset.
    const std::wstring override_dir = win32::environment_value(L"EMWUPDATE_SHORTCUT_DIR", 1024);
    if (!override_dir.empty()) {
        return fs::path(override_dir) / (which == ShortcutFolder::Programs ? L"Programs" : L"Desktop");
    }
    wchar_t* folder = nullptr;
    // KF_FLAG_CREATE makes the folder when the user's profile does not have it yet.
    const HRESULT result = SHGetKnownFolderPath(
        which == ShortcutFolder::Programs ? FOLDERID_Programs : FOLDERID_Desktop, KF_FLAG_CREATE,
        nullptr, &folder);
    fs::path path;
    if (SUCCEEDED(result) && folder != nullptr) path = fs::path(folder);
    // The shell allocated this text and the caller frees it whatever the result; null is accepted.
    // The path above already holds its own copy.
    CoTaskMemFree(folder);
    return path;
}

void create_shortcut(const fs::path& file, const fs::path& target, const std::string& arguments,
                     const fs::path& working_folder, const fs::path& icon_file, int icon_index,
                     const std::string& description) {
    // Callers may come from any thread; a nested initialisation is balanced and costs nothing.
    win32::ComScope com;
    // Both interface pointers are declared after the ComScope, so they are released before its
    // CoUninitialize runs.
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.out()))) {
        throw Error("Cannot create shortcuts (COM error)");
    }
    link->SetPath(target.c_str());
    link->SetArguments(win32::wide(arguments).c_str());
    link->SetWorkingDirectory(working_folder.c_str());
    link->SetIconLocation(icon_file.c_str(), icon_index);
    link->SetDescription(win32::wide(description).c_str());

    ComPtr<IPersistFile> persist;
    bool saved = SUCCEEDED(link->QueryInterface(IID_IPersistFile, persist.out()));
    if (saved) {
        std::error_code ec;
        // The error is not looked at: if the folder is still missing, Save fails and the throw
        // below reports it.
        fs::create_directories(file.parent_path(), ec);
        saved = SUCCEEDED(persist->Save(file.c_str(), TRUE));
    }
    if (!saved) throw Error("Cannot save shortcut " + path_to_utf8(file));
}

void create_shortcuts(const fs::path& root, const ShortcutChoices& choices) {
    win32::ComScope com;
    // Starting from nothing makes the choices final: with only the Start menu chosen, desktop
    // links from an earlier call disappear. With neither chosen, this call only removes.
    remove_shortcuts();
    // Without a known folder (shortcut_folder gives nothing) that set is left out.
    if (choices.start_menu_shortcuts) {
        const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
        // The Start menu pair gets a subfolder of its own, while the desktop pair lies directly on
        // the desktop.
        if (!programs.empty()) create_pair(programs / kMenuFolder, root);
    }
    if (choices.desktop_shortcuts) {
        const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
        if (!desktop.empty()) create_pair(desktop, root);
    }
    notify_shell();
}

void remove_shortcuts() {
    // Removal is best effort. A missing file is no error for fs::remove, and other failures land
    // in ec, which nobody reads.
    std::error_code ec;
    const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
    if (!programs.empty()) {
        const fs::path menu = programs / kMenuFolder;
        fs::remove(menu / kMainShortcut, ec);
        fs::remove(menu / kDevkitShortcut, ec);
        // symlink_status does not follow links, so a symbolic link with this name is left alone.
        // fs::remove refuses a folder that still has something in it, so other files there
        // survive.
        if (fs::is_directory(fs::symlink_status(menu, ec))) fs::remove(menu, ec);  // when empty
    }
    const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
    if (!desktop.empty()) {
        fs::remove(desktop / kMainShortcut, ec);
        fs::remove(desktop / kDevkitShortcut, ec);
    }
}

// Turns main shortcuts that start this install with --play into ones without arguments, and
// returns how many were rewritten. The devkit links are not candidates.
int fix_legacy_shortcuts(const fs::path& root) {
    win32::ComScope com;
    const fs::path program = updater_executable(root);
    const std::wstring program_form = win32::comparison_form(program);
    std::vector<fs::path> candidates;
    const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
    if (!programs.empty()) candidates.push_back(programs / kMenuFolder / kMainShortcut);
    const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
    if (!desktop.empty()) candidates.push_back(desktop / kMainShortcut);

    int rewritten = 0;
    for (const fs::path& file : candidates) {
        std::error_code ec;
        // A missing shortcut ends here too, so nothing is created where the user has none.
        if (!fs::is_regular_file(fs::status(file, ec))) continue;
        std::wstring target;
        std::wstring arguments;
        if (!read_shortcut(file, target, arguments)) continue;
        // Both sides go through comparison_form, so differences in letter case or "..\" steps do
        // not matter. A link to another install's program is not touched.
        if (win32::comparison_form(fs::path(target)) != program_form) continue;
        // The text may stand anywhere among the arguments; the rewrite then drops all of them, not
        // only this one.
        if (arguments.find(L"--play") == std::wstring::npos) continue;
        try {
            create_shortcut(file, program, "", root, program, 0, kMainDescription);
            // Reached only when create_shortcut did not throw, so the count covers saved files
            // only.
            ++rewritten;
        } catch (const Error&) {
            // That one stays as it was; the other is still looked at.
        }
    }
    if (rewritten > 0) notify_shell();
    return rewritten;
}

}  // namespace emw
