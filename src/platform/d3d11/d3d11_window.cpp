// The window on Windows: a Win32 window for input and Direct3D 11 for drawing.
#include "platform/os/window_system.hpp"

#include "platform/d3d11/icon_resource.hpp"
#include "platform/os/windows/system_text.hpp"

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM w, LPARAM l);

namespace kelmora {

using Microsoft::WRL::ComPtr;

struct Window {
    HWND native = nullptr;
    DWORD style = WS_OVERLAPPEDWINDOW;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    WindowOptions options;
    bool close_asked = false;
    bool shutdown_blocked = false;
    // Input arrived: the toolkit needs a few frames in a row to settle hover, press and release.
    int frames_to_run = 0;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGISwapChain> swap_chain;
    ComPtr<ID3D11RenderTargetView> target;
    // A copy of each frame before it is shown: after a present the back buffer is undefined.
    ComPtr<ID3D11Texture2D> last_frame;
    UINT buffer_width = 0;
    UINT buffer_height = 0;
    bool backends_running = false;
    bool renderer_running = false;  // the Direct3D backend, on the current device
    // A test switch: the present with this number reports the device removed, as a driver
    // update or reset would.
    std::optional<uint32_t> lose_device_at;
    uint32_t presents = 0;
    // A test switch: this many attaches of the buffers to a device made again fail.
    uint32_t attach_failures_to_force = 0;
};

namespace {

constexpr wchar_t kClassName[] = L"Kelmora";
// Posted by wake_window: the wait ends, the message itself does nothing.
constexpr UINT kWakeMessage = WM_APP + 1;
// The frames drawn without waiting after any input event.
constexpr int kFramesAfterInput = 3;
// No upper limit of our own on the window's size (a preview may be taller than the screen).
constexpr LONG kLargestSize = 32767;
// The test switch's environment variable: the number of the present that reports the loss.
constexpr wchar_t kDeviceLossVariable[] = L"KELMORA_TEST_DEVICE_LOSS";
// The test switch's environment variable: how many attaches to a device made again fail.
constexpr wchar_t kAttachFailuresVariable[] = L"KELMORA_TEST_ATTACH_FAILURES";
// Set before the window opens, called on its thread.
std::function<void()> forced_end_hook;
// IDC_ARROW as a wide resource name; the header's macro is the narrow one in this build.
const LPCWSTR kArrowCursor = MAKEINTRESOURCEW(32512);

// Jobs wake the loop from their own threads, possibly while the window is being closed.
std::mutex wake_lock;
HWND wake_target = nullptr;

float scale_of(const Window& window) {
    return static_cast<float>(window.dpi) / static_cast<float>(USER_DEFAULT_SCREEN_DPI);
}

LONG to_pixels(const Window& window, float points) {
    return static_cast<LONG>(std::lround(points * scale_of(window)));
}

// The outer size of a window whose client area has the given pixel size.
SIZE outer_size(const Window& window, LONG client_width, LONG client_height) {
    RECT rect{0, 0, client_width, client_height};
    AdjustWindowRectExForDpi(&rect, window.style, FALSE, 0, window.dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

SIZE client_size(const Window& window) {
    RECT rect{};
    GetClientRect(window.native, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

bool is_input(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           message == WM_MOUSELEAVE || message == WM_SETFOCUS || message == WM_KILLFOCUS || message == WM_SIZE ||
           message == WM_PAINT || message == WM_DPICHANGED;
}

LRESULT on_dpi_changed(Window& window, WPARAM w, LPARAM l) {
    window.dpi = HIWORD(w);
    const RECT* suggested = reinterpret_cast<const RECT*>(l);
    SetWindowPos(window.native, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

void on_min_max(const Window& window, MINMAXINFO& limits) {
    SIZE least = outer_size(window, to_pixels(window, window.options.min_width),
                            to_pixels(window, window.options.min_height));
    limits.ptMinTrackSize = {least.cx, least.cy};
    limits.ptMaxTrackSize = {kLargestSize, kLargestSize};
}

LRESULT CALLBACK window_procedure(HWND native, UINT message, WPARAM w, LPARAM l) {
    if (ImGui_ImplWin32_WndProcHandler(native, message, w, l)) return TRUE;
    auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(native, GWLP_USERDATA));
    if (!window) return DefWindowProcW(native, message, w, l);
    if (is_input(message)) window->frames_to_run = kFramesAfterInput;
    switch (message) {
        case WM_CLOSE: window->close_asked = true; return 0;
        // FALSE holds the session's end while the block is on; the system shows the reason.
        case WM_QUERYENDSESSION: return window->shutdown_blocked ? FALSE : TRUE;
        // "Shut down anyway" and a critical end come here whatever the answer above was: once
        // this returns the session may end at any moment, so the hook runs to its end first.
        case WM_ENDSESSION:
            if (w && forced_end_hook) forced_end_hook();
            return 0;
        case WM_DPICHANGED: return on_dpi_changed(*window, w, l);
        case WM_GETMINMAXINFO: on_min_max(*window, *reinterpret_cast<MINMAXINFO*>(l)); return 0;
        case WM_PAINT: ValidateRect(native, nullptr); return 0;
        case WM_ERASEBKGND: return 1;  // the frame covers the whole client area
        default: return DefWindowProcW(native, message, w, l);
    }
}

// A hardware device first; WARP, the system's software renderer, where there is none (virtual
// machines, remote sessions).
HRESULT create_device(Window& window) {
    DXGI_SWAP_CHAIN_DESC description{};
    description.BufferCount = 2;
    description.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    description.OutputWindow = window.native;
    description.SampleDesc.Count = 1;
    description.Windowed = TRUE;
    description.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    HRESULT result = E_FAIL;
    for (D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        result = D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                               &description, &window.swap_chain, &window.device, nullptr,
                                               &window.context);
        if (SUCCEEDED(result)) break;
    }
    return result;
}

// The render target and the frame copy for the swap chain's current buffers. On failure both
// stay empty and nothing is drawn until the next attempt.
HRESULT attach_buffers(Window& window) {
    window.buffer_width = window.buffer_height = 0;
    ComPtr<ID3D11Texture2D> back;
    HRESULT result = window.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back));
    if (SUCCEEDED(result)) result = window.device->CreateRenderTargetView(back.Get(), nullptr, &window.target);
    D3D11_TEXTURE2D_DESC description{};
    if (SUCCEEDED(result)) {
        back->GetDesc(&description);
        description.BindFlags = 0;
        description.MiscFlags = 0;
        result = window.device->CreateTexture2D(&description, nullptr, &window.last_frame);
    }
    if (FAILED(result)) {
        window.target.Reset();
        window.last_frame.Reset();
        return result;
    }
    window.buffer_width = description.Width;
    window.buffer_height = description.Height;
    return result;
}

bool is_device_loss(HRESULT result) {
    return result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET;
}

bool forced_attach_failure(Window& window) {
    if (window.attach_failures_to_force == 0) return false;
    --window.attach_failures_to_force;
    return true;
}

// After a driver update, a driver reset or a GPU switch the device and everything made on it
// are gone: all of it is made again. When the device cannot be made, the window stays without
// one and tries again next frame; when its buffers cannot be attached, the next frame attaches
// them (fit_buffers). The backend starts once they are (start_renderer).
void recreate_device(Window& window) {
    if (window.renderer_running) ImGui_ImplDX11_Shutdown();
    window.renderer_running = false;
    window.target.Reset();
    window.last_frame.Reset();
    window.swap_chain.Reset();
    window.context.Reset();
    window.device.Reset();
    window.buffer_width = window.buffer_height = 0;
    if (FAILED(create_device(window)) || forced_attach_failure(window)) return;
    attach_buffers(window);
}

// The drawing backend on the current device once the buffers are attached; it builds its font
// texture on its next frame.
void start_renderer(Window& window) {
    if (window.renderer_running || !window.target) return;
    window.renderer_running = ImGui_ImplDX11_Init(window.device.Get(), window.context.Get());
}

// The buffers follow the client area; a minimised window keeps the ones it has.
void resize_buffers(Window& window) {
    SIZE size = client_size(window);
    if (size.cx <= 0 || size.cy <= 0) return;
    if (window.target && static_cast<UINT>(size.cx) == window.buffer_width &&
        static_cast<UINT>(size.cy) == window.buffer_height)
        return;
    window.target.Reset();
    window.last_frame.Reset();
    HRESULT result = window.swap_chain->ResizeBuffers(0, static_cast<UINT>(size.cx), static_cast<UINT>(size.cy),
                                                      DXGI_FORMAT_UNKNOWN, 0);
    if (is_device_loss(result)) return recreate_device(window);
    if (SUCCEEDED(result)) attach_buffers(window);
}

void fit_buffers(Window& window) {
    if (window.swap_chain)
        resize_buffers(window);
    else
        recreate_device(window);
    start_renderer(window);
}

std::optional<uint32_t> number_switch(const wchar_t* variable) {
    wchar_t value[16] = {};
    DWORD length = GetEnvironmentVariableW(variable, value, 16);
    if (length == 0 || length >= 16) return std::nullopt;
    uint32_t number = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (value[i] < L'0' || value[i] > L'9') return std::nullopt;
        number = number * 10 + static_cast<uint32_t>(value[i] - L'0');
    }
    return number;
}

// Takes every waiting message.
void pump_messages(Window& window) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) window.close_asked = true;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The 1.86 Direct3D 11 backend draws the frame at its display size in pixels; the page is laid
// out in logical points, so the finished frame is scaled to pixels here.
void scale_to_pixels(ImDrawData& frame, float scale) {
    if (scale == 1.0f) return;
    for (int list = 0; list < frame.CmdListsCount; ++list)
        for (ImDrawVert& vertex : frame.CmdLists[list]->VtxBuffer) {
            vertex.pos.x *= scale;
            vertex.pos.y *= scale;
        }
    frame.ScaleClipRects(ImVec2(scale, scale));
    frame.DisplayPos = ImVec2(frame.DisplayPos.x * scale, frame.DisplayPos.y * scale);
    frame.DisplaySize = ImVec2(frame.DisplaySize.x * scale, frame.DisplaySize.y * scale);
    frame.FramebufferScale = ImVec2(1, 1);
}

}  // namespace

void WindowDeleter::operator()(Window* window) const {
    if (!window) return;
    if (window->renderer_running) ImGui_ImplDX11_Shutdown();
    if (window->backends_running) ImGui_ImplWin32_Shutdown();
    {
        std::scoped_lock lock(wake_lock);
        wake_target = nullptr;
    }
    if (window->native) {
        SetWindowLongPtrW(window->native, GWLP_USERDATA, 0);
        DestroyWindow(window->native);
    }
    UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    delete window;
}

Result<WindowHandle> open_window(const WindowOptions& options) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_CLASSDC;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, kArrowCursor);
    // The program's icon from its own resources: the large size for Alt+Tab, the small one for
    // the title bar and the task bar.
    const LPCWSTR icon = MAKEINTRESOURCEW(KELMORA_ICON_RESOURCE);
    window_class.hIcon = LoadIconW(instance, icon);
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, icon, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.lpszClassName = kClassName;
    if (!RegisterClassExW(&window_class))
        return fail("The window could not be created: " + windows_error_text(GetLastError()));
    WindowHandle window(new Window{});
    window->options = options;
    window->frames_to_run = kFramesAfterInput;
    window->native = CreateWindowExW(0, kClassName, wide_from_ascii(options.title).c_str(), window->style,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                     instance, nullptr);
    if (!window->native) return fail("The window could not be created: " + windows_error_text(GetLastError()));
    SetWindowLongPtrW(window->native, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    window->dpi = GetDpiForWindow(window->native);
    SIZE outer = outer_size(*window, to_pixels(*window, options.width), to_pixels(*window, options.height));
    SetWindowPos(window->native, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (HRESULT result = create_device(*window); FAILED(result))
        return fail("The window could not be created: no Direct3D 11 device (" +
                    windows_error_text(static_cast<DWORD>(result)) + ")");
    if (HRESULT result = attach_buffers(*window); FAILED(result))
        return fail("The window could not be created: " + windows_error_text(static_cast<DWORD>(result)));
    window->lose_device_at = number_switch(kDeviceLossVariable);
    window->attach_failures_to_force = number_switch(kAttachFailuresVariable).value_or(0);
    ImGui_ImplWin32_Init(window->native);
    window->backends_running = true;
    window->renderer_running = ImGui_ImplDX11_Init(window->device.Get(), window->context.Get());
    ShowWindow(window->native, SW_SHOWDEFAULT);
    std::scoped_lock lock(wake_lock);
    wake_target = window->native;
    return window;
}

float content_scale(const Window& window) { return scale_of(window); }

void begin_frame(Window& window, std::chrono::milliseconds timeout) {
    if (window.frames_to_run > 0) {
        --window.frames_to_run;
    } else {
        auto wait = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    pump_messages(window);
    fit_buffers(window);
    if (window.renderer_running) ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    // The backend speaks pixels; the page is laid out in logical points.
    ImGuiIO& io = ImGui::GetIO();
    float scale = scale_of(window);
    SIZE size = client_size(window);
    io.DisplaySize = ImVec2(static_cast<float>(size.cx) / scale, static_cast<float>(size.cy) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
}

int f5_key_code() { return VK_F5; }

// Windows' virtual-key codes of letters already follow the layout: VK 'Q' is the key labelled Q.
int letter_key_code(char letter) { return std::toupper(static_cast<unsigned char>(letter)); }

bool window_drawable(const Window& window) {
    SIZE size = client_size(window);
    return !IsIconic(window.native) && size.cx > 0 && size.cy > 0;
}

bool take_close_request(Window& window) {
    return std::exchange(window.close_asked, false);
}

void set_forced_end_hook(std::function<void()> hook) { forced_end_hook = std::move(hook); }

void block_shutdown(Window& window, std::optional<std::string_view> reason) {
    if (reason.has_value() == window.shutdown_blocked) return;
    window.shutdown_blocked = reason.has_value();
    if (reason)
        ShutdownBlockReasonCreate(window.native, wide_from_ascii(*reason).c_str());
    else
        ShutdownBlockReasonDestroy(window.native);
}

void present_frame(Window& window) {
    // Without a target (the device is being made again) nothing is drawn.
    if (!window.target || !window.renderer_running) return;
    ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const float colour[4] = {clear.x, clear.y, clear.z, 1.0f};
    ID3D11RenderTargetView* targets[] = {window.target.Get()};
    window.context->OMSetRenderTargets(1, targets, nullptr);
    window.context->ClearRenderTargetView(window.target.Get(), colour);
    ImDrawData* frame = ImGui::GetDrawData();
    scale_to_pixels(*frame, scale_of(window));
    ImGui_ImplDX11_RenderDrawData(frame);
    // The copy is what a screenshot reads; without the back buffer the last copy stays.
    ComPtr<ID3D11Texture2D> back;
    if (SUCCEEDED(window.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back))) && back && window.last_frame)
        window.context->CopyResource(window.last_frame.Get(), back.Get());
    bool forced_loss = window.lose_device_at == ++window.presents;
    HRESULT result = forced_loss ? DXGI_ERROR_DEVICE_REMOVED : window.swap_chain->Present(1, 0);
    if (is_device_loss(result)) {
        recreate_device(window);
        // The next frames draw the page again on the new device at once.
        window.frames_to_run = kFramesAfterInput;
    }
}

void fonts_changed(Window& window) {
    if (!window.renderer_running) return;  // a device made again builds its font texture itself
    // Made again at once, so the frame being drawn already uses the new font texture.
    ImGui_ImplDX11_InvalidateDeviceObjects();
    ImGui_ImplDX11_CreateDeviceObjects();
}

WindowPixels read_pixels(Window& window) {
    WindowPixels pixels;
    if (!window.last_frame) return pixels;
    D3D11_TEXTURE2D_DESC description{};
    window.last_frame->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(window.device->CreateTexture2D(&description, nullptr, &staging))) return pixels;
    window.context->CopyResource(staging.Get(), window.last_frame.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(window.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return pixels;
    pixels.width = static_cast<int>(description.Width);
    pixels.height = static_cast<int>(description.Height);
    size_t row = static_cast<size_t>(description.Width) * 4;
    pixels.rgba.resize(row * description.Height);
    const auto* source = static_cast<const uint8_t*>(mapped.pData);
    for (UINT y = 0; y < description.Height; ++y)
        std::copy_n(source + static_cast<size_t>(mapped.RowPitch) * y, row, pixels.rgba.begin() + row * y);
    window.context->Unmap(staging.Get(), 0);
    return pixels;
}

float window_width(const Window& window) { return static_cast<float>(client_size(window).cx) / scale_of(window); }

std::optional<float> monitor_height(const Window& window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window.native, MONITOR_DEFAULTTONEAREST), &monitor)) return std::nullopt;
    return static_cast<float>(monitor.rcMonitor.bottom - monitor.rcMonitor.top) / scale_of(window);
}

void set_window_height(Window& window, float height) {
    SIZE outer = outer_size(window, client_size(window).cx, to_pixels(window, height));
    SetWindowPos(window.native, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void wake_window() {
    std::scoped_lock lock(wake_lock);
    if (wake_target) PostMessageW(wake_target, kWakeMessage, 0, 0);
}

}  // namespace kelmora
