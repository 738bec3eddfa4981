#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr char32_t kNotDecodable = 0xFFFD;

// Decodes one UTF-8 code point at text[i]. An invalid sequence (a stray continuation byte, an
// overlong form, a surrogate) is one kNotDecodable, so it can never pass for a space or a separator.
char32_t next_code_point(std::string_view text, size_t& i) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    auto [length, valid] = utf8_sequence_at(bytes, i);
    char32_t cp = length == 1 ? bytes[i] : bytes[i] & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = cp << 6 | (bytes[i + k] & 0x3F);
    i += length;
    return valid ? cp : kNotDecodable;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> optional_text(const nlohmann::ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace

Result<MacAddress> MacAddress::parse_text(std::string_view text) {
    std::string cleaned;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t cp = next_code_point(text, i);
        if (is_unicode_space(cp) || cp == '-' || cp == '.' || cp == ':') continue;
        cleaned.append(text.substr(start, i - start));
    }
    auto bytes = cleaned.size() == 12 ? parse_hex(cleaned) : std::nullopt;
    if (!bytes) return fail(fmt::format("MAC {}: need 12 hex digits", cleaned));
    MacAddress mac;
    std::copy(bytes->begin(), bytes->end(), mac.bytes.begin());
    if (mac.bytes[0] & 1) return fail(fmt::format("MAC {}: multicast bit set, the Realtek writer refuses it", cleaned));
    if (std::all_of(mac.bytes.begin(), mac.bytes.end(), [](uint8_t b) { return b == 0; }))
        return fail(fmt::format("MAC {}: all zero", cleaned));
    return mac;
}

std::string MacAddress::canonical() const { return hex_compact(bytes); }
std::string MacAddress::display() const { return mac_colon_form(canonical()); }

Identity identity_of(std::span<const EfuseRecord> records) {
    Identity id;
    id.mac = pairs_hex(effective_pairs(records, RecordKind::Pla, kMacAddr, kMacLength));
    auto index = effective_pairs(records, RecordKind::Usb, kSerialIndexAddr, 1)[0];
    id.serial_index = index.present ? index.value : kSerialFollowsMac;
    id.default_index_assumed = !index.present;
    id.stored_serial = decode_stored_serial(effective_pairs(records, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength));
    if (id.serial_index == kSerialCustom) {
        id.effective_serial_prediction = id.stored_serial;
    } else if (id.serial_index == kSerialFollowsMac) {
        auto bcd = effective_pairs(records, RecordKind::Usb, kBcdDeviceLowAddr, 2);
        bool prefix_unknown = bcd[0].present || bcd[1].present;
        id.effective_serial_prediction = (prefix_unknown ? "[bcdDevice-prefix]" : "0003") + id.mac;
    }
    return id;
}

std::string serial_display(const Identity& identity) {
    if (identity.serial_index == kSerialNone) return "none";
    return identity.effective_serial_prediction.value_or("?");
}

std::optional<std::string> predicted_usb_serial(const Identity& identity) {
    const auto& serial = identity.effective_serial_prediction;
    if (identity.serial_index == kSerialNone || !serial || serial->starts_with("[")) return std::nullopt;
    return serial;
}

nlohmann::ordered_json identity_json(const Identity& id) {
    nlohmann::ordered_json json;
    json["mac"] = id.mac;
    json["serial_index"] = id.serial_index;
    json["stored_serial"] = id.stored_serial ? nlohmann::ordered_json(*id.stored_serial) : nullptr;
    json["effective_serial_prediction"] =
        id.effective_serial_prediction ? nlohmann::ordered_json(*id.effective_serial_prediction) : nullptr;
    json["prediction_grade"] = id.prediction_grade;
    json["default_index_assumed"] = id.default_index_assumed;
    return json;
}

Result<Identity> identity_from_json(const nlohmann::ordered_json& json) {
    auto text_or_null = [&](const char* key) {
        return json.contains(key) && (json[key].is_string() || json[key].is_null());
    };
    if (!json.is_object() || !json.contains("mac") || !json["mac"].is_string() || !json.contains("serial_index") ||
        !json["serial_index"].is_number_integer() || json["serial_index"].get<int64_t>() < 0 ||
        json["serial_index"].get<int64_t>() > 255 ||
        !text_or_null("stored_serial") || !text_or_null("effective_serial_prediction") ||
        !json.contains("prediction_grade") || !json["prediction_grade"].is_string() ||
        !json.contains("default_index_assumed") || !json["default_index_assumed"].is_boolean())
        return fail("identity is not in the expected form");
    Identity id;
    id.mac = json["mac"].get<std::string>();
    id.serial_index = json["serial_index"].get<int>();
    id.stored_serial = optional_text(json["stored_serial"]);
    id.effective_serial_prediction = optional_text(json["effective_serial_prediction"]);
    id.prediction_grade = json["prediction_grade"].get<std::string>();
    id.default_index_assumed = json["default_index_assumed"].get<bool>();
    return id;
}

std::string serial_label_long(const Identity& id) {
    switch (id.serial_index) {
        case kSerialNone: return "No serial";
        case kSerialFollowsMac: return "Follows the MAC";
        case kSerialCustom:
            if (id.stored_serial && std::all_of(id.stored_serial->begin(), id.stored_serial->end(), [](char c) { return c == '0'; }))
                return "All zeros";
            return "Custom stored serial";
        default: return "Unsupported serial source";
    }
}

std::string serial_label_short(const Identity& id) {
    switch (id.serial_index) {
        case kSerialNone: return "none";
        case kSerialFollowsMac: return "follows MAC";
        case kSerialCustom:
            if (!id.stored_serial) return "custom (incomplete)";
            if (std::all_of(id.stored_serial->begin(), id.stored_serial->end(), [](char c) { return c == '0'; }))
                return "zeros";
            return "custom " + *id.stored_serial;
        default: return "unsupported source " + hex2(unsigned(id.serial_index));
    }
}

std::optional<SerialRequest> parse_serial_label(std::string_view label) {
    using Kind = SerialRequest::Kind;
    if (label == "none") return SerialRequest{Kind::NoSerial, {}};
    if (label == "zeros") return SerialRequest{Kind::Custom, std::string(kSerialDigits, '0')};
    if (label == "follows MAC") return SerialRequest{Kind::FollowsMac, {}};
    constexpr std::string_view kCustom = "custom ";
    if (label.starts_with(kCustom)) {
        // Exactly 15 characters, counted as code points so that a stored U+FFFD counts as one.
        std::string_view rest = label.substr(kCustom.size());
        size_t count = 0;
        for (size_t i = 0; i < rest.size(); ++count) next_code_point(rest, i);
        if (count == kSerialDigits) return SerialRequest{Kind::Custom, std::string(rest)};
    }
    return std::nullopt;
}

std::string serial_label_display(std::string_view label) {
    if (label == "none") return "no serial";
    if (label == "zeros") return "all zeros";
    if (label == "follows MAC") return "follows the MAC";
    return std::string(label);
}

std::optional<MacAddress> factory_mac(std::span<const EfuseRecord> records) {
    for (const auto& record : records) {
        if (record.kind != RecordKind::Pla || record.addr != kMacAddr || record.data.size() < kMacLength) continue;
        MacAddress mac;
        std::copy_n(record.data.begin(), kMacLength, mac.bytes.begin());
        return mac;
    }
    return std::nullopt;
}

std::optional<MacAddress> factory_mac_of(std::span<const uint8_t> image) {
    auto stream = parse_stream(image);
    if (!stream) return std::nullopt;
    return factory_mac(stream->records);
}

Result<std::string> validate_mac_boxes(std::span<const std::string, 6> boxes) {
    std::string joined;
    for (const auto& box : boxes) {
        if (box.size() != 2 || !is_hex_digit(box[0]) || !is_hex_digit(box[1]))
            return fail("Fill all six boxes with 2 hex digits each.");
        joined += box;
    }
    std::transform(joined.begin(), joined.end(), joined.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
    if (joined == "FFFFFFFFFFFF") return fail("Broadcast address FF:FF:FF:FF:FF:FF is not allowed.");
    if (joined == "000000000000") return fail("An all-zero MAC is not allowed.");
    if (parse_hex(joined.substr(0, 2)).value()[0] & 1) return fail("The first byte must be even: multicast MACs are not allowed.");
    return joined;
}

std::string mac_colon_form(std::string_view canonical) {
    std::string out;
    for (size_t i = 0; i < canonical.size(); i += 2) {
        if (i) out += ':';
        out += canonical.substr(i, 2);
    }
    return out;
}

std::string hex_filter(std::string_view text, size_t maximum) {
    std::string out;
    for (char c : text) {
        if (out.size() >= maximum) break;
        if (is_hex_digit(c)) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

Status check_custom_serial(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_upper_hex))
        return fail(fmt::format("serial {}: only 0-9 and upper-case A-F are accepted", text));
    if (text.size() != kSerialDigits) return fail(fmt::format("serial {}: RTL8159 stores exactly {} digits", text, kSerialDigits));
    return {};
}

Bytes serial_block(std::string_view serial) {
    Bytes block{0xFF, 0x20, 0x03};
    block.insert(block.end(), serial.begin(), serial.end());
    return block;
}

Result<RecordStream> check_plannable(std::span<const uint8_t> image) {
    if (image.size() != kEfuseSize) return fail("A complete 4096-byte RTL8159 binary dump is required");
    auto stream = parse_stream(image);
    if (!stream) return fail(stream.error());
    bool invalid = std::any_of(stream->records.begin(), stream->records.end(),
                               [](const EfuseRecord& r) { return r.kind == RecordKind::Invalid; });
    if (!stream->problems.empty() || invalid) return fail("Malformed or unknown stream; refusing to append");
    for (size_t k = stream->end; k < kNormalStreamEnd; ++k)
        if (image[k] != kTerminator) return fail("Nonblank bytes after the stream end");
    auto mac_pairs = effective_pairs(stream->records, RecordKind::Pla, kMacAddr, kMacLength);
    if (std::any_of(mac_pairs.begin(), mac_pairs.end(), [](const Pair& p) { return !p.present; }))
        return fail("Dump does not establish all six MAC bytes");
    if (auto mac = MacAddress::parse_text(pairs_hex(mac_pairs)); !mac) return fail(mac.error());
    return stream;
}

}  // namespace kelmora
