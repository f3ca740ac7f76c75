// What single system calls cost a Windows program (under wine, or on Windows itself): each of the
// calls the install makes per file, timed alone over many files in a scratch folder, and the same
// HTTP GET with a new WinHTTP session per request and over one kept-alive connection. It tells
// the fixed price of a call apart from the number of calls the program makes.
//
// Standalone (only system DLLs); bench/wine.sh --calls builds and runs it:
//   x86_64-w64-mingw32-g++-posix -O2 -std=c++20 -municode -static bench/wine_calls.cpp
//     -lwinhttp -o wine_calls.exe
//   wine wine_calls.exe <scratch folder> [<http URL of a small file>] [files]
#include <windows.h>
// After windows.h, which they need.
#include <winhttp.h>
#include <winternl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both the number of turns in time_it and the divisor of its mean, so it must stay at least 1. The
// passes also use it as the index range of the files they share.
int files = 500;
std::wstring scratch;
// Source of the written bytes; write_all must not be asked for more than its 131072 bytes.
std::vector<char> payload(128 * 1024, 'x');

// The same prefix and index give the same path, which is how one pass finds the files an earlier
// pass left behind.
std::wstring name(const wchar_t* prefix, int i) {
    return scratch + L"\\" + prefix + std::to_wstring(i);
}

// Must come right after the failed call, before another system call can replace the last error. It
// ends the whole process, so callers need no error path.
void fail(const char* what) {
    std::fprintf(stderr, "wine_calls: %s failed (%lu)\n", what, GetLastError());
    std::exit(1);
}

// Runs body for i in [0, files) and prints the mean time of one call.
void time_it(const char* label, const std::function<void(int)>& body) {
    // The clock runs around the whole loop, so building names and calling through std::function
    // count too. For example, 500 turns in 25 ms print as 50.0 us.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < files; ++i) body(i);
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / files;
    std::printf("  %-58s %9.1f us\n", label, us);
}

// CREATE_NEW refuses a name that exists, so a file left by an earlier run ends the program here.
// The caller owns the returned handle and has to close it.
HANDLE create_new(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("CreateFileW CREATE_NEW");
    return h;
}

void write_all(HANDLE h, std::size_t size) {
    // WriteFile needs somewhere to put the count when it gets no OVERLAPPED structure.
    DWORD done = 0;
    if (!WriteFile(h, payload.data(), static_cast<DWORD>(size), &done, nullptr)) fail("WriteFile");
}

// A kept thread that runs one job per turn: the caller hands a job over and waits for its end,
// the way a client hands requests to a thread that lives longer than one request.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            // Setting the flag under the mutex keeps it from falling between the loop's test and
            // its sleep, where the wake-up would be lost and join would wait forever.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // The thread uses the other members, so it has to end before they are destroyed.
        thread_.join();
    }
    // Blocks until the job has run. Only one thread at a time may call it, since there is room for
    // a single job.
    void run(const std::function<void()>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the address is kept. That is enough because run does not return, and the caller's
        // object stays alive, until loop has set the pointer back to null.
        job_ = &job;
        changed_.notify_all();
        // This wait gives up the mutex, which lets loop wake and take the job. Both sides sleep on
        // the same condition variable, so each tests its own condition after a wake-up.
        changed_.wait(lock, [&] { return job_ == nullptr; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return job_ != nullptr || stop_; });
            // No job is dropped here: run returns only after its job is done, so none is pending
            // when the owner destroys the worker after its last run.
            if (stop_) return;
            // The job runs without the mutex; it is taken again before job_ changes, because run
            // reads job_ under it.
            lock.unlock();
            (*job_)();
            lock.lock();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr;
    bool stop_ = false;
    // Declared last so that it is constructed last: loop starts at once and uses the mutex, the
    // condition variable and both flags above.
    std::thread thread_;
};

// One turn to a kept thread and back: what handing one block between two threads costs (two
// wake-ups), with the C++ library's condition variable and with the system's own.
void hand_over_calls() {
    {
        // The block ends this worker's thread before the second measurement starts.
        Worker worker;
        // Made once outside the timing; passing a lambda straight to run would build a
        // std::function on each turn.
        const std::function<void()> nothing = [] {};
        time_it("hand-over to a kept thread and back (std::condition_variable)",
                [&](int) { worker.run(nothing); });
    }
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // Each turn adds two: the caller makes 0 into 1 and sleeps while it is odd, the other thread
    // makes 1 into 2 and sleeps while it is even. After 500 turns it stands at 1000.
    int turn = 0;  // odd: the other thread's turn
    bool stop = false;
    std::thread other([&] {
        // Held for the whole loop except inside SleepConditionVariableSRW, which releases it while
        // asleep and takes it again before returning.
        AcquireSRWLockExclusive(&lock);
        for (;;) {
            while (turn % 2 == 0 && !stop) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
            if (stop) break;
            ++turn;
            WakeAllConditionVariable(&changed);
        }
        ReleaseSRWLockExclusive(&lock);
    });
    time_it("hand-over to a kept thread and back (SRWLOCK, CONDITION_VARIABLE)", [&](int) {
        AcquireSRWLockExclusive(&lock);
        ++turn;
        WakeAllConditionVariable(&changed);
        while (turn % 2 == 1) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&lock);
    });
    AcquireSRWLockExclusive(&lock);
    // After the last timed turn the number is even, so the other thread is waiting; only this flag
    // lets it out of its inner loop. The join below must come before the locals it refers to go
    // away.
    stop = true;
    WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
    other.join();
}

// What a new name costs in a folder that already holds `existing` files: creating a file under a
// name not there yet (the system first looks whether the name exists; where names are matched
// without regard to case and the file system does not, wine reads the whole folder for that),
// with CreateFileW and with NtCreateFile relative to the folder's handle, with and without
// OBJ_CASE_INSENSITIVE; and renaming a file to a new name in that folder.
void new_names_in_folder(int existing) {
    using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                            ULONG, PVOID, ULONG);
    // Looked up once and kept for later calls. Fetching it from the loaded ntdll.dll at run time
    // means the program need not link against an import library for it.
    static const auto nt_create = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    const std::wstring folder = scratch + L"\\big" + std::to_wstring(existing);
    // The result is not tested here; without the folder, create_new or the opening of the folder
    // below ends the program.
    CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 0; i < existing; ++i) {
        CloseHandle(create_new(folder + L"\\there" + std::to_wstring(i)));
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The handle serves as the
    // root for the relative names below.
    const HANDLE dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) fail("CreateFileW folder");
    std::printf("new names in a folder of %d files\n", existing);
    char label[96];
    std::snprintf(label, sizeof label, "CreateFileW(CREATE_NEW) + CloseHandle");
    // These files stay for the rename pass at the end. The folder therefore grows between passes:
    // starting from 0 with 500 files, the next two passes begin at 500 and 1000 entries and the
    // rename at 1500.
    time_it(label, [&](int i) { CloseHandle(create_new(folder + L"\\n" + std::to_wstring(i))); });
    for (const ULONG attributes : {ULONG{OBJ_CASE_INSENSITIVE}, ULONG{0}}) {
        // Each pass needs its own prefix, because FILE_CREATE fails on a name the other pass has
        // already made.
        const wchar_t* prefix = attributes ? L"ci" : L"cs";
        time_it(attributes ? "NtCreateFile(relative, OBJ_CASE_INSENSITIVE) + Close"
                           : "NtCreateFile(relative, names as they are) + Close",
                [&](int i) {
                    std::wstring name = prefix + std::to_wstring(i);
                    // Lengths are in bytes and leave out the terminator: "ci12" has 4 characters
                    // of 2 bytes, so 8. The structure points into name, which must live until the
                    // call returns.
                    UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                        static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                        name.data()};
                    OBJECT_ATTRIBUTES object{};
                    object.Length = sizeof object;
                    // With a root handle set, the name is looked up from that folder and no full
                    // path has to be resolved.
                    object.RootDirectory = dir;
                    object.ObjectName = &text;
                    object.Attributes = attributes;
                    IO_STATUS_BLOCK io{};
                    HANDLE h = nullptr;
                    // FILE_CREATE is the counterpart of CREATE_NEW. FILE_SYNCHRONOUS_IO_NONALERT
                    // requires SYNCHRONIZE in the access mask.
                    const NTSTATUS status = nt_create(
                        &h, GENERIC_WRITE | SYNCHRONIZE, &object, &io, nullptr,
                        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
                    // Error values of NTSTATUS have the top bit set and so are negative.
                    if (status < 0) fail("NtCreateFile");
                    CloseHandle(h);
                });
    }
    // Uses up the files of the CreateFileW pass. No target exists yet, so
    // MOVEFILE_REPLACE_EXISTING has nothing to replace.
    time_it("MoveFileExW to a new name in that folder", [&](int i) {
        if (!MoveFileExW((folder + L"\\n" + std::to_wstring(i)).c_str(),
                         (folder + L"\\m" + std::to_wstring(i)).c_str(),
                         MOVEFILE_REPLACE_EXISTING)) {
            fail("MoveFileExW");
        }
    });
    CloseHandle(dir);
}

// The passes depend on their order, since each works on files left by earlier ones: "a" is
// written, read and looked up, then renamed to "b", which replaces "w"; "w" is then linked as "h"
// and copied to "c". A new pass that needs "a" has to come before the first rename.
void file_calls() {
    std::printf("file calls, %d files (%zu KiB each where written)\n", files, payload.size() / 1024);
    time_it("CreateFileW(CREATE_NEW) + CloseHandle", [](int i) {
        CloseHandle(create_new(name(L"empty", i)));
    });
    time_it("CreateFileW(CREATE_NEW) + WriteFile + CloseHandle", [](int i) {
        const HANDLE h = create_new(name(L"a", i));
        write_all(h, payload.size());
        CloseHandle(h);
    });
    time_it("  the same in 2 writes of 64 KiB", [](int i) {
        const HANDLE h = create_new(name(L"w", i));
        write_all(h, payload.size() / 2);
        write_all(h, payload.size() / 2);
        CloseHandle(h);
    });
    // Flushes data written by an earlier pass, through a new handle. FlushFileBuffers needs a
    // handle with write access, hence GENERIC_WRITE.
    time_it("CreateFileW(open, share all) + FlushFileBuffers + Close", [](int i) {
        const HANDLE h = CreateFileW(name(L"a", i).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail("CreateFileW open");
        FlushFileBuffers(h);
        CloseHandle(h);
    });
    time_it("CreateFileW(open for reading) + ReadFile all + Close", [](int i) {
        const HANDLE h = CreateFileW(name(L"a", i).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail("CreateFileW read");
        // Static, so only the first turn pays for the allocation.
        static std::vector<char> buffer(payload.size());
        DWORD got = 0;
        ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
        CloseHandle(h);
    });
    time_it("GetFileAttributesW", [](int i) { GetFileAttributesW(name(L"a", i).c_str()); });
    time_it("GetFileAttributesExW", [](int i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        GetFileAttributesExW(name(L"a", i).c_str(), GetFileExInfoStandard, &data);
    });
    // By now the folder holds the "empty", "a" and "w" files, 1500 of them with the default count.
    time_it("GetFileAttributesW of a missing name (folder of files)", [](int i) {
        GetFileAttributesW(name(L"missing", i).c_str());
    });
    // The "small" folder is made by wmain and stays empty, so the gap to the line above shows what
    // the files in the folder add to a failed lookup.
    time_it("GetFileAttributesW of a missing name (empty folder)", [](int i) {
        GetFileAttributesW((scratch + L"\\small\\missing" + std::to_wstring(i)).c_str());
    });
    time_it("FindFirstFileW(the name itself) + FindClose", [](int i) {
        WIN32_FIND_DATAW data;
        const HANDLE f = FindFirstFileW(name(L"a", i).c_str(), &data);
        if (f != INVALID_HANDLE_VALUE) FindClose(f);
    });
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, so the attribute query
    // tells about the name as given.
    time_it("CreateFileW(folder, reparse point) + GetFileInformation", [](int) {
        const HANDLE h = CreateFileW(scratch.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
        if (h == INVALID_HANDLE_VALUE) fail("CreateFileW folder");
        FILE_ATTRIBUTE_TAG_INFO info;
        GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
        CloseHandle(h);
    });
    // The failure is the thing being timed, so the result is ignored.
    time_it("CreateDirectoryW of an existing folder (fails)", [](int) {
        CreateDirectoryW(scratch.c_str(), nullptr);
    });
    time_it("MoveFileExW(REPLACE_EXISTING) to a new name", [](int i) {
        if (!MoveFileExW(name(L"a", i).c_str(), name(L"b", i).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            fail("MoveFileExW");
        }
    });
    time_it("MoveFileExW(REPLACE_EXISTING) over an existing file", [](int i) {
        if (!MoveFileExW(name(L"b", i).c_str(), name(L"w", i).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            fail("MoveFileExW over");
        }
    });
    // The new name comes first and the existing file second, the reverse of MoveFileExW.
    time_it("CreateHardLinkW", [](int i) {
        if (!CreateHardLinkW(name(L"h", i).c_str(), name(L"w", i).c_str(), nullptr)) {
            fail("CreateHardLinkW");
        }
    });
    time_it("CopyFileW (128 KiB)", [](int i) {
        if (!CopyFileW(name(L"w", i).c_str(), name(L"c", i).c_str(), FALSE)) fail("CopyFileW");
    });
    // Each turn removes both names of one file, so the figure covers two deletions, and the data
    // is freed only by the second.
    time_it("DeleteFileW", [](int i) {
        DeleteFileW(name(L"w", i).c_str());
        DeleteFileW(name(L"h", i).c_str());
    });
    // Untimed clean-up of the files that no later pass uses, so that create_new finds these names
    // free in another run.
    for (int i = 0; i < files; ++i) {
        DeleteFileW(name(L"empty", i).c_str());
        DeleteFileW(name(L"c", i).c_str());
    }
    // The price of a new thread, to set against the hand-overs to a kept thread that follow.
    time_it("std::thread start + join", [](int) { std::thread([] {}).join(); });
    hand_over_calls();
    for (const int existing : {0, 1000, 4000}) new_names_in_folder(existing);
}

// Owns one WinHTTP handle and closes it at the end of the scope; null is allowed, so a failed open
// can be stored first and tested after. Functions such as get borrow only the raw handle.
struct Internet {
    HINTERNET h;
    explicit Internet(HINTERNET handle) : h(handle) {}
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

// One GET over connection, body read and dropped.
void get(HINTERNET connection, const std::wstring& object) {
    Internet request(WinHttpOpenRequest(connection, L"GET", object.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request.h) fail("WinHttpOpenRequest");
    // The response is awaited only if sending worked; a failure of either ends up under the same
    // label.
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        fail("WinHttpSendRequest");
    }
    // One buffer shared by all GETs, including those made on other threads. This holds because
    // each caller waits for its GET to finish before starting the next.
    static std::vector<char> buffer(64 * 1024);
    // Reads until a count of 0 marks the end of the body. Reading it all is also what lets the
    // connection be used again for the next GET.
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            fail("WinHttpReadData");
        }
        if (got == 0) break;
    }
}

void http_calls(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into url instead of
    // copying. Those parts are not terminated, so they are copied below by length.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("WinHttpCrackUrl");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    const int requests = files;
    std::printf("HTTP GET of %ls, %d requests\n", url.c_str(), requests);
    for (const DWORD access : {DWORD{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
                               DWORD{WINHTTP_ACCESS_TYPE_NO_PROXY}}) {
        const char* label = access == WINHTTP_ACCESS_TYPE_NO_PROXY
                                ? "new session per GET (WinHttpOpen, no proxy)"
                                : "new session per GET (WinHttpOpen, automatic proxy)";
        time_it(label, [&](int) {
            // Opened inside the timed body: a turn pays for the session, a fresh connection, the
            // GET and closing the handles. The connection is declared after the session and so is
            // closed before it.
            Internet session(WinHttpOpen(L"wine_calls", access, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
            if (!session.h) fail("WinHttpOpen");
            Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
            get(connection.h, object);
        });
    }
    for (const DWORD access : {DWORD{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
                               DWORD{WINHTTP_ACCESS_TYPE_NO_PROXY}}) {
        const bool automatic = access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
        // Opened outside the timing and shared by the three passes below. Connecting happens with
        // the first GET, so its cost is spread: 50 ms over 500 turns adds 100 us to the mean.
        Internet session(WinHttpOpen(L"wine_calls", access, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
        Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
        time_it(automatic ? "one session, keep-alive GETs (automatic proxy)"
                          : "one session, keep-alive GETs (no proxy)",
                [&](int) { get(connection.h, object); });
        // Joining at once keeps the GETs one after another, so this differs from the line above by
        // the thread start and end.
        time_it("  the same, each GET on a thread of its own", [&](int) {
            std::thread([&] { get(connection.h, object); }).join();
        });
        // Declared after the connection, so its thread has ended before the handles are closed.
        Worker worker;
        const std::function<void()> one_get = [&] { get(connection.h, object); };
        time_it("  the same, each GET handed to one kept thread", [&](int) {
            worker.run(one_get);
        });
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wine_calls <scratch folder> [<http URL>] [files]\n");
        return 2;
    }
    scratch = argv[1];
    // _wtoi gives 0 for text that is not a number, so "abc", "0" and "-5" all become 1.
    if (argc > 3) files = std::max(1, _wtoi(argv[3]));
    // An existing folder is fine, so the result is ignored. Only the last level is created; the
    // parent has to exist.
    CreateDirectoryW(scratch.c_str(), nullptr);
    CreateDirectoryW((scratch + L"\\small").c_str(), nullptr);
    file_calls();
    // An empty URL skips the HTTP part, which allows a file count to be given without one.
    if (argc > 2 && argv[2][0] != L'\0') http_calls(argv[2]);
    return 0;
}
