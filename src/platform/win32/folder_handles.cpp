#include "platform/win32/folder_handles.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace emw::win32 {

namespace fs = std::filesystem;

namespace {

// The native calls, looked up once in ntdll (always loaded in every process).
using NtCreateFileFn = Status(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = Status(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryInformationFileFn = Status(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryDirectoryFileFn = Status(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                              PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                              BOOLEAN);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(Status);

struct Native {
    NtCreateFileFn create_file = nullptr;
    NtSetInformationFileFn set_information = nullptr;
    NtQueryInformationFileFn query_information = nullptr;
    NtQueryDirectoryFileFn query_directory = nullptr;
    RtlNtStatusToDosErrorFn to_error = nullptr;
    bool wine = false;
};

template <typename Fn>
Fn find(HMODULE module, const char* name) {
    // The step through void* keeps GCC from warning about a cast between unrelated function
    // pointer types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The static is initialised by the first call, once even when several threads arrive together;
// later calls only read it.
const Native& native() {
    static const Native calls = [] {
        Native found;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        found.create_file = find<NtCreateFileFn>(ntdll, "NtCreateFile");
        found.set_information = find<NtSetInformationFileFn>(ntdll, "NtSetInformationFile");
        found.query_information = find<NtQueryInformationFileFn>(ntdll, "NtQueryInformationFile");
        found.query_directory = find<NtQueryDirectoryFileFn>(ntdll, "NtQueryDirectoryFile");
        found.to_error = find<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        // Wine's ntdll exports this name and the one of Windows does not. The answer makes kind_of
        // check folders against a listing as well.
        found.wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
        return found;
    }();
    return calls;
}

// Information classes the headers of older SDKs lack.
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileLinkInformation = 11;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileEndOfFileInformation = 20;
constexpr ULONG kFileFullDirectoryInformation = 2;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kFileRenameInformationEx = 65;

// Flags of the Ex classes, combined in one ULONG: a replacing rename sends 0x1 | 0x2 | 0x40 =
// 0x43, a deletion 0x1 | 0x2 | 0x10 = 0x13.
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

// This status and the next are warnings, but negative like the errors. A plain test for status < 0
// would take the normal end of a listing for a failure, so they are tested by name.
constexpr Status kNoMoreFiles = static_cast<Status>(0x80000006);      // STATUS_NO_MORE_FILES
constexpr Status kBufferOverflow = static_cast<Status>(0x80000005);   // STATUS_BUFFER_OVERFLOW
constexpr Status kNotImplemented = static_cast<Status>(0xC0000002);
constexpr Status kInvalidInfoClass = static_cast<Status>(0xC0000003);
constexpr Status kInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kNotSupported = static_cast<Status>(0xC00000BB);
constexpr Status kInvalidDeviceRequest = static_cast<Status>(0xC0000010);
constexpr Status kNoSuchFileStatus = static_cast<Status>(0xC000000F);

// A newer information class that this system or its file system does not know (older Windows,
// FAT, wine): the older class does the work.
bool unknown_class(Status status) {
    // Other failures, such as a denied access, are real answers and are not tried again. An
    // invalid parameter can also come from a bad argument; the older class then gets the same
    // request, and its status is the one reported.
    return status == kNotImplemented || status == kInvalidInfoClass ||
           status == kInvalidParameter || status == kNotSupported ||
           status == kInvalidDeviceRequest;
}

// FILE_RENAME_INFORMATION, FILE_LINK_INFORMATION and their Ex form share this layout (the first
// member is a BOOLEAN or the ULONG flags).
struct NameInformation {
    // The older rename class reads only the first byte, as a BOOLEAN. On a little-endian machine a
    // ULONG of 1 puts its 1 there, so one member serves both forms.
    ULONG flags;
    HANDLE root_directory;
    ULONG name_length;
    WCHAR name[1];
};

// Gives the open file a name inside folder. With 64-bit handles the name starts at byte 20 and the
// structure takes 24: one character would need 20 + 2 = 22 bytes and is raised to 24, ten
// characters take 40.
Status set_name(HANDLE file, ULONG information_class, ULONG flags, HANDLE folder,
                std::wstring_view name) {
    // Never shorter than the structure itself, which a name of one character would be (the
    // system refuses that length).
    const std::size_t size = std::max(offsetof(NameInformation, name) + name.size() * sizeof(WCHAR),
                                      sizeof(NameInformation));
    // The vector starts as zeros, so padding and any spare bytes after a short name are zero too.
    std::vector<unsigned char> buffer(size);
    auto* information = reinterpret_cast<NameInformation*>(buffer.data());
    information->flags = flags;
    information->root_directory = folder;
    information->name_length = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::memcpy(information->name, name.data(), name.size() * sizeof(WCHAR));
    IO_STATUS_BLOCK io{};
    return native().set_information(file, &io, buffer.data(), static_cast<ULONG>(size),
                                    information_class);
}

// Borrows the text without a copy, so the result is valid only as long as the text is. Lengths are
// in bytes and no terminator is needed. The const_cast is there because Buffer is not a const
// pointer.
UNICODE_STRING unicode(std::wstring_view text) {
    UNICODE_STRING string{};
    string.Buffer = const_cast<wchar_t*>(text.data());
    string.Length = string.MaximumLength = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return string;
}

// Common path of every open here. With a null folder the name must be a full native path, as
// nt_path builds it; otherwise it is relative to folder, and an empty name opens that folder
// again.
Status create(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options, Handle& out) {
    out.reset();
    // Lengths are 16-bit byte counts: 0xFFFE is 65534 bytes, or 32767 characters. A longer name
    // would be cut off by the cast in unicode and open something else.
    if (name.size() * sizeof(wchar_t) > 0xFFFE) return kInvalidParameter;
    UNICODE_STRING text = unicode(name);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &text;
    // Names match without regard to case, as in the Win32 calls. OBJ_INHERIT is left out, so
    // started programs do not inherit the handle.
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // Synchronous handles need SYNCHRONIZE access. They also make the later calls finish before
    // they return, which lets those calls keep their status block and buffers on the stack.
    const Status status = native().create_file(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0) out.reset(handle);
    return status;
}

// What a folder's listing says of one name in it: a fresh handle of the folder is asked, since a
// handle keeps the pattern of its first query.
struct Listed {
    bool found = false;
    DWORD attributes = 0;
    DWORD tag = 0;
    // 0 when no id is known; kind_of then leaves the ids out of its comparison.
    std::int64_t id = 0;
};

// FILE_ID_BOTH_DIR_INFORMATION.
struct IdBothEntry {
    // The system fills these records, so member order and types must stay as they are. Name
    // lengths are in bytes, and the names have no terminator.
    ULONG next;
    ULONG index;
    LARGE_INTEGER times[4];
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation;
    ULONG attributes;
    ULONG name_length;
    ULONG ea_size;  // the reparse tag of a reparse point
    CCHAR short_name_length;
    WCHAR short_name[12];
    LARGE_INTEGER id;
    WCHAR name[1];
};

// FILE_FULL_DIR_INFORMATION.
struct FullEntry {
    ULONG next;
    ULONG index;
    LARGE_INTEGER times[4];
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation;
    ULONG attributes;
    ULONG name_length;
    // Holds the reparse tag only when the attributes have the reparse bit; otherwise it is the
    // size of the extended attributes, which must not be read as a tag.
    ULONG ea_size;
    WCHAR name[1];
};

bool same_name(std::wstring_view a, std::wstring_view b) {
    // An ordinal comparison does not depend on the user's language; TRUE makes it ignore case.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A name that is not there is a success with found left false. A negative status means that the
// question could not be answered.
Status list_name(HANDLE folder, std::wstring_view name, Listed& listed) {
    listed = Listed{};
    // A pattern character would match other names; no file name holds one.
    if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring_view::npos) {
        return kInvalidParameter;
    }
    Handle fresh;
    Status status = create(folder, L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, fresh);
    if (status < 0) return status;
    // Room for one entry with a name of up to 520 characters, twice MAX_PATH. The alignment is for
    // the 64-bit members of the entry.
    alignas(8) unsigned char buffer[sizeof(IdBothEntry) + MAX_PATH * sizeof(WCHAR) * 2];
    UNICODE_STRING pattern = unicode(name);
    IO_STATUS_BLOCK io{};
    // The first TRUE asks for a single entry, the last one starts the scan at the beginning.
    status = native().query_directory(fresh.get(), nullptr, nullptr, nullptr, &io, buffer,
                                      sizeof buffer, kFileIdBothDirectoryInformation, TRUE,
                                      &pattern, TRUE);
    if (status == kNoMoreFiles || status == kNoSuchFileStatus || is_missing(status)) {
        return kSuccess;  // not listed
    }
    if (status < 0) return status;
    const auto* entry = reinterpret_cast<const IdBothEntry*>(buffer);
    if (!same_name(std::wstring_view(entry->name, entry->name_length / sizeof(WCHAR)), name)) {
        return kSuccess;
    }
    listed.found = true;
    listed.attributes = entry->attributes;
    listed.tag = entry->ea_size;
    listed.id = entry->id.QuadPart;
    return kSuccess;
}

}  // namespace

// Where this is true, an open handle alone does not prove that no link was followed, and kind_of
// asks the folder's listing too.
bool links_shown_in_listings_only() { return native().wine; }

bool is_link_entry(DWORD attributes, DWORD tag) {
    // Without this bit the tag means nothing. With it, a junction's tag 0xA0000003 has the name
    // surrogate bit 0x20000000 and counts as a link; the deduplication tag 0x80000013 lacks it and
    // does not.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // A reparse point that stands for another name. Others (files kept in the cloud,
    // deduplicated files, ...) are the file itself to every program; one whose tag the system
    // does not tell is taken for a link.
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}

// Unless through_reparse_point is set, a link at the name is opened as itself, so that kind_of can
// recognise it. The option covers only the last part of a name: links in earlier parts are still
// followed.
Status open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, Handle& out, bool through_reparse_point) {
    return create(folder, name, access, share, disposition,
                  options | (through_reparse_point ? 0 : FILE_OPEN_REPARSE_POINT), out);
}

// The root is taken as given: a link at it or on the way to it is followed. Anything but a folder
// fails to open.
Status open_root(const fs::path& path, Handle& out) {
    const std::wstring name = nt_path(path);
    return create(nullptr, name, kFolderAccess, kFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE, out);
}

// The handle is judged first, by its own attributes and tag. folder and name serve only the second
// look, in the listing, and must be the ones the handle was opened with.
Status kind_of(HANDLE folder, std::wstring_view name, HANDLE opened, Kind& kind) {
    kind = Kind{};
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &info, sizeof info)) {
        return static_cast<Status>(0xC0000022);  // STATUS_ACCESS_DENIED: nothing to judge by
    }
    kind.folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kind.link = is_link_entry(info.FileAttributes, info.ReparseTag);
    kind.other_reparse = !kind.link && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (kind.link || !kind.folder || !links_shown_in_listings_only()) return kSuccess;
    Listed listed;
    const Status status = list_name(folder, name, listed);
    if (status < 0) return status;
    // The handle and the listing must describe the same folder. A name that is absent, listed as a
    // link or not as a folder, or listed with another id means that the open went through a link.
    // Ids count only when both are known: 5 against 9 is a mismatch, 0 against 9 decides nothing.
    if (!listed.found || is_link_entry(listed.attributes, listed.tag) ||
        (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (listed.id != 0 && file_id(opened) != 0 && listed.id != file_id(opened))) {
        kind.link = true;
        // Tells the caller that the handle is of the link's target, not of the link itself.
        kind.followed = true;
    }
    return kSuccess;
}

// The handle needs DELETE access, and the new folder must be on the same volume. Without replace,
// a name already taken makes the rename fail.
Status rename_handle(HANDLE from, HANDLE folder, std::wstring_view name, bool replace) {
    // The newer form replaces a file that others hold open with delete sharing at once, and a
    // read-only one, as a rename does elsewhere; the older one is for systems without it.
    const ULONG flags = replace ? kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly
                                : kRenamePosixSemantics;
    const Status status = set_name(from, kFileRenameInformationEx, flags, folder, name);
    if (!unknown_class(status)) return status;
    return set_name(from, kFileRenameInformation, replace ? 1 : 0, folder, name);
}

Status link_handle(HANDLE from, HANDLE folder, std::wstring_view name) {
    // The flags are 0, so an existing file of that name is not replaced and the call fails
    // instead.
    return set_name(from, kFileLinkInformation, 0, folder, name);
}

// The name goes away when the handle is closed, not during this call. In the newer form it does so
// even while others hold the file open; in the older one it stays until the last handle is closed.
Status delete_handle(HANDLE handle) {
    IO_STATUS_BLOCK io{};
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    Status status = native().set_information(handle, &io, &flags, sizeof flags,
                                             kFileDispositionInformationEx);
    if (!unknown_class(status)) return status;
    BOOLEAN remove = TRUE;
    status = native().set_information(handle, &io, &remove, sizeof remove,
                                      kFileDispositionInformation);
    if (status != kCannotDelete) return status;
    // Read-only: the attribute goes first (the handle has FILE_WRITE_ATTRIBUTES when the caller
    // could ask for it).
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return status;
    // The refusal has another cause than the attribute, so clearing it would not help.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return status;
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    // Attributes of 0 mean "leave unchanged" to this call. A file that is only read-only goes from
    // 0x1 to 0 and would stay read-only; FILE_ATTRIBUTE_NORMAL states that none are set.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return status;
    return native().set_information(handle, &io, &remove, sizeof remove,
                                    kFileDispositionInformation);
}

Status truncate_handle(HANDLE handle) {
    IO_STATUS_BLOCK io{};
    // Zero from its initialiser, which is the new length. The handle needs write access to the
    // data.
    LARGE_INTEGER end{};
    return native().set_information(handle, &io, &end, sizeof end, kFileEndOfFileInformation);
}

// Ids are unique only within one volume. 0 stands for a failed query, so callers must treat it as
// unknown.
std::int64_t file_id(HANDLE handle) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER id{};
    if (native().query_information(handle, &io, &id, sizeof id, kFileInternalInformation) < 0) {
        return 0;
    }
    return id.QuadPart;
}

// The handle must not have been queried with a pattern before, or the listing stays limited to it.
// After a failure entries may hold the part read so far, so it is complete only on success.
Status list_folder(HANDLE folder, std::vector<Entry>& entries) {
    entries.clear();
    std::vector<unsigned char> buffer(64 * 1024);
    bool restart = TRUE;
    for (;;) {
        IO_STATUS_BLOCK io{};
        const Status status = native().query_directory(
            folder, nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
            kFileFullDirectoryInformation, FALSE, nullptr, restart ? TRUE : FALSE);
        // Only the first query rewinds; repeating that would return the same entries for ever.
        restart = false;
        if (status == kNoMoreFiles) return kSuccess;
        if (status < 0 && status != kBufferOverflow) return status;
        if (io.Information == 0) return kSuccess;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const FullEntry*>(buffer.data() + offset);
            const std::wstring name(entry->name, entry->name_length / sizeof(WCHAR));
            // The folder itself and its parent are left out, so a walk down the tree does not go
            // round in circles.
            if (name != L"." && name != L"..") {
                entries.push_back({name, entry->attributes,
                                   (entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry->ea_size
                                                                                      : 0});
            }
            if (entry->next == 0) break;
            // The distance counts from the current entry, not from the start of the buffer: steps
            // of 96 and 104 lead to offsets 96 and 200.
            offset += entry->next;
        }
    }
}

std::wstring path_text(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::wstring text = absolute.lexically_normal().wstring();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return text;
}

std::wstring nt_path(const fs::path& path) {
    const std::wstring text = path_text(path);
    if (text.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + text.substr(4);
    if (text.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + text.substr(2);
    return L"\\??\\" + text;
}

// Gives the same kind of code as GetLastError does, so callers can compare errors from both
// sources alike.
std::error_code status_error(Status status) {
    return std::error_code(static_cast<int>(native().to_error(status)), std::system_category());
}

bool is_missing(Status status) {
    // Covers an absent name as well as an absent folder on the way. Other failures say nothing
    // about whether the file exists and must not be read as its absence.
    return status == kNameNotFound || status == kPathNotFound || status == kNoSuchFile;
}

}  // namespace emw::win32
