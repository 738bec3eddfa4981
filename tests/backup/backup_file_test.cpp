#include "backup/backup_file.hpp"
#include "image/base64.hpp"
#include "image/sha256.hpp"

#include "backup_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace kelmora;
using namespace backup_fixtures;

namespace {

std::string validation_of(const BackupFile& file) {
    auto loaded = validate_backup("x.rtl8159.json", file);
    return loaded ? "ok" : loaded.error();
}

std::string parse_message(std::string_view text) {
    auto file = parse_backup(text);
    return file ? "ok" : file.error();
}

// A file of short made-up texts: encoding does not check them, so the whole text fits here.
BackupFile small_file() {
    BackupFile file;
    file.adapter = {"88C9B34A710E", "0BDA", "815A", "", "2020"};
    file.first_image = {"QQ==", "ab", kFirstStamp, "first \"read\"\n\x1F\xC3\xA9"};
    file.last_image = {"Qg==", "cd", kLaterStamp, std::nullopt};
    file.history = {
        Event{kFirstStamp, "read", {}, {}, "88C9B34A710E", "", "follows MAC", "ab", std::nullopt},
        Event{kLaterStamp, "write", {35, 44}, {"25C0", "00"}, "88C9B34A710F", "000388C9B34A710F", "follows MAC", "cd", "ef"},
    };
    return file;
}

const char* const kSmallFileText = R"({
  "format": 1,
  "adapter": {
    "factory_mac": "88C9B34A710E",
    "usb_vid": "0BDA",
    "usb_pid": "815A",
    "bcd_device": "",
    "chip_tcr": "2020"
  },
  "first_image": {
    "base64": "QQ==",
    "sha256": "ab",
    "utc": "2026-11-09T16:41:20Z",
    "note": "first \"read\"\n\u001fé"
  },
  "last_image": {
    "base64": "Qg==",
    "sha256": "cd",
    "utc": "2026-11-10T09:47:45Z"
  },
  "history": [
    {
      "utc": "2026-11-09T16:41:20Z",
      "kind": "read",
      "offsets": [],
      "bytes": [],
      "mac_after": "88C9B34A710E",
      "serial_after": "",
      "serial_setting_after": "follows MAC",
      "image_sha256_after": "ab"
    },
    {
      "utc": "2026-11-10T09:47:45Z",
      "kind": "write",
      "offsets": [
        35,
        44
      ],
      "bytes": [
        "25C0",
        "00"
      ],
      "mac_after": "88C9B34A710F",
      "serial_after": "000388C9B34A710F",
      "serial_setting_after": "follows MAC",
      "image_sha256_after": "cd",
      "plan_sha256": "ef"
    }
  ]
}
)";

}  // namespace

TEST(BackupFile, EncodesTheExactPrettyText) {
    EXPECT_EQ(encode_backup(small_file()), kSmallFileText);
}

TEST(BackupFile, RoundTripsWithAndWithoutOptionalMembers) {
    auto file = small_file();
    EXPECT_EQ(parse_backup(encode_backup(file)), file);

    auto valid = valid_backup(synthetic_image(), image_with_mac_0f());
    valid.history.back().plan_sha256 = std::string(64, 'a');
    auto loaded = validate_backup("x", *parse_backup(encode_backup(valid)));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->file, valid);
    EXPECT_EQ(loaded->first_image, synthetic_image());
    EXPECT_EQ(loaded->latest_image, image_with_mac_0f());
}

TEST(BackupFile, ReadsNullAsAbsentAndIgnoresUnknownMembers) {
    std::string text = kSmallFileText;
    text.replace(text.find("\"note\": \"first"), std::string_view("\"note\": \"first \\\"read\\\"\\n\\u001fé\"").size(),
                 "\"note\": null, \"extra\": [1, {\"deep\": true}]");
    text.replace(text.find("\"plan_sha256\": \"ef\""), std::string_view("\"plan_sha256\": \"ef\"").size(),
                 "\"plan_sha256\": null");
    auto file = parse_backup(text);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->first_image.note, std::nullopt);
    EXPECT_EQ(file->history.back().plan_sha256, std::nullopt);
}

TEST(BackupFile, ValidationChecksInOrder) {
    const EfuseDump first = synthetic_image();
    const EfuseDump later = image_with_mac_0f();
    const EfuseDump not_plannable = with_bytes(later, 0x30, {0x00});
    struct Case {
        const char* what;
        std::function<void(BackupFile&)> damage;
        const char* want;
    };
    const Case cases[] = {
        {"untouched", [](BackupFile&) {}, "ok"},
        {"format 2", [](BackupFile& f) { f.format = 2; }, "Backup file has unknown format 2."},
        {"base64 length", [](BackupFile& f) { f.first_image.base64.pop_back(); },
         "Backup file is corrupt: an image is not valid base64."},
        {"base64 line break", [](BackupFile& f) { f.first_image.base64.replace(76, 4, "AAA\n"); },
         "Backup file is corrupt: an image is not valid base64."},
        {"padding inside", [](BackupFile& f) { f.last_image.base64.replace(8, 4, "AA=="); },
         "Backup file is corrupt: an image is not valid base64."},
        {"4095 bytes", [](BackupFile& f) { f.first_image.base64 = base64_encode(Bytes(4095, 0xFF)); },
         "Backup file is corrupt: the first image does not match its checksum."},
        {"4097 bytes", [](BackupFile& f) { f.last_image.base64 = base64_encode(Bytes(4097, 0xFF)); },
         "Backup file is corrupt: the latest image does not match its checksum."},
        {"empty image", [](BackupFile& f) { f.first_image.base64 = ""; },
         "Backup file is corrupt: the first image does not match its checksum."},
        {"other checksum", [](BackupFile& f) { f.last_image.sha256 = f.first_image.sha256; },
         "Backup file is corrupt: the latest image does not match its checksum."},
        {"first checksum upper case", [](BackupFile& f) { for (auto& c : f.first_image.sha256) c = char(toupper(c)); }, "ok"},
        {"images swapped", [](BackupFile& f) { std::swap(f.first_image, f.last_image); },
         "Backup file is corrupt: the latest image cannot come from the first one."},
        {"factory MAC lower case", [](BackupFile& f) { f.adapter.factory_mac = "88c9b34a710e"; },
         "Backup file is corrupt: the factory MAC does not match the first image."},
        {"other factory MAC", [](BackupFile& f) { f.adapter.factory_mac = "88C9B34A710F"; },
         "Backup file is corrupt: the factory MAC does not match the first image."},
        {"empty history", [](BackupFile& f) { f.history.clear(); },
         "Backup file is corrupt: the history does not end at the latest image."},
        {"latest checksum upper case", [](BackupFile& f) { for (auto& c : f.last_image.sha256) c = char(toupper(c)); },
         "Backup file is corrupt: the history does not end at the latest image."},
        {"history ends early", [](BackupFile& f) { f.history.pop_back(); },
         "Backup file is corrupt: the history does not end at the latest image."},
        {"kind Write", [](BackupFile& f) { f.history[0].kind = "Write"; },
         "Backup file is corrupt: a history entry is malformed."},
        {"2 offsets, 1 bytes", [](BackupFile& f) {
             f.history[0].offsets = {35, 44};
             f.history[0].bytes = {"00"};
         },
         "Backup file is corrupt: a history entry is malformed."},
        {"entry stamp form", [](BackupFile& f) { f.history[0].utc = "2026-11-09 16:41:20Z"; },
         "Backup file is corrupt: a history entry is malformed."},
        {"entry stamp out of range", [](BackupFile& f) { f.history[0].utc = "2026-13-45T99:41:20Z"; }, "ok"},
        {"entry hash short", [](BackupFile& f) { f.history[0].image_sha256_after.pop_back(); },
         "Backup file is corrupt: a history entry is malformed."},
        {"plan hash not hex", [](BackupFile& f) { f.history[1].plan_sha256 = std::string(63, 'a') + "g"; },
         "Backup file is corrupt: a history entry is malformed."},
        {"image stamp", [](BackupFile& f) { f.first_image.utc = "yesterday"; },
         "Backup file is corrupt: an image date is malformed."},
        {"latest not plannable",
         [&](BackupFile& f) {
             f.last_image = make_stored_image(not_plannable, kLaterStamp, std::nullopt);
             f.history.back().image_sha256_after = sha256_hex(not_plannable);
         },
         "Backup file is corrupt: the latest image does not parse."},
        {"mac after", [](BackupFile& f) { f.history.back().mac_after = "88C9B34A710E"; },
         "Backup file is corrupt: the history does not match the latest image."},
        {"serial after", [](BackupFile& f) { f.history.back().serial_after = ""; },
         "Backup file is corrupt: the history does not match the latest image."},
        {"serial setting after", [](BackupFile& f) { f.history.back().serial_setting_after = "none"; },
         "Backup file is corrupt: the history does not match the latest image."},
    };
    for (const auto& c : cases) {
        BackupFile file = valid_backup(first, later);
        c.damage(file);
        EXPECT_EQ(validation_of(file), c.want) << c.what;
    }
    EXPECT_EQ(validation_of(valid_backup(first, first)), "ok") << "a single read of an unchanged image";
}

TEST(BackupFile, ReaderErrorsNameLineAndColumn) {
    const std::string valid = encode_backup(valid_backup(synthetic_image(), synthetic_image()));
    struct Case {
        std::string text;
        const char* description;  // ours in full; for the library's syntax messages the telling part
        const char* place;
    };
    const Case cases[] = {
        {"{\"format\": 1, \"format\": 1}", "duplicate field `format`", "line 1 column 22"},
        {"{\"format\": 1}", "missing field `adapter`", "line 1 column 13"},
        {"{\"format\": -1}", "invalid value: integer `-1`, expected u32", "line 1 column 14"},
        {"{\"format\": 4294967296}", "invalid value: integer `4294967296`, expected u32", "line 1 column 22"},
        {"{\"format\": \"1\"}", "invalid type: string \"1\", expected u32", "line 1 column 14"},
        {"[1, 2, 3, 4, 5]", "invalid type: a sequence, expected struct BackupFile", "line 1 column 1"},
        // 128 levels are read (the object and 127 lists), the 129th is refused.
        {"{\"x\": " + std::string(128, '['), "recursion limit exceeded", "line 1 column 134"},
        {"{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}", "missing field `format`", "line 1 column 261"},
        // The first problem in the text wins, even when the text breaks off later.
        {"{\n  \"format\": 1,\n  \"adapter\": 5\n", "invalid type: integer `5`, expected struct AdapterInfo", "line 3 column 15"},
        {"{\"format\": \"1\", ", "invalid type: string \"1\", expected u32", "line 1 column 14"},
        {"", "unexpected end of input", "line 1 column 1"},
        {"{\n  \"format\": 1,\n}", "trailing comma", "line 3 column 1"},
        {"{\"x\": [1, 2 ,]}", "trailing comma", "line 1 column 14"},
        {"{\"format\": 1 \"adapter\": 2}", "expected ',' or '}'", "line 1 column 22"},
        {"{\"x\": [1 2]}", "expected ',' or ']'", "line 1 column 10"},
        {valid + " x", "expected end of input", "line 34 column 2"},
        // The JSON library stops at a NUL as if the text ended there.
        {valid + std::string(1, '\0'), "trailing characters (a NUL byte); expected end of input", "line 34 column 1"},
        {valid + std::string(" \0x", 3), "trailing characters (a NUL byte); expected end of input", "line 34 column 2"},
        {"{\"format\" 1}", "expected ':'", "line 1 column 11"},
        {"{\"format\": tru}", "invalid literal", "line 1 column 15"},
        {"{5: 1}", "expected string literal", "line 1 column 2"},
        {"{\"a\x01\": 1}", "control character U+0001 (SOH) must be escaped", "line 1 column 4"},
        {"{\"a\": \"\\ud800\"}", "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", "line 1 column 14"},
        {"{\"a\": \"\xC3\"}", "ill-formed UTF-8 byte", "line 1 column 9"},
        {"{\"format\": 1e999}", "number overflow parsing '1e999'", "line 1 column 16"},
    };
    for (const auto& c : cases) {
        std::string message = parse_message(c.text);
        EXPECT_TRUE(message.starts_with(c.description) || message.find(c.description) != std::string::npos)
            << c.text << "\n  got: " << message;
        EXPECT_TRUE(message.ends_with(std::string(" at ") + c.place)) << c.text << "\n  got: " << message;
    }
    EXPECT_EQ(parse_message("{\"format\": 1, \"format\": 1}"), "duplicate field `format` at line 1 column 22");
}

TEST(BackupFile, ReaderRefusesWrongValuesInRecords) {
    auto event_text_with = [](std::string_view from, std::string_view to) {
        std::string text = encode_backup(valid_backup(synthetic_image(), synthetic_image()));
        text.replace(text.find(from), from.size(), to);
        return parse_message(text);
    };
    EXPECT_TRUE(event_text_with("\"offsets\": []", "\"offsets\": [-1]").starts_with("invalid value: integer `-1`, expected u64"));
    EXPECT_TRUE(event_text_with("\"offsets\": []", "\"offsets\": [1.5]").starts_with("invalid type: floating point `1.5`, expected u64"));
    EXPECT_TRUE(event_text_with("\"bytes\": []", "\"bytes\": [35]").starts_with("invalid type: integer `35`, expected a string"));
    EXPECT_TRUE(event_text_with("\"kind\": \"read\",", "").starts_with("missing field `kind`"));
    EXPECT_TRUE(event_text_with("\"kind\": \"read\",", "\"kind\": \"read\", \"kind\": \"read\",").starts_with("duplicate field `kind`"));
    EXPECT_TRUE(event_text_with("\"kind\": \"read\",", "\"kind\": \"read\", \"x\": 1, \"x\": 1,").starts_with("duplicate field `x`"));
    EXPECT_EQ(event_text_with("\"kind\": \"read\",", "\"kind\": \"read\", \"x\": 1,"), "ok");
}

TEST(BackupFile, DecodeImageNamesItsLabel) {
    auto image = make_stored_image(synthetic_image(), kFirstStamp, std::nullopt);
    EXPECT_EQ(decode_image(image, "latest"), synthetic_image());
    image.sha256 = sha256_hex(Bytes{});
    EXPECT_EQ(decode_image(image, "latest").error(), "Backup file is corrupt: the latest image does not match its checksum.");
}

TEST(BackupFile, EventsFromReadsAndPlans) {
    auto read = make_event(synthetic_image(), kFirstStamp, kEventRead, nullptr, std::nullopt);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (Event{kFirstStamp, "read", {}, {}, "88C9B34A710E", "000388C9B34A710E", "follows MAC",
                            sha256_hex(synthetic_image()), std::nullopt}));

    ChangePlan plan;
    plan.records = {{0x23, {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0F}, "PLA C000 MAC bytes 0-5"}};
    auto write = make_event(image_with_mac_0f(), kLaterStamp, kEventWrite, &plan, std::string(64, 'b'));
    ASSERT_TRUE(write) << write.error();
    EXPECT_EQ(write->offsets, std::vector<uint64_t>{0x23});
    EXPECT_EQ(write->bytes, std::vector<std::string>{"25C00088C9B34A710F"});
    EXPECT_EQ(write->mac_after, "88C9B34A710F");
    EXPECT_EQ(write->plan_sha256, std::string(64, 'b'));

    EXPECT_EQ(make_event(EfuseDump(100, 0xFF), kFirstStamp, kEventRead, nullptr, std::nullopt).error(),
              "A complete 4096-byte RTL8159 binary dump is required");
}

TEST(BackupFile, AdapterInfoFromTheFirstImage) {
    auto info = make_adapter_info(synthetic_image(), "3000", 0x2020);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (AdapterInfo{"88C9B34A710E", "0BDA", "815A", "3000", "2020"}));
    EXPECT_EQ(make_adapter_info(with_bytes(synthetic_image(), 0, {0x20, 0xE8, 0x5B, 0x02, 0xFF}), "", 0xABC).error(),
              "No factory MAC record in the image");
    EXPECT_EQ(make_adapter_info(synthetic_image(), "", 0xABC)->chip_tcr, "0ABC");
}

TEST(BackupFile, CanComeFromOnlyByClearingBits) {
    EXPECT_TRUE(can_come_from(synthetic_image(), image_with_mac_0f()));
    EXPECT_FALSE(can_come_from(image_with_mac_0f(), synthetic_image()));
    EXPECT_TRUE(can_come_from(Bytes{0xF0}, Bytes{0x30}));
    EXPECT_FALSE(can_come_from(Bytes{0xF0}, Bytes{0x31}));
    EXPECT_FALSE(can_come_from(Bytes{0xF0}, Bytes{0xF0, 0x00}));
}

TEST(BackupFile, UtcStamps) {
    struct Case { uint64_t seconds; const char* want; };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1794242480, "2026-11-09T16:41:20Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc(c.seconds), c.want) << c.seconds;
    EXPECT_TRUE(is_utc_stamp(utc_now()));
    EXPECT_TRUE(is_utc_stamp("2026-13-45T99:41:20Z"));
    EXPECT_FALSE(is_utc_stamp("2026-11-09T16:41:20"));
    EXPECT_FALSE(is_utc_stamp("2026-11-09t16:41:20Z"));
    EXPECT_FALSE(is_utc_stamp("2026-11-09T16:41:2xZ"));
    EXPECT_FALSE(is_utc_stamp("2026-11-09T16:41:20Z "));
}
