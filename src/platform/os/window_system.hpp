#pragma once
#include "image/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The native window the page is drawn in, behind a few plain functions: GLFW and OpenGL 3 on
// Linux, the Windows API on Windows. Sizes are logical points; the window system turns them
// into pixels with the monitor's content scale. The toolkit's context must exist before a
// window is opened, and the window drives the toolkit's input and rendering backends.
struct Window;

struct WindowDeleter {
    void operator()(Window* window) const;
};
using WindowHandle = std::unique_ptr<Window, WindowDeleter>;

struct WindowOptions {
    std::string title;
    float width = 0;       // inner size, logical points
    float height = 0;
    float min_width = 0;
    float min_height = 0;
};

struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first
};

// The window, shown; or why no window can be opened (for example: no display).
Result<WindowHandle> open_window(const WindowOptions& options);

// Pixels per logical point of the monitor the window is on.
float content_scale(const Window& window);

// Waits for input or a wake-up, at most `timeout`, then starts the toolkit frame: display
// size in points, framebuffer scale, input.
void begin_frame(Window& window, std::chrono::milliseconds timeout);

// Whether the window has a client area to draw in; a minimised one has none, and a page laid
// out at 0 x 0 would be measured wrong.
bool window_drawable(const Window& window);

// Whether the user asked to close the window (close box, Alt+F4, the window manager) since the
// last call. The request alone closes nothing: the caller decides, and ends the loop to close.
bool take_close_request(Window& window);

// With a reason the session (shut-down, log-off) waits for the program and the system shows the
// reason; without one it may end as usual. Does nothing where the window system cannot tell.
void block_shutdown(Window& window, std::optional<std::string_view> reason);

// Called on the window's thread when the window system ends the process whatever the program
// answers: the connection to the display lost (Linux), the session ending anyway (Windows). The
// process may end as soon as it returns. Set before the window opens; empty calls nothing.
void set_forced_end_hook(std::function<void()> hook);

// Renders the toolkit's finished frame and shows it.
void present_frame(Window& window);

// The toolkit's font atlas changed: its texture is made again before the next frame.
void fonts_changed(Window& window);

// What the last presented frame shows.
WindowPixels read_pixels(Window& window);

// Inner width in logical points, and the monitor's height when the window system knows it.
float window_width(const Window& window);
std::optional<float> monitor_height(const Window& window);

// The one-time fit of the height to the page; the width stays.
void set_window_height(Window& window, float height);

// The toolkit's key index of F5: the window system's own key code, which differs between them.
int f5_key_code();

// The toolkit's key index of the key labelled with this letter on the keyboard's layout (for
// Ctrl+Q and Ctrl+R): the key a user sees the letter on, not the letter's place on a US keyboard.
int letter_key_code(char letter);

// Ends the current wait at once. Safe to call from any thread, also before or after the
// window exists (then it does nothing).
void wake_window();

}  // namespace kelmora
