#include "planning/append_planner.hpp"
#include "planning/plan_document.hpp"
#include "image/sha256.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

ChangePlan planned(PlanRequest request) { return plan_append(synthetic_image(), request).value(); }

ChangePlan mac_plan() { return planned({"88C9B34A710F", std::nullopt, false, false}); }

// A switch-back step as the switch-back planner shapes it: the record at 0x023 zeroed.
ChangePlan kill_step() {
    ChangePlan step = mac_plan();
    step.format = "rtl8159-identity-kill-v1";
    step.requests = {std::nullopt, std::nullopt, false, false, {0x023}};
    step.records = {{0x023, {0, 0, 0, 0}, "was 20 C0 05 0F"}};
    step.dwords = {{8, 0x20010101, 0x00010101, 0xDFFFFFFF, {{0x023, 0x027}}},
                   {9, 0xFF0F05C0, 0xFF000000, 0xFFF0FA3F, {{0x023, 0x027}}}};
    step.execution_order = {9, 8};
    return step;
}

std::string document_of(const ChangePlan& plan) { return plan_document(std::span(&plan, 1)); }

}  // namespace

TEST(PlanDocument, WorkedExampleDocument) {
    const char* want = R"([
  {
    "format": "rtl8159-identity-append-v1",
    "dump_sha256": "f7facbacfd8f297f2fe3d8b867abf4012b1c472a250c9cc1361be1afc7b67322",
    "requests": {
      "mac": "88C9B34A710F",
      "serial": null,
      "serial_follows_mac": false
    },
    "end_before": 35,
    "end_after": 39,
    "free_after": 1249,
    "before": {
      "mac": "88C9B34A710E",
      "serial_index": 7,
      "stored_serial": null,
      "effective_serial_prediction": "000388C9B34A710E",
      "prediction_grade": "S",
      "default_index_assumed": true
    },
    "after": {
      "mac": "88C9B34A710F",
      "serial_index": 7,
      "stored_serial": null,
      "effective_serial_prediction": "000388C9B34A710F",
      "prediction_grade": "S",
      "default_index_assumed": true
    },
    "records": [
      {
        "offset": 35,
        "bytes": "20C0050F",
        "what": "PLA C005 MAC bytes 5-5"
      }
    ],
    "dwords": [
      {
        "index": 8,
        "old_dword": "FF010101",
        "new_dword": "20010101",
        "program_dword": "20FFFFFF"
      },
      {
        "index": 9,
        "old_dword": "FFFFFFFF",
        "new_dword": "FF0F05C0",
        "program_dword": "FF0F05C0"
      }
    ],
    "execution_order": [
      9,
      8
    ],
    "margin_required": true,
    "counter_updated": false,
    "version_updated": false,
    "simulation": "chip RTL8159 (grammar type 7), medium efuse, dump 0x1000 bytes\nstream 0000..0508\n  0000 PLA    C000 len= 6 88 C9 B3 4A 71 0E\n  0009 PLA    DD8A len= 8 00 00 BF 03 00 00 BF 01\n  0014 PLA    E85B len= 1 02\n  0018 PLA    E822 len= 1 0A\n  001C PLA    D3A0 len= 4 10 01 01 01\n  0023 PLA    C005 len= 1 0F\ndead 0x00 bytes: 0\nend of stream 0027, free 1249 bytes up to 0508\neffective MAC    88C9B34A710F\neffective serial ????????????????????????????????????  digits=None\nwrite counter at 050E/050F: 0 bits cleared"
  }
])";
    EXPECT_EQ(document_of(mac_plan()), want);
}

TEST(PlanDocument, OptionalMembersAndEmptyArrays) {
    auto none = document_of(planned({std::nullopt, std::nullopt, false, true}));
    EXPECT_NE(none.find("      \"serial_follows_mac\": false,\n      \"serial_none\": true\n    },"), std::string::npos);

    auto empty = document_of(planned({"88C9B34A710E", std::nullopt, false, false}));
    EXPECT_EQ(empty.find("serial_none"), std::string::npos);
    EXPECT_EQ(empty.find("kill"), std::string::npos);
    EXPECT_NE(empty.find("\"records\": [],\n    \"dwords\": [],\n    \"execution_order\": [],\n"), std::string::npos);

    EXPECT_EQ(plan_document({}), "[]");
}

TEST(PlanDocument, SwitchBackThenAppendInExecutionOrder) {
    const ChangePlan steps[] = {kill_step(), planned({std::nullopt, std::nullopt, false, true})};
    auto document = plan_document(steps);
    auto kill_at = document.find("rtl8159-identity-kill-v1");
    auto append_at = document.find("rtl8159-identity-append-v1");
    EXPECT_LT(kill_at, append_at);
    EXPECT_EQ(document.find("\"format\"", append_at + 1), std::string::npos);  // exactly two steps
    EXPECT_NE(document.find("\"serial_follows_mac\": false,\n      \"kill\": [\n        35\n      ]\n    },"),
              std::string::npos);
    EXPECT_NE(document.find("\"program_dword\": \"DFFFFFFF\",\n        \"kill_ranges\": [\n          [\n"
                            "            35,\n            39\n          ]\n        ]\n      },"),
              std::string::npos);
    EXPECT_EQ(document.substr(0, 5), "[\n  {");
    EXPECT_EQ(document.substr(document.size() - 7), "\"\n  }\n]");  // no line feed after the last bracket
}

TEST(PlanDocument, EscapesControlCharactersOnly) {
    struct Case { std::string what; std::string want; };
    const Case cases[] = {
        {"quote \" backslash \\", R"("what": "quote \" backslash \\")"},
        {"lf\ncr\rtab\tbs\bff\f", R"("what": "lf\ncr\rtab\tbs\bff\f")"},
        {"\x01\x1f\x7f", "\"what\": \"\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC /", "\"what\": \"caf\xC3\xA9 \xE2\x82\xAC /\""},
        {"broken \xFF", "\"what\": \"broken \xEF\xBF\xBD\""},  // invalid UTF-8 becomes U+FFFD, never an exception
    };
    for (const auto& c : cases) {
        ChangePlan plan = mac_plan();
        plan.records[0].what = c.what;
        EXPECT_NE(document_of(plan).find(c.want), std::string::npos) << c.want;
    }
}

TEST(PlanHash, IsTheDigestOfTheDocumentAndFollowsEveryField) {
    const ChangePlan steps[] = {mac_plan()};
    auto document = plan_document(steps);
    auto hash = plan_hash(steps);
    EXPECT_EQ(hash, sha256_hex(std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size())));
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(plan_document(steps), document);
    EXPECT_EQ(plan_hash(steps), hash);

    ChangePlan renamed = steps[0];
    renamed.records[0].what += " ";
    EXPECT_NE(plan_hash(std::span(&renamed, 1)), hash);
    ChangePlan other_image = steps[0];
    other_image.after_image[0x100] = 0x00;  // not part of the document
    EXPECT_EQ(plan_hash(std::span(&other_image, 1)), hash);
}
