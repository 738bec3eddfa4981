#include "cli/text_modes.hpp"
#include "backup/backup_store.hpp"
#include "backup/write_journal.hpp"
#include "planning/plan_document.hpp"

#include "backup_fixtures.hpp"
#include "system_texts.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kelmora;
using namespace backup_fixtures;

namespace {

struct Run {
    int exit_code;
    std::string out;
    std::string err;
};

Run verify(const std::filesystem::path& path) {
    std::ostringstream out, err;
    int code = run_verify_backup_mode(path.string(), out, err);
    return {code, out.str(), err.str()};
}

}  // namespace

TEST(VerifyBackupMode, ReportsAnIntactFile) {
    TempFolder temp;
    auto path = backup_path(temp.path, "88C9B34A710E");
    ASSERT_TRUE(save_backup(path, valid_backup(synthetic_image(), image_with_mac_0f())));
    auto run = verify(path);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "Backup file OK: " + path.string() + "\nFactory MAC: 88:C9:B3:4A:71:0E\nHistory events: 2\n");
    EXPECT_EQ(run.err, "");
}

TEST(VerifyBackupMode, ReportsTheCheckThatFailed) {
    TempFolder temp;
    auto path = backup_path(temp.path, "88C9B34A710E");
    BackupFile file = valid_backup(synthetic_image(), image_with_mac_0f());
    struct Case { std::string text; std::string want; };
    std::string hand_edited = encode_backup(file);
    hand_edited.replace(hand_edited.rfind("88C9B34A710F"), 12, "88C9B34A7110");
    std::string bad_stamp = encode_backup(file);
    bad_stamp.replace(bad_stamp.rfind(kLaterStamp), 20, "2026-11-10 09:47:45Z");
    const Case cases[] = {
        {hand_edited, "Backup file is corrupt: the history does not match the latest image.\n"},
        {bad_stamp, "Backup file is corrupt: a history entry is malformed.\n"},
        {"{\"format\": 1}", "Backup file is corrupt: missing field `adapter` at line 1 column 13\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        auto run = verify(path);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.want);
    }
    auto missing = verify(temp.path / "missing.json");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "Cannot read the backup file " + (temp.path / "missing.json").string() + ": " + missing_file_text() + "\n");
}

TEST(VerifyBackupMode, ExplainsAWriteJournalBesideTheBackup) {
    TempFolder temp;
    auto path = backup_path(temp.path, "88C9B34A710E");
    ASSERT_TRUE(save_backup(path, valid_backup(synthetic_image(), synthetic_image())));
    PlanRequest request;
    request.mac = "88C9B34A710F";
    std::vector<ChangePlan> steps{*plan_append(synthetic_image(), request)};
    std::string hash = plan_hash(steps);
    auto journal = make_journal(JournalAdapter{}, synthetic_image(), steps, hash);
    ASSERT_TRUE(journal) << journal.error();
    auto journal_file = journal_path(temp.path, "88C9B34A710E");
    ASSERT_TRUE(save_journal(journal_file, *journal));

    auto run = verify(path);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "Backup file OK: " + path.string() + "\nFactory MAC: 88:C9:B3:4A:71:0E\nHistory events: 1\n" +
                           "Write journal: " + path_text(journal_file) + "\nThe write it records (1 step(s), plan sha256 " +
                           hash + ") was not seen to its end. The next read of the adapter tells from its storage how far "
                           "it came, records those steps in this backup and removes the journal; until then no change is "
                           "written to the adapter.\nThis backup holds none of its steps yet.\n");

    std::ofstream(journal_file, std::ios::binary | std::ios::trunc) << "{";
    run = verify(path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "The write journal " + path_text(journal_file) +
                           " cannot be used: it is not valid JSON. It is left as it is.\n");
    EXPECT_TRUE(std::filesystem::exists(journal_file));
}
