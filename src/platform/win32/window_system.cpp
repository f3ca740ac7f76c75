// Windows: the window's handle, its icons from the program's resources and its monitor's DPI.
#include "platform/window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

namespace emw {

namespace {

// The game's icon group in the program's resources (the devkit's is 2).
constexpr WORD kGameIconId = 1;

HWND window_handle(SDL_Window* window) {
    if (window == nullptr) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        return nullptr;
    }
    return info.info.win.window;
}

// Calls of newer Windows versions, looked up once: the program also starts where they are
// missing and then falls back to the system-wide DPI.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

template <typename Fn>
Fn user32_function(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT dpi_of(HWND window) {
    static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
    if (get_dpi_for_window != nullptr) {
        const UINT dpi = get_dpi_for_window(window);
        if (dpi > 0) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 0;
}

int metric_at(int metric, UINT dpi) {
    static const auto for_dpi = user32_function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (for_dpi != nullptr && dpi > 0) return for_dpi(metric, dpi);
    return GetSystemMetrics(metric);
}

// Loads the game icon at size x size (the group's nearest image, scaled down when needed) and
// makes it the window's icon of that kind; the window's previous icon of the kind is freed.
bool set_icon(HWND window, WPARAM kind, int size) {
    if (size <= 0) return false;
    const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kGameIconId),
                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    if (icon == nullptr) return false;
    const LRESULT previous = SendMessageW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    // Only this file sets the window's icons (SDL's class icon is not one of them).
    if (previous != 0) DestroyIcon(reinterpret_cast<HICON>(previous));
    return true;
}

}  // namespace

std::uintptr_t native_window_handle(SDL_Window* window) {
    return reinterpret_cast<std::uintptr_t>(window_handle(window));
}

bool set_window_icon_from_resources(SDL_Window* window) {
    const HWND handle = window_handle(window);
    if (handle == nullptr) return false;
    const UINT dpi = dpi_of(handle);
    const bool big_set = set_icon(handle, ICON_BIG, metric_at(SM_CXICON, dpi));
    const bool small_set = set_icon(handle, ICON_SMALL, metric_at(SM_CXSMICON, dpi));
    return big_set && small_set;
}

float window_dpi(SDL_Window* window) {
    const HWND handle = window_handle(window);
    return handle == nullptr ? 0.0f : static_cast<float>(dpi_of(handle));
}

}  // namespace emw
