#pragma once
#include "image/efuse.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>

namespace kelmora {

constexpr size_t kSerialDigits = 15;
constexpr uint8_t kSerialNone = 0;
constexpr uint8_t kSerialCustom = 6;
constexpr uint8_t kSerialFollowsMac = 7;

struct MacAddress {
    std::array<uint8_t, 6> bytes{};

    static Result<MacAddress> parse_text(std::string_view text);
    std::string canonical() const;  // 88C9B34A710E
    std::string display() const;    // 88:C9:B3:4A:71:0E
    bool operator==(const MacAddress&) const = default;
};

struct Identity {
    std::string mac;  // pairs_hex of the six MAC pairs, "??" where absent
    int serial_index = kSerialFollowsMac;
    std::optional<std::string> stored_serial;
    std::optional<std::string> effective_serial_prediction;
    std::string prediction_grade = "S";
    bool default_index_assumed = false;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(std::span<const EfuseRecord> records);
nlohmann::ordered_json identity_json(const Identity& identity);
Result<Identity> identity_from_json(const nlohmann::ordered_json& json);

std::string serial_label_long(const Identity& identity);
std::string serial_label_short(const Identity& identity);
// The serial the adapter reports as the window shows it: "none" only without a serial, the
// prediction as it is (an unknown prefix included), "?" when none can be made.
std::string serial_display(const Identity& identity);
// The plain USB serial the adapter reports with this identity; none without a serial or when
// the prediction is not a plain serial (it begins with "[").
std::optional<std::string> predicted_usb_serial(const Identity& identity);

// What the user asks of the USB serial.
struct SerialRequest {
    enum class Kind { NoSerial, FollowsMac, Custom };
    Kind kind = Kind::FollowsMac;
    std::string custom;  // Custom only: the 15 characters
    bool operator==(const SerialRequest&) const = default;
};
constexpr std::string_view kSerialSettingNotSupported = "This serial setting is not supported.";
std::optional<SerialRequest> parse_serial_label(std::string_view label);
std::string serial_label_display(std::string_view label);

std::optional<MacAddress> factory_mac(std::span<const EfuseRecord> records);
// The factory MAC of a whole dump: none when its stream does not parse or holds no MAC.
std::optional<MacAddress> factory_mac_of(std::span<const uint8_t> image);

Result<std::string> validate_mac_boxes(std::span<const std::string, 6> boxes);
std::string mac_colon_form(std::string_view canonical);
std::string hex_filter(std::string_view text, size_t maximum);
Status check_custom_serial(std::string_view text);
Bytes serial_block(std::string_view serial);  // FF 20 03 + the 15 characters

Result<RecordStream> check_plannable(std::span<const uint8_t> image);

}  // namespace kelmora
