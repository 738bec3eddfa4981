#include "platform/adapter_filter.hpp"

#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace {

constexpr std::string_view kRtl8159InstancePrefix = "USB\\VID_0BDA&PID_815A";
constexpr size_t kGuidLength = 38;
constexpr size_t kGuidDashes[] = {9, 14, 19, 24};  // counted from 1 after the opening brace
constexpr std::string_view kRevisionMarker = "&REV_";
constexpr size_t kRevisionLength = 4;
constexpr size_t kMaxPhysicalAddress = 8;
constexpr std::string_view kControlDeviceName = "RealTekUsbCard";
constexpr std::string_view kDevicePathPrefix = "\\\\.\\";

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_dash_position(size_t position) {
    return std::find(std::begin(kGuidDashes), std::end(kGuidDashes), position) != std::end(kGuidDashes);
}

}  // namespace

bool is_exact_guid(std::string_view text) {
    if (text.size() != kGuidLength || text.front() != '{' || text.back() != '}') return false;
    for (size_t position = 1; position < kGuidLength - 1; ++position) {
        bool ok = is_dash_position(position) ? text[position] == '-' : is_hex_digit(text[position]);
        if (!ok) return false;
    }
    return true;
}

bool is_rtl8159_instance(std::string_view pnp_instance_id) {
    return upper(pnp_instance_id).starts_with(kRtl8159InstancePrefix);
}

bool keep_adapter(const AdapterEntry& entry,
                  const std::function<bool(const std::string& guid)>& control_device_exists) {
    return is_rtl8159_instance(entry.pnp_instance_id) && is_exact_guid(entry.guid) &&
           control_device_exists(entry.guid);
}

std::string instance_suffix(std::string_view pnp_instance_id) {
    size_t last = pnp_instance_id.rfind('\\');
    return std::string(last == std::string_view::npos ? pnp_instance_id : pnp_instance_id.substr(last + 1));
}

std::string usb_revision(std::string_view hardware_ids) {
    std::string text = upper(hardware_ids);
    size_t marker = text.find(kRevisionMarker);
    if (marker == std::string::npos) return "";
    std::string revision = text.substr(marker + kRevisionMarker.size(), kRevisionLength);
    return revision.substr(0, revision.find('\0'));
}

std::string running_mac_text(std::span<const uint8_t> address, uint32_t length) {
    size_t count = std::min({static_cast<size_t>(length), kMaxPhysicalAddress, address.size()});
    return hex_compact(address.first(count));
}

std::string control_device_name(std::string_view guid) {
    return fmt::format("{}{}", kControlDeviceName, guid);
}

std::string control_device_path(std::string_view guid) {
    return fmt::format("{}{}", kDevicePathPrefix, control_device_name(guid));
}

}  // namespace kelmora
