#include "image/identity.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

// The synthetic image with extra records appended at its end (0x023).
EfuseDump with_records(std::initializer_list<uint8_t> bytes) {
    auto image = synthetic_image();
    std::copy(bytes.begin(), bytes.end(), image.begin() + 0x23);
    return image;
}

Identity identity_of_image(const EfuseDump& image) { return identity_of(parse_stream(image)->records); }

// USB C9C0 block record (FF 20 03 + serial) followed by USB C012 = index.
EfuseDump with_serial(std::string_view serial, uint8_t index) {
    auto image = synthetic_image();
    Bytes records{0x51, 0xC9, 0xC0};
    auto block = serial_block(serial);
    records.insert(records.end(), block.begin(), block.end());
    records.insert(records.end(), {0x40, 0xC0, 0x12, index});
    std::copy(records.begin(), records.end(), image.begin() + 0x23);
    return image;
}

}  // namespace

TEST(MacAddress, ParsesTextOrExplains) {
    struct Case { const char* text; const char* want; };
    const Case cases[] = {
        {"88-c9-b3-4a-71-0e", "88C9B34A710E"},
        {" 88 C9\tB3.4A:71\n0E ", "88C9B34A710E"},
        {"88\xC2\xA0" "C9B34A710E", "88C9B34A710E"},  // no-break space is whitespace too
        {"88:C9:B3:4A:71", "MAC 88C9B34A71: need 12 hex digits"},
        {"88:c9:b3:4a:71:0g", "MAC 88c9b34a710g: need 12 hex digits"},
        {"01005E000001", "MAC 01005E000001: multicast bit set, the Realtek writer refuses it"},
        {"FF:FF:FF:FF:FF:FF", "MAC FFFFFFFFFFFF: multicast bit set, the Realtek writer refuses it"},
        {"000000000000", "MAC 000000000000: all zero"},
        {"", "MAC : need 12 hex digits"},
        // Bytes that are not valid UTF-8 are kept, never taken for spaces.
        {"88C9B3\xC0\xA0" "4A710E", "MAC 88C9B3\xC0\xA0" "4A710E: need 12 hex digits"},  // overlong space
        {"88C9B3\xA0" "4A710E", "MAC 88C9B3\xA0" "4A710E: need 12 hex digits"},         // stray continuation byte
        {"88C9B3\xF8\x80\x80\xA0" "4A710E", "MAC 88C9B3\xF8\x80\x80\xA0" "4A710E: need 12 hex digits"},
        {"88C9B34A710\xE2\x80", "MAC 88C9B34A710\xE2\x80: need 12 hex digits"},          // cut-off sequence
    };
    for (const auto& c : cases) {
        auto mac = MacAddress::parse_text(c.text);
        EXPECT_EQ(mac ? mac->canonical() : mac.error(), c.want) << c.text;
    }
    EXPECT_EQ(MacAddress::parse_text("88C9B34A710E")->display(), "88:C9:B3:4A:71:0E");
}

TEST(MacBoxes, ValidateInOrder) {
    struct Case { std::array<std::string, 6> boxes; const char* want; };
    const Case cases[] = {
        {{"88", "c9", "B3", "4a", "71", "0E"}, "88C9B34A710E"},
        {{"FF", "FF", "FF", "FF", "FF", "FF"}, "Broadcast address FF:FF:FF:FF:FF:FF is not allowed."},
        {{"00", "00", "00", "00", "00", "00"}, "An all-zero MAC is not allowed."},
        {{"01", "00", "5E", "00", "00", "01"}, "The first byte must be even: multicast MACs are not allowed."},
        {{"A", "00", "5E", "00", "00", "01"}, "Fill all six boxes with 2 hex digits each."},
        {{"88", "C9", "B3", "4A", "71", "0G"}, "Fill all six boxes with 2 hex digits each."},
    };
    for (const auto& c : cases) {
        auto result = validate_mac_boxes(c.boxes);
        EXPECT_EQ(result ? *result : result.error(), c.want) << c.boxes[0] << c.boxes[5];
    }
}

TEST(HexFilter, KeepsHexDigitsUpperCased) {
    EXPECT_EQ(hex_filter("8g:c9", 2), "8C");
    EXPECT_EQ(hex_filter("12-ab-zz-34", 15), "12AB34");
    EXPECT_EQ(hex_filter("0123456789abcdef0", 15), "0123456789ABCDE");
    EXPECT_EQ(mac_colon_form("88C9B34A710E"), "88:C9:B3:4A:71:0E");
}

TEST(CustomSerial, Rules) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {"0123456789ABCDE", nullptr},
        {"0123456789abcde", "serial 0123456789abcde: only 0-9 and upper-case A-F are accepted"},
        {"", "serial : only 0-9 and upper-case A-F are accepted"},
        {"0123", "serial 0123: RTL8159 stores exactly 15 digits"},
        {"0123456789ABCDEF", "serial 0123456789ABCDEF: RTL8159 stores exactly 15 digits"},
        {"01234 6789ABCDE", "serial 01234 6789ABCDE: only 0-9 and upper-case A-F are accepted"},
    };
    for (const auto& c : cases) {
        auto result = check_custom_serial(c.text);
        if (c.error) EXPECT_EQ(result.error(), c.error) << c.text;
        else EXPECT_TRUE(result) << c.text;
    }
}

TEST(Identity, SerialSettings) {
    struct Case {
        const char* name;
        EfuseDump image;
        int index;
        bool default_assumed;
        std::optional<std::string> stored, prediction;
        const char* long_label;
        const char* short_label;
    };
    const Case cases[] = {
        {"no C012 record", synthetic_image(), 7, true, std::nullopt, "000388C9B34A710E", "Follows the MAC", "follows MAC"},
        {"C018 written", with_records({0x40, 0xC0, 0x18, 0x01}), 7, true, std::nullopt,
         "[bcdDevice-prefix]88C9B34A710E", "Follows the MAC", "follows MAC"},
        {"C019 written", with_records({0x40, 0xC0, 0x19, 0x01}), 7, true, std::nullopt,
         "[bcdDevice-prefix]88C9B34A710E", "Follows the MAC", "follows MAC"},
        {"index 0", with_records({0x40, 0xC0, 0x12, 0x00}), 0, false, std::nullopt, std::nullopt, "No serial", "none"},
        {"zeros", with_serial("000000000000000", 6), 6, false, "000000000000000", "000000000000000", "All zeros", "zeros"},
        {"custom", with_serial("0123456789ABCDE", 6), 6, false, "0123456789ABCDE", "0123456789ABCDE",
         "Custom stored serial", "custom 0123456789ABCDE"},
        {"index 6 without block", with_records({0x40, 0xC0, 0x12, 0x06}), 6, false, std::nullopt, std::nullopt,
         "Custom stored serial", "custom (incomplete)"},
        {"index 5", with_records({0x40, 0xC0, 0x12, 0x05}), 5, false, std::nullopt, std::nullopt,
         "Unsupported serial source", "unsupported source 05"},
    };
    for (const auto& c : cases) {
        auto id = identity_of_image(c.image);
        EXPECT_EQ(id.mac, "88C9B34A710E") << c.name;
        EXPECT_EQ(id.serial_index, c.index) << c.name;
        EXPECT_EQ(id.default_index_assumed, c.default_assumed) << c.name;
        EXPECT_EQ(id.stored_serial, c.stored) << c.name;
        EXPECT_EQ(id.effective_serial_prediction, c.prediction) << c.name;
        EXPECT_EQ(id.prediction_grade, "S");
        EXPECT_EQ(serial_label_long(id), c.long_label) << c.name;
        EXPECT_EQ(serial_label_short(id), c.short_label) << c.name;
    }
}

TEST(Identity, JsonHasFixedKeyOrderAndRoundTrips) {
    auto id = identity_of_image(with_serial("0123456789ABCDE", 6));
    EXPECT_EQ(identity_json(id).dump(),
              R"({"mac":"88C9B34A710E","serial_index":6,"stored_serial":"0123456789ABCDE",)"
              R"("effective_serial_prediction":"0123456789ABCDE","prediction_grade":"S","default_index_assumed":false})");
    EXPECT_EQ(identity_from_json(identity_json(id)), id);
    auto plain = identity_of_image(synthetic_image());
    EXPECT_EQ(identity_json(plain)["stored_serial"], nullptr);
    EXPECT_EQ(identity_from_json(identity_json(plain)), plain);
    EXPECT_FALSE(identity_from_json(nlohmann::ordered_json{{"mac", 5}}));
}

TEST(SerialLabels, ParseAndDisplay) {
    using Kind = SerialRequest::Kind;
    struct Case { const char* label; std::optional<SerialRequest> want; const char* display; };
    const Case cases[] = {
        {"none", SerialRequest{Kind::NoSerial, {}}, "no serial"},
        {"zeros", SerialRequest{Kind::Custom, "000000000000000"}, "all zeros"},
        {"follows MAC", SerialRequest{Kind::FollowsMac, {}}, "follows the MAC"},
        {"custom 0123456789ABCDE", SerialRequest{Kind::Custom, "0123456789ABCDE"}, "custom 0123456789ABCDE"},
        {"custom 0123", std::nullopt, "custom 0123"},
        {"custom (incomplete)", std::nullopt, "custom (incomplete)"},
        {"unsupported source 05", std::nullopt, "unsupported source 05"},
        {"None", std::nullopt, "None"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_serial_label(c.label), c.want) << c.label;
        EXPECT_EQ(serial_label_display(c.label), c.display) << c.label;
    }
}

TEST(FactoryMac, FirstFullMacRecord) {
    auto later = with_records({0x20, 0xC0, 0x05, 0x0F, 0x25, 0xC0, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(factory_mac(parse_stream(later)->records)->canonical(), "88C9B34A710E");
    auto blank = EfuseDump(kEfuseSize, 0xFF);
    std::copy_n(later.begin() + 0x23, 13, blank.begin());  // short record first, full one second
    EXPECT_EQ(factory_mac(parse_stream(blank)->records)->canonical(), "021122334455");
    EXPECT_EQ(factory_mac(parse_stream(EfuseDump(kEfuseSize, 0xFF))->records), std::nullopt);
}

TEST(CheckPlannable, ChecksInOrder) {
    auto set = [](size_t offset, uint8_t value) {
        auto image = synthetic_image();
        image[offset] = value;
        return image;
    };
    auto overrun = EfuseDump(kEfuseSize, 0xFF);
    std::fill_n(overrun.begin(), 0x504, 0x00);
    overrun[0x504] = 0x25;
    auto partial_mac = EfuseDump(kEfuseSize, 0xFF);
    std::copy_n(synthetic_image().begin(), 4, partial_mac.begin());
    partial_mac[0] = 0x20;  // PLA C000 with one byte only
    struct Case { const char* name; EfuseDump image; const char* error; };
    const Case cases[] = {
        {"synthetic", synthetic_image(), nullptr},
        {"short", Bytes(0x508, 0xFF), "A complete 4096-byte RTL8159 binary dump is required"},
        {"invalid header", set(0x000, 0x05), "Malformed or unknown stream; refusing to append"},
        {"overrun", overrun, "Malformed or unknown stream; refusing to append"},
        {"bytes after the end", set(0x030, 0x00), "Nonblank bytes after the stream end"},
        {"byte at 0x507", set(0x507, 0xFE), "Nonblank bytes after the stream end"},
        {"byte past the stream area is carried", set(0x508, 0x00), nullptr},
        {"incomplete MAC", partial_mac, "Dump does not establish all six MAC bytes"},
        {"multicast MAC", set(0x003, 0x89), "MAC 89C9B34A710E: multicast bit set, the Realtek writer refuses it"},
    };
    for (const auto& c : cases) {
        auto result = check_plannable(c.image);
        if (c.error) EXPECT_EQ(result.error(), c.error) << c.name;
        else EXPECT_TRUE(result) << c.name << ": " << result.error();
    }
}
