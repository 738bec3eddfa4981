#include "platform/linux/sysfs_discovery.hpp"

#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <ranges>
#include <system_error>

namespace kelmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRealtekVendor = "0bda";
constexpr std::string_view kRtl8159Product = "815a";
constexpr size_t kMacDigits = 12;

// Signs, spaces and empty text are refused.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts 2-1.3 but not the root hub usb2, which has no dash, nor the interface folder 2-1:1.0,
// whose colon is not a digit. Identifiers become folder names later, so this also keeps slashes
// out of the path.
bool is_port_path(std::string_view text) {
    auto dash = text.find('-');
    if (dash == std::string_view::npos || !all_digits(text.substr(0, dash))) return false;
    for (auto port : std::views::split(text.substr(dash + 1), '.'))
        if (!all_digits(std::string_view(port.begin(), port.end()))) return false;
    return true;
}

// One sysfs attribute without its line break; none when it cannot be read (absent, or the
// device went away).
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
    std::ifstream file(dir / name);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A read that breaks off counts as no attribute, so partial text is not taken for a value.
    if (file.bad()) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::optional<unsigned> decimal(const std::optional<std::string>& text) {
    if (!text || !all_digits(*text)) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Digits too large for unsigned give none instead of a wrapped number.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::string upper(std::string text) {
    // Converts ASCII letters alone, so the result does not depend on the locale.
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return text;
}

// "88:c9:b3:4a:70:08" as the adapter list writes MACs; empty for anything else.
std::string mac_text(const std::optional<std::string>& address) {
    if (!address) return {};
    std::string digits;
    std::ranges::copy_if(*address, std::back_inserter(digits), [](char c) { return c != ':'; });
    // Colons are dropped wherever they stand; what remains must be exactly 12 hex digits.
    if (digits.size() != kMacDigits || !std::ranges::all_of(digits, is_hex_digit)) return {};
    return upper(std::move(digits));
}

// The entries of a folder; an unreadable or vanished folder has none. Incremented with an
// error code, since a device that goes away mid-listing must not throw.
std::vector<fs::path> entries(const fs::path& dir, std::error_code& error) {
    std::vector<fs::path> found;
    // Entries found before a failure are still returned, so a caller that needs a complete list
    // must look at the error.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path());
    return found;
}

// The interface's name and its current address, which is empty when sysfs gives no usable MAC.
struct BoundInterface {
    std::string name;
    std::string mac;
};

// The network interface that a driver created on one of the device's USB interfaces.
std::optional<BoundInterface> bound_interface(const fs::path& dir, const std::string& port) {
    std::error_code error;
    for (const auto& usb_interface : entries(dir, error)) {
        // The colon matters: for port 2-1 it selects 2-1:1.0 and passes over 2-1.3, a device
        // behind that hub.
        if (!usb_interface.filename().string().starts_with(port + ":")) continue;
        std::error_code net_error;
        // The first network interface found is returned; USB interfaces without a net folder yield
        // nothing and the search goes on.
        for (const auto& net : entries(usb_interface / "net", net_error))
            return BoundInterface{net.filename().string(), mac_text(attribute(net, "address"))};
    }
    return std::nullopt;
}

std::optional<UsbAdapter> describe(const fs::path& devices, const std::string& port) {
    fs::path dir = devices / port;
    auto vendor = attribute(dir, "idVendor");
    auto product = attribute(dir, "idProduct");
    if (!vendor || !product || !same_text_ignoring_case(*vendor, kRealtekVendor) ||
        !same_text_ignoring_case(*product, kRtl8159Product))
        return std::nullopt;
    auto bus = decimal(attribute(dir, "busnum"));
    auto device = decimal(attribute(dir, "devnum"));
    auto revision = attribute(dir, "bcdDevice");
    if (!bus || !device || !revision) return std::nullopt;

    auto serial = attribute(dir, "serial");
    auto description = attribute(dir, "product");
    auto bound = bound_interface(dir, port);
    // Everything read must belong to one plug-in: a device that went away meanwhile, or came
    // back under a new device number, is left for the next poll.
    if (decimal(attribute(dir, "devnum")) != device) return std::nullopt;

    std::string identifier = fmt::format("{}{}", kUsbIdentifierPrefix, port);
    UsbAdapter adapter;
    adapter.port_path = port;
    adapter.bus = *bus;
    adapter.device = *device;
    adapter.serial = serial;
    if (bound) adapter.interface_name = bound->name;
    adapter.entry = AdapterEntry{
        .guid = identifier,
        .friendly_name = bound ? bound->name : identifier,
        .description = description.value_or(""),
        .mac = bound ? bound->mac : "",
        .pnp_instance_id = dir.string(),
        .instance_suffix = serial.value_or(""),
        .usb_revision = upper(*revision),
        .device_number = *device,
    };
    return adapter;
}

fs::path devices_folder(const fs::path& sysfs_root) { return sysfs_root / "bus" / "usb" / "devices"; }

}  // namespace

bool is_usb_identifier(std::string_view identifier) {
    return identifier.starts_with(kUsbIdentifierPrefix) && is_port_path(identifier.substr(kUsbIdentifierPrefix.size()));
}

Result<std::vector<UsbAdapter>> list_usb_adapters(const fs::path& sysfs_root) {
    fs::path devices = devices_folder(sysfs_root);
    std::error_code error;
    // A folder that cannot be examined also ends here, as an empty list.
    if (!fs::exists(devices, error)) return std::vector<UsbAdapter>{};
    std::vector<std::string> ports;
    for (const auto& entry : entries(devices, error)) {
        // Names are collected before any device is read, so the error checked below concerns the
        // folder listing alone.
        std::string name = entry.filename().string();
        if (is_port_path(name)) ports.push_back(std::move(name));
    }
    if (error) return fail(fmt::format("Cannot list {}: {}", devices.string(), error.message()));
    // Sorted as text, so 2-10 comes before 2-2.
    std::ranges::sort(ports);
    std::vector<UsbAdapter> adapters;
    for (const auto& port : ports)
        if (auto adapter = describe(devices, port)) adapters.push_back(std::move(*adapter));
    return adapters;
}

std::optional<UsbAdapter> find_usb_adapter(const fs::path& sysfs_root, std::string_view identifier) {
    // Must come before the prefix is cut off and the rest is used as a folder name.
    if (!is_usb_identifier(identifier)) return std::nullopt;
    return describe(devices_folder(sysfs_root), std::string(identifier.substr(kUsbIdentifierPrefix.size())));
}

fs::path device_node(const fs::path& dev_root, unsigned bus, unsigned device) {
    // Numbers are padded to three digits: bus 2, device 14 gives bus/usb/002/014.
    return dev_root / "bus" / "usb" / fmt::format("{:03}", bus) / fmt::format("{:03}", device);
}

}  // namespace kelmora
