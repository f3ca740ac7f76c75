#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string_view>
#include <thread>

namespace emw::test {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// A window may go away while it is looked at (the program under test closes its own windows); the
// BadWindow error that follows must not end the test process, as Xlib's default handler would.
// The failed call then simply reports nothing.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class IgnoredXErrors {
public:
    IgnoredXErrors() : previous_(XSetErrorHandler(ignore_x_error)) {}
    ~IgnoredXErrors() { XSetErrorHandler(previous_); }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    XErrorHandler previous_;
};

// The title in any encoding: SDL's message box names its window in UTF8_STRING, which
// XFetchName does not read (it takes STRING only). The titles looked for are ASCII, the same
// bytes in both.
bool has_title(Display* display, Window window, const std::string& title) {
    XTextProperty name{};
    if (!XGetWMName(display, window, &name) || !name.value) return false;
    const bool match =
        name.format == 8 &&
        title == std::string_view(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return match;
}

Window find_titled(Display* display, Window window, const std::string& title) {
    if (has_title(display, window, title)) return window;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = find_titled(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

unsigned long wait_for_x11_window(const std::string& display_name, const std::string& title,
                                  std::chrono::milliseconds limit) {
    const IgnoredXErrors ignored;
    DisplayHandle display(XOpenDisplay(display_name.c_str()));
    if (!display) return 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Window found = find_titled(display.get(), DefaultRootWindow(display.get()), title);
        if (found) return found;
        if (std::chrono::steady_clock::now() > end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool close_x11_window(const std::string& display_name, unsigned long window) {
    const IgnoredXErrors ignored;
    DisplayHandle display(XOpenDisplay(display_name.c_str()));
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XFlush(display.get());
    return true;
}

}  // namespace emw::test
