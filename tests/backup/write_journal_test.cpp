#include "backup/write_journal.hpp"
#include "history/kill_plan.hpp"
#include "image/sha256.hpp"
#include "planning/plan_document.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

using namespace kelmora;
using namespace backup_fixtures;
namespace fs = std::filesystem;

namespace {

const JournalAdapter kAdapter{"", "{5EC00003-8159-4000-8000-000000000003}", "USB\\VID_0BDA&PID_815A\\000388C9B34A710E",
                              "000388C9B34A710E"};

ChangePlan append_mac(const EfuseDump& image, const char* mac) {
    PlanRequest request;
    request.mac = mac;
    auto plan = plan_append(image, request);
    EXPECT_TRUE(plan) << plan.error();
    return plan.value_or(ChangePlan{});
}

WriteJournal journal_of(const EfuseDump& start, std::vector<ChangePlan> steps) {
    std::string hash = plan_hash(steps);
    auto journal = make_journal(kAdapter, start, std::move(steps), std::move(hash));
    EXPECT_TRUE(journal) << journal.error();
    return journal.value_or(WriteJournal{});
}

// MAC 0E -> 0F -> 10 on the synthetic image: two appended steps.
WriteJournal two_appends() {
    EfuseDump start = synthetic_image();
    ChangePlan first = append_mac(start, "88C9B34A710F");
    ChangePlan second = append_mac(first.after_image, "88C9B34A7110");
    return journal_of(start, {first, second});
}

// A newer MAC record that starts a dword (behind one dead byte), switched off again.
WriteJournal one_switch_back() {
    EfuseDump start = with_bytes(synthetic_image(), 0x23, {0x00, 0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0F});
    auto plan = plan_kill(start, std::vector<uint16_t>{0x24});
    EXPECT_TRUE(plan) << plan.error();
    return journal_of(start, {plan.value_or(ChangePlan{})});
}

// The image before the step with its first `count` dwords (in execution order) programmed.
EfuseDump cut_after(const EfuseDump& before, const ChangePlan& step, size_t count) {
    EfuseDump image = before;
    for (size_t i = 0; i < count; ++i) {
        uint16_t index = step.execution_order.at(i);
        auto write = std::ranges::find(step.dwords, index, &DwordWrite::index);
        auto bytes = le32_bytes(write->new_dword);
        std::copy(bytes.begin(), bytes.end(), image.begin() + 4 * static_cast<std::ptrdiff_t>(index));
    }
    return image;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(WriteJournal, IsNamedByTheFactoryMacBesideTheBackup) {
    EXPECT_EQ(journal_path("backups", "88C9B34A710E"), fs::path("backups") / "88C9B34A710E.rtl8159.journal.json");
    EXPECT_EQ(two_appends().adapter.factory_mac, "88C9B34A710E") << "taken from the start image";
}

TEST(WriteJournal, ReadsBackAsTheStepsThatWereJournaled) {
    for (const WriteJournal& journal : {two_appends(), one_switch_back()}) {
        std::string text = encode_journal(journal);
        auto parsed = parse_journal(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, journal);
        EXPECT_EQ(encode_journal(*parsed), text);
    }
}

TEST(WriteJournal, ShowsEachStepWithItsHashRecordsDwordsInExecutionOrderAndExpectedImage) {
    const WriteJournal journal = one_switch_back();
    const ChangePlan& step = journal.steps.at(0);
    auto json = nlohmann::json::parse(encode_journal(journal));
    EXPECT_EQ(json["adapter"]["factory_mac"], "88C9B34A710E");
    EXPECT_EQ(json["adapter"]["interface_guid"], kAdapter.interface_guid);
    EXPECT_EQ(json["adapter"]["usb_serial"], "000388C9B34A710E");
    const auto& shown = json["steps"].at(0);
    EXPECT_EQ(shown["kind"], "kill");
    EXPECT_EQ(shown["plan_sha256"], plan_hash(journal.steps));
    EXPECT_EQ(shown["records"].at(0)["offset"], 0x24);
    ASSERT_EQ(shown["dwords"].size(), step.execution_order.size());
    for (size_t i = 0; i < step.execution_order.size(); ++i) EXPECT_EQ(shown["dwords"][i]["index"], step.execution_order[i]);
    EXPECT_EQ(shown["expected_image"]["sha256"], sha256_hex(step.after_image));
}

TEST(WriteJournal, ATextThatIsNotExactlyAJournaledWriteIsRefusedWithTheReason) {
    const std::string text = encode_journal(two_appends());
    const std::string hash = plan_hash(two_appends().steps);
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"not JSON", "{ \"format\": 1", "it is not valid JSON."},
        {"empty object", "{}", "it is not a write journal of this program."},
        {"unknown format", replaced(text, "\"format\": 1", "\"format\": 2"), "it is not a write journal of this program."},
        {"a record changed", replaced(text, "\"bytes\": \"", "\"bytes\": \"00"),
         "the steps planned again from its start image are not the ones it records."},
        {"another MAC asked", replaced(text, "88C9B34A7110", "88C9B34A7111"),
         "the steps planned again from its start image are not the ones it records."},
        {"a step's hash changed", replaced(text, "\"plan_sha256\": \"" + hash, "\"plan_sha256\": \"0" + hash.substr(1)),
         "its plan hash is not the hash of the steps it records."},
        {"an image cut short", replaced(text, "\"base64\": \"", "\"base64\": \"AAAA"), "an image in it is malformed."},
    };
    for (const auto& c : cases) {
        auto parsed = parse_journal(c.text);
        EXPECT_EQ(parsed ? "parsed" : parsed.error(), c.reason) << c.what;
    }
}

TEST(WriteJournal, TheImageTellsHowFarTheWriteCame) {
    const WriteJournal appends = two_appends();
    const WriteJournal kill = one_switch_back();
    const ChangePlan& first = appends.steps[0];
    const ChangePlan& second = appends.steps[1];
    ASSERT_GE(second.execution_order.size(), 2u);
    ASSERT_GE(kill.steps[0].execution_order.size(), 2u);
    struct Case {
        const char* what;
        const WriteJournal& journal;
        EfuseDump image;
        JournalFinding want;
    } cases[] = {
        {"the start image", appends, appends.start_image, {JournalVerdict::NothingWritten, 0, {}, {}}},
        {"after step 1", appends, first.after_image, {JournalVerdict::StepsComplete, 1, {}, {}}},
        {"after step 2", appends, second.after_image, {JournalVerdict::StepsComplete, 2, {}, {}}},
        {"one dword into step 1", appends, cut_after(appends.start_image, first, 1),
         {JournalVerdict::CutInsideStep, 1, first.execution_order, {first.execution_order[0]}}},
        {"one dword into step 2", appends, cut_after(first.after_image, second, 1),
         {JournalVerdict::CutInsideStep, 2, second.execution_order, {second.execution_order[0]}}},
        {"a switch-back one dword in", kill, cut_after(kill.start_image, kill.steps[0], 1),
         {JournalVerdict::CutInsideStep, 1, kill.steps[0].execution_order, {kill.steps[0].execution_order[0]}}},
        {"another image", appends, image_with_mac_0f(), {JournalVerdict::Unrecognised, 0, {}, {}}},
        {"a byte set outside the steps", appends, with_bytes(first.after_image, 0x400, {0x00}),
         {JournalVerdict::Unrecognised, 0, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(reconcile_journal(c.journal, c.image), c.want) << c.what;
}

TEST(WriteJournal, RecordsOnlyTheStepsTheBackupLacks) {
    const WriteJournal journal = two_appends();
    const EfuseDump& start = journal.start_image;
    const EfuseDump& after1 = journal.steps[0].after_image;
    const EfuseDump& after2 = journal.steps[1].after_image;
    const EfuseDump cut2 = cut_after(after1, journal.steps[1], 1);
    struct Case {
        const char* what;
        size_t complete;
        EfuseDump latest, read;
        size_t first, count;
    } cases[] = {
        {"both steps, none recorded", 2, start, after2, 0, 2},
        {"both steps, the first recorded", 2, after1, after2, 1, 1},
        {"both steps, both recorded", 2, after2, after2, 2, 0},
        {"nothing written", 0, start, start, 0, 0},
        {"cut in step 2, step 1 not recorded", 1, start, cut2, 0, 1},
        {"cut in step 2, step 1 recorded", 1, after1, cut2, 1, 0},
        {"cut in step 2, its image already read", 1, cut2, cut2, 1, 0},
    };
    for (const auto& c : cases) {
        auto steps = steps_to_record(journal, c.complete, c.latest, c.read);
        ASSERT_TRUE(steps) << c.what << ": " << steps.error();
        EXPECT_EQ(steps->first, c.first) << c.what;
        EXPECT_EQ(steps->count, c.count) << c.what;
    }
    auto foreign = steps_to_record(journal, 2, image_with_mac_0f(), after2);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "The backup does not end at an image of the journaled write, so its steps were not recorded.");
}

TEST(WriteJournal, IsSavedWholeAndADamagedOneIsNamedAndLeftInPlace) {
    TempFolder temp;
    fs::path path = journal_path(temp.path, "88C9B34A710E");
    auto none = load_journal(path);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    const WriteJournal journal = two_appends();
    ASSERT_TRUE(save_journal(path, journal));
    EXPECT_FALSE(fs::exists(temporary_path(path))) << "the temporary file is renamed over the journal";
    auto loaded = load_journal(path);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, journal);

    // A save that stops before its rename never touches the journal already there.
    ASSERT_FALSE(save_journal(path, one_switch_back(), FileStep::Close));
    EXPECT_EQ(load_journal(path).value_or(std::nullopt), journal);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{ \"format\": 1";
    auto damaged = load_journal(path);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(),
              "The write journal " + path_text(path) + " cannot be used: it is not valid JSON. It is left as it is.");
    EXPECT_TRUE(fs::exists(path));

    ASSERT_TRUE(remove_journal(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(remove_journal(path)) << "nothing to remove is no failure";
}
