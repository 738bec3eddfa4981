// Test helper for the window's smoke test: waits for the top-level window with the given
// title, checks that it shows a drawn page (more than a few distinct colours), then asks it to
// close the way a window manager does (WM_DELETE_WINDOW). Exit 0 when all of that happened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

Window find_titled(Display* display, Window root, const std::string& title) {
    Window parent = 0, root_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found) found = find_titled(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

size_t distinct_colours(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; y += 3)
        for (int x = 0; x < attributes.width; x += 3) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

// A window that goes away while it is looked at (the program ended) is not an error of ours.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: close_window TITLE SECONDS\n");
        return 2;
    }
    std::string title = argv[1];
    int seconds = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Window window = 0;
    size_t colours = 0;
    // The page is drawn when the window shows text, cards and badges, not one cleared colour.
    constexpr size_t kDrawnColours = 16;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!window) window = find_titled(display, DefaultRootWindow(display), title);
        if (window) colours = distinct_colours(display, window);
        if (colours >= kDrawnColours) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!window) {
        std::fprintf(stderr, "close_window: no window titled %s appeared\n", title.c_str());
        return 1;
    }
    if (colours < kDrawnColours) {
        std::fprintf(stderr, "close_window: the window shows only %zu colours\n", colours);
        return 1;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    std::printf("close_window: %s showed %zu colours and was asked to close\n", title.c_str(), colours);
    return 0;
}
