/*
 * Exercises a backup file's life on disk: a first read creates it, later reads and written steps
 * extend its history, and load_backup brings it back with its images. A loaded backup keeps its
 * path and content, and an append compares them with the file on disk before writing, so an edit
 * made in between is refused. Saves go through a temporary file next to the backup and end in a
 * rename. Tests of refused appends compare the file's text before and after, while tests of failed
 * saves load the file again.
 */
#include "backup/backup_store.hpp"
#include "image/sha256.hpp"

#include "backup_fixtures.hpp"
#include "links.hpp"
#include "system_texts.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace kelmora;
using namespace backup_fixtures;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Changes one digit of the first history entry's stamp, as a hand edit would.
void edit_first_history_stamp(const fs::path& path) {
    std::string text = file_text(path);
    // The search starts at the history key so that a stamp stored before it, such as an image's
    // own, is not hit. The 8 is the length of the key, colon, space and opening quote, which puts
    // stamp on the first digit of the year.
    size_t stamp = text.find("\"utc\": \"", text.find("\"history\"")) + 8;
    // Swapping one digit keeps the JSON well formed and the file the same length, so a syntax
    // check alone would not notice the edit.
    text[stamp] = text[stamp] == '1' ? '2' : '1';
    write_text(path, text);
}

std::vector<std::string> kinds(const LoadedBackup& backup) {
    std::vector<std::string> out;
    for (const auto& event : backup.file.history) out.push_back(event.kind);
    return out;
}

// The MAC record of image_with_mac_0f switched off, then a record for MAC ...10 appended.
EfuseDump image_after_kill() { return with_bytes(image_with_mac_0f(), 0x23, {0, 0, 0, 0, 0, 0, 0, 0, 0}); }
// The killed record covers nine bytes, 0x23 to 0x2B, so the next one starts at 0x2C. It is nine
// bytes long too: three leading bytes, then the six of the MAC.
EfuseDump image_after_write() {
    return with_bytes(image_after_kill(), 0x2C, {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x10});
}

std::vector<StepRecord> kill_then_write_steps() {
    StepRecord kill;
    // The kill list sets this step apart: it yields an event of kind kill, while the second step
    // leaves the list empty and yields write. A readback is the whole image after its step, so the
    // second one contains the first one's zeros.
    kill.plan.requests.kill = {0x23};
    kill.plan.records = {{0x23, Bytes(9, 0x00), "switch off"}};
    kill.readback = image_after_kill();
    StepRecord write;
    write.plan.records = {{0x2C, {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x10}, "PLA C000 MAC bytes 0-5"}};
    write.readback = image_after_write();
    return {kill, write};
}

}  // namespace

// The program runs elevated: a link planted where a save puts its temporary file must never
// make it write backup text into the link's target, nor create that target.
TEST(BackupStore, ALinkAtTheTemporaryPathIsNeverWrittenThrough) {
    TempFolder temp;
    fs::path folder = temp.path / "backups";
    fs::create_directories(folder);
    fs::path temporary = backup_path(folder, "88C9B34A710E").replace_extension("tmp");
    fs::path victim = temp.path / "victim.txt";
    fs::path nowhere = temp.path / "nowhere.txt";
    write_text(victim, "precious");
    if (auto no_links = make_link(temporary, victim, false)) GTEST_SKIP() << *no_links;

    // The save has to succeed in spite of the link, not fail on it, and must leave the link's
    // target alone.
    auto created = record_read(folder, synthetic_image(), "3000", 0x2020);
    ASSERT_TRUE(created.backup) << created.backup.error();
    EXPECT_EQ(file_text(victim), "precious");

    // The earlier save has freed the path, so a link can be made there again. This time the target
    // does not exist: opening the path for writing could create it, and a plain existence check
    // would report nothing there.
    auto no_link = make_link(temporary, nowhere, false);
    ASSERT_FALSE(no_link) << *no_link;
    // A changed image is needed here, since a read of the same image writes nothing and would not
    // touch the link.
    auto extended = record_read(folder, image_with_mac_0f(), "3000", 0x2020);
    ASSERT_TRUE(extended.backup) << extended.backup.error();
    EXPECT_EQ(kinds(*extended.backup), (std::vector<std::string>{"read", "read"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    // fs::exists follows links and is false for a dangling one, so is_link is asked as well.
    EXPECT_FALSE(is_link(temporary) || fs::exists(temporary));
    EXPECT_FALSE(is_link(backup_path(folder, "88C9B34A710E")));
}

#ifdef _WIN32
// A backup file held open by another program cannot be replaced; the failure reads as the
// system describes it (access denied or a sharing violation), not as the C runtime's texts.
TEST(BackupStore, AFileHeldOpenElsewhereIsDescribedByTheSystem) {
    TempFolder temp;
    fs::path path = backup_path(temp.path, "88C9B34A710E");
    const BackupFile old_file = valid_backup(synthetic_image(), synthetic_image());
    ASSERT_TRUE(save_backup(path, old_file));
    // Share mode 0 denies other programs and this one any further open of the file until the
    // handle is closed, which is what makes the replacement fail.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto saved = save_backup(path, valid_backup(synthetic_image(), image_with_mac_0f()));
    // Closed before the checks, because a failed ASSERT returns at once and load_backup below has
    // to open the file.
    CloseHandle(held);
    ASSERT_FALSE(saved);
    const std::string prefix = path_text(path) + ": ";
    EXPECT_TRUE(saved.error() == prefix + system_description(ERROR_ACCESS_DENIED) ||
                saved.error() == prefix + system_description(ERROR_SHARING_VIOLATION))
        << saved.error();
    EXPECT_EQ(load_backup(path)->file, old_file);
}
#endif

TEST(BackupStore, FolderAndFileNames) {
    // Without a path, or with a bare name that has no parent folder, the result is relative to the
    // working directory; otherwise backups sits in the path's parent folder.
    EXPECT_EQ(backup_dir(std::nullopt), fs::path("backups"));
    EXPECT_EQ(backup_dir(fs::path("kelmora")), fs::path("backups"));
    EXPECT_EQ(backup_dir(fs::path("/opt/kelmora/kelmora")), fs::path("/opt/kelmora/backups"));
    EXPECT_EQ(backup_path("/b", "88C9B34A710E"), fs::path("/b/88C9B34A710E.rtl8159.json"));
}

TEST(BackupStore, FirstReadCreatesTheFileAndLaterReadsExtendIt) {
    TempFolder temp;
    fs::path folder = temp.path / "new" / "backups";
    fs::path path = backup_path(folder, "88C9B34A710E");

    auto created = record_read(folder, synthetic_image(), "3000", 0x2020);
    ASSERT_TRUE(created.backup) << created.backup.error();
    EXPECT_EQ(created.log, (std::vector<std::string>{"Backup saved.", "Backup file: " + path.string()}));
    EXPECT_EQ(kinds(*created.backup), std::vector<std::string>{"read"});
    EXPECT_EQ(created.backup->file.first_image.note, "first full read by this app");
    EXPECT_EQ(created.backup->file.adapter.bcd_device, "3000");
    // What the call hands back must equal what a fresh load finds, since a later append compares
    // the two.
    EXPECT_EQ(created.backup->file, load_backup(path)->file);

    std::string text = file_text(path);
    // Comparing text would not reveal a rewrite with identical content, so the modification time
    // is checked too. An unchanged image also leaves the saved message out of the log.
    auto written_at = fs::last_write_time(path);
    auto same = record_read(folder, synthetic_image(), "3000", 0x2020);
    ASSERT_TRUE(same.backup) << same.backup.error();
    EXPECT_EQ(same.log, std::vector<std::string>{"Backup file: " + path.string()});
    EXPECT_EQ(file_text(path), text);
    EXPECT_EQ(fs::last_write_time(path), written_at);

    auto changed = record_read(folder, image_with_mac_0f(), "3000", 0x2020);
    ASSERT_TRUE(changed.backup) << changed.backup.error();
    EXPECT_EQ(kinds(*changed.backup), (std::vector<std::string>{"read", "read"}));
    EXPECT_EQ(changed.backup->latest_image, image_with_mac_0f());
    EXPECT_EQ(changed.backup->file.history.back().mac_after, "88C9B34A710F");
    EXPECT_EQ(changed.backup->file.last_image.note, std::nullopt);
    EXPECT_EQ(fs::directory_iterator(folder)->path(), path) << "no temporary file left behind";
}

TEST(BackupStore, ReadRefusesAnImageOfAnotherAdapter) {
    TempFolder temp;
    fs::path path = backup_path(temp.path, "88C9B34A710E");
    // The file is named for the factory MAC ending in 0E, although the MAC in force in this image
    // ends in 0F. That is why the synthetic image below finds the same file.
    ASSERT_TRUE(record_read(temp.path, image_with_mac_0f(), "3000", 0x2020).backup);
    std::string text = file_text(path);

    // Same factory MAC, but it has bits set that the stored first image has cleared.
    auto other = record_read(temp.path, synthetic_image(), "3000", 0x2020);
    EXPECT_EQ(other.backup.error(), "The backup file with this factory MAC belongs to a different adapter.");
    EXPECT_EQ(other.log, std::vector<std::string>{
                             "Backup problem: The backup file with this factory MAC belongs to a different adapter."});
    EXPECT_EQ(file_text(path), text);

    auto no_mac = record_read(temp.path, with_bytes(synthetic_image(), 0, {0x20, 0xE8, 0x5B, 0x02, 0xFF}), "", 0x2020);
    EXPECT_EQ(no_mac.log, std::vector<std::string>{"Backup problem: No factory MAC record in the image"});
}

TEST(BackupStore, AppendRefusesAHandEditSinceLoading) {
    TempFolder temp;
    auto loaded = record_read(temp.path, synthetic_image(), "3000", 0x2020).backup;
    ASSERT_TRUE(loaded) << loaded.error();
    // Two things must hold for true: the file on disk still equals what was loaded, and the given
    // image equals the backup's latest image.
    EXPECT_TRUE(backup_unchanged(*loaded, synthetic_image()));
    EXPECT_FALSE(backup_unchanged(*loaded, image_with_mac_0f())) << "the adapter holds another image";

    edit_first_history_stamp(loaded->path);
    std::string edited = file_text(loaded->path);
    EXPECT_FALSE(backup_unchanged(*loaded, synthetic_image()));
    // The image and event would be a valid addition, so the refusal comes from the edit alone.
    auto appended = append_event(*loaded, read_event(image_with_mac_0f(), kLaterStamp), image_with_mac_0f());
    EXPECT_EQ(appended.error(), "Backup file changed on disk since it was loaded; nothing appended.");
    EXPECT_EQ(file_text(loaded->path), edited);
}

TEST(BackupStore, AppendRefusesAnImageThatDoesNotBelong) {
    TempFolder temp;
    auto loaded = record_read(temp.path, image_with_mac_0f(), "3000", 0x2020).backup;
    ASSERT_TRUE(loaded) << loaded.error();
    std::string text = file_text(loaded->path);
    // Both refusals share this text. In the first, either image would fit the backup by itself,
    // but the event was built from one and the call passes the other.
    const std::string refused = "New image does not belong to this backup; nothing appended.";
    // The event describes another image than the one given.
    EXPECT_EQ(append_event(*loaded, read_event(image_after_kill(), kLaterStamp), image_after_write()).error(), refused);
    // An image with bits set again that the latest image has cleared.
    EXPECT_EQ(append_event(*loaded, read_event(synthetic_image(), kLaterStamp), synthetic_image()).error(), refused);
    EXPECT_EQ(file_text(loaded->path), text);
}

TEST(BackupStore, CreateNeverReplacesAnything) {
    TempFolder temp;
    auto file = valid_backup(synthetic_image(), synthetic_image());
    // Captures file by reference, so the change of kind further down reaches the last call.
    auto create = [&](const fs::path& folder) {
        return create_backup(folder, file.adapter, file.first_image, file.last_image, file.history);
    };
    fs::path path = backup_path(temp.path, "88C9B34A710E");
    ASSERT_TRUE(create(temp.path));
    EXPECT_EQ(create(temp.path).error(), path.string() + " already exists; nothing overwritten.");

    fs::path other = temp.path / "other";
    fs::create_directories(backup_path(other, "88C9B34A710E"));
    EXPECT_EQ(create(other).error(), backup_path(other, "88C9B34A710E").string() + " already exists; nothing overwritten.");

    write_text(temp.path / "plain", "a file where a folder should be");
    // The parent is a plain file, so the folder cannot be created. The start of the message is
    // compared because the rest depends on the system.
    auto blocked = create(temp.path / "plain" / "backups");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with((temp.path / "plain" / "backups").string() + ": ")) << blocked.error();

    // Kinds are case-sensitive, and an entry that fails the checks must not leave a backup file
    // behind.
    file.history[0].kind = "Read";
    EXPECT_EQ(create(temp.path / "invalid").error(), "Backup file is corrupt: a history entry is malformed.");
    EXPECT_FALSE(fs::exists(backup_path(temp.path / "invalid", "88C9B34A710E")));
}

// A crash between any two file operations leaves the old or the new complete file.
TEST(BackupStore, SaveStoppedAfterEachStepLeavesOldOrNewFile) {
    TempFolder temp;
    fs::path path = backup_path(temp.path, "88C9B34A710E");
    const BackupFile old_file = valid_backup(synthetic_image(), synthetic_image());
    const BackupFile new_file = valid_backup(synthetic_image(), image_with_mac_0f());
    // The save carries out the named step and then stops, as if the program had ended there. Up to
    // Close the old file is still in place under its name; the rename is the moment the new one
    // takes over.
    struct Case { FileStep stop; bool new_file_expected; };
    const Case cases[] = {
        {FileStep::Create, false}, {FileStep::Write, false}, {FileStep::Sync, false},
        {FileStep::Close, false},  {FileStep::Rename, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(save_backup(path, old_file));
        // The save reports failure even after the rename, when the new file is already in place,
        // so a failed save does not prove that the old content remains.
        EXPECT_FALSE(save_backup(path, new_file, c.stop)) << static_cast<int>(c.stop);
        auto loaded = load_backup(path);
        ASSERT_TRUE(loaded) << static_cast<int>(c.stop) << ": " << loaded.error();
        EXPECT_EQ(loaded->file, c.new_file_expected ? new_file : old_file) << static_cast<int>(c.stop);
    }
}

TEST(BackupStore, FailedSaveLeavesThePreviousFile) {
    TempFolder temp;
    fs::path path = backup_path(temp.path, "88C9B34A710E");
    fs::path temporary = temp.path / "88C9B34A710E.rtl8159.tmp";
    const BackupFile old_file = valid_backup(synthetic_image(), synthetic_image());
    ASSERT_TRUE(save_backup(path, old_file));

    // A folder in the way of the temporary file.
    fs::create_directory(temporary);
    auto blocked = save_backup(path, valid_backup(synthetic_image(), image_with_mac_0f()));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with(temporary.string() + ": ")) << blocked.error();
    EXPECT_EQ(load_backup(path)->file, old_file);
    // The folder must go, or the saves below could fail because of it instead of for their own
    // reasons.
    fs::remove(temporary);

    // Text that cannot reproduce the file is caught before it replaces anything.
    BackupFile unreadable = valid_backup(synthetic_image(), image_with_mac_0f());
    // The byte 0xFF never occurs in UTF-8, so the JSON text cannot carry this note back unchanged.
    unreadable.first_image.note = "not UTF-8: \xFF";
    EXPECT_EQ(save_backup(path, unreadable).error(), "Backup file did not read back identically.");
    EXPECT_EQ(load_backup(path)->file, old_file);

    // A file the checks refuse never replaces the old one either.
    BackupFile invalid = valid_backup(synthetic_image(), image_with_mac_0f());
    invalid.format = 2;
    EXPECT_EQ(save_backup(path, invalid).error(), "Backup file has unknown format 2.");
    EXPECT_EQ(load_backup(path)->file, old_file);
}

TEST(BackupStore, LoadNamesWhatIsWrong) {
    TempFolder temp;
    fs::path path = temp.path / "x.rtl8159.json";
    EXPECT_EQ(load_backup(path).error(), "Cannot read the backup file " + path.string() + ": " + missing_file_text());
    write_text(path, "{\n  \"format\": 1,\n}");
    auto corrupt = load_backup(path);
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(corrupt.error().starts_with("Backup file is corrupt: ")) << corrupt.error();
    EXPECT_TRUE(corrupt.error().ends_with(" at line 3 column 1")) << corrupt.error();
}

TEST(BackupStore, WrittenStepsAppendOneEventEach) {
    TempFolder temp;
    auto loaded = record_read(temp.path, image_with_mac_0f(), "3000", 0x2020).backup;
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string hash(64, 'c');

    auto recorded = record_steps(*loaded, kill_then_write_steps(), hash);
    ASSERT_TRUE(recorded.backup) << recorded.backup.error();
    EXPECT_TRUE(recorded.log.empty());
    const auto& history = recorded.backup->file.history;
    EXPECT_EQ(kinds(*recorded.backup), (std::vector<std::string>{"read", "kill", "write"}));
    EXPECT_EQ(history[1].offsets, std::vector<uint64_t>{0x23});
    // Nine zero bytes become 18 hex digits. With the record at 0x23 switched off, the MAC in force
    // falls back to the one ending in 0E, until the write step brings 7110.
    EXPECT_EQ(history[1].bytes, std::vector<std::string>{"000000000000000000"});
    EXPECT_EQ(history[1].mac_after, "88C9B34A710E");
    EXPECT_EQ(history[1].image_sha256_after, sha256_hex(image_after_kill()));
    EXPECT_EQ(history[2].mac_after, "88C9B34A7110");
    EXPECT_EQ(history[2].image_sha256_after, sha256_hex(image_after_write()));
    EXPECT_EQ(history[1].plan_sha256, hash);
    EXPECT_EQ(history[2].plan_sha256, hash);
    EXPECT_EQ(recorded.backup->latest_image, image_after_write());
    EXPECT_TRUE(backup_unchanged(*recorded.backup, image_after_write()));
}

TEST(BackupStore, FirstFailedStepStopsTheRest) {
    TempFolder temp;
    auto loaded = record_read(temp.path, image_with_mac_0f(), "3000", 0x2020).backup;
    ASSERT_TRUE(loaded) << loaded.error();
    edit_first_history_stamp(loaded->path);
    std::string edited = file_text(loaded->path);

    auto recorded = record_steps(*loaded, kill_then_write_steps(), std::string(64, 'c'));
    const std::string message = "Backup file changed on disk since it was loaded; nothing appended.";
    EXPECT_EQ(recorded.backup.error(), message);
    // A single log line shows that the second step was not tried, as another failed append would
    // have added its own message. The adapter has been changed all the same; it is the history
    // that lags behind.
    EXPECT_EQ(recorded.log,
              std::vector<std::string>{"The change was written, but the backup file could not be updated: " + message});
    EXPECT_EQ(file_text(loaded->path), edited);
}
