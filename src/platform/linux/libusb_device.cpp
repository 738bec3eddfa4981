#include "platform/linux/libusb_device.hpp"

#include <libusb.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kelmora {

namespace {

constexpr uint16_t kRealtekVendorId = 0x0BDA;
constexpr uint16_t kRtl8159ProductId = 0x815A;

// The open node with libusb's view of it, closed in the order libusb asks for.
struct OpenNode {
    // Minus one means not opened, as 0 is a valid descriptor; a half-built node can then be
    // destroyed on any early return.
    int fd = -1;
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;

    OpenNode() = default;
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;
    ~OpenNode() {
        // The handle works through fd, and libusb_close leaves a wrapped descriptor open, so fd is
        // closed here, last.
        if (handle) libusb_close(handle);
        if (context) libusb_exit(context);
        if (fd >= 0) close(fd);
    }
};

std::string libusb_text(int code) {
    return fmt::format("{} ({})", libusb_strerror(code), libusb_error_name(code));
}

Result<std::shared_ptr<OpenNode>> open_node(const std::filesystem::path& node) {
    auto open = std::make_shared<OpenNode>();
    open->fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (open->fd < 0) return fail(fmt::format("{}: {}", node.string(), std::strerror(errno)));
    // The node is already chosen: libusb must not scan the bus, which would open every device.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    // The option set with a null context becomes the default for contexts created later, so it
    // must precede this call.
    if (int code = libusb_init(&open->context); code != 0) {
        open->context = nullptr;
        return fail(fmt::format("libusb could not start: {}", libusb_text(code)));
    }
    if (int code = libusb_wrap_sys_device(open->context, open->fd, &open->handle); code != 0) {
        open->handle = nullptr;
        return fail(fmt::format("libusb could not use {}: {}", node.string(), libusb_text(code)));
    }
    libusb_device_descriptor descriptor{};
    if (int code = libusb_get_device_descriptor(libusb_get_device(open->handle), &descriptor); code != 0)
        return fail(fmt::format("{}: {}", node.string(), libusb_text(code)));
    // A replugged device can take over the same path, so the ids come from the opened device.
    if (descriptor.idVendor != kRealtekVendorId || descriptor.idProduct != kRtl8159ProductId)
        return fail(fmt::format("{} is not an RTL8159 any more", node.string()));
    return open;
}

// The interface numbers of the device's active configuration.
Result<std::vector<int>> interface_numbers(libusb_device_handle* handle) {
    libusb_config_descriptor* config = nullptr;
    if (int code = libusb_get_active_config_descriptor(libusb_get_device(handle), &config); code != 0)
        return fail(fmt::format("its configuration could not be read: {}", libusb_text(code)));
    std::vector<int> numbers;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        if (config->interface[i].num_altsetting > 0) numbers.push_back(config->interface[i].altsetting[0].bInterfaceNumber);
    libusb_free_config_descriptor(config);
    return numbers;
}

Status attach_again(libusb_device_handle* handle, const std::vector<int>& detached) {
    std::string failures;
    for (int number : detached)
        if (int code = libusb_attach_kernel_driver(handle, number); code != 0)
            failures += fmt::format("{}interface {}: {}", failures.empty() ? "" : "; ", number, libusb_text(code));
    if (!failures.empty()) return fail(failures);
    return {};
}

}  // namespace

Result<Reattach> detach_kernel_drivers(const std::filesystem::path& node) {
    auto open = open_node(node);
    if (!open) return fail(open.error());
    libusb_device_handle* handle = (*open)->handle;
    auto numbers = interface_numbers(handle);
    if (!numbers) return fail(numbers.error());
    std::vector<int> detached;
    for (int number : *numbers) {
        int active = libusb_kernel_driver_active(handle, number);
        int code = active == 1 ? libusb_detach_kernel_driver(handle, number) : active;
        // Gone between the question and the detach: nothing is bound there any more.
        if (code == 0 || code == LIBUSB_ERROR_NOT_FOUND) {
            if (active == 1 && code == 0) detached.push_back(number);
            continue;
        }
        (void)attach_again(handle, detached);
        return fail(fmt::format("interface {}: {}", number, libusb_text(code)));
    }
    return Reattach{[open = std::move(*open), detached] { return attach_again(open->handle, detached); }};
}

Result<ControlTransfer> open_usb_node(const std::filesystem::path& node) {
    auto open = open_node(node);
    if (!open) return fail(open.error());
    return [open = std::move(*open)](const ControlSetup& setup, std::span<uint8_t> data) -> Result<uint32_t> {
        // The byte count is setup.length, not data.size(): the span must hold at least that many.
        int moved = libusb_control_transfer(open->handle, setup.request_type, setup.request, setup.value, setup.index,
                                            data.data(), setup.length, kTransferTimeoutMs);
        if (moved < 0) return fail(fmt::format("USB control transfer failed: {}", libusb_text(moved)));
        // A short transfer is a success, so the result may be below setup.length.
        return static_cast<uint32_t>(moved);
    };
}

}  // namespace kelmora
