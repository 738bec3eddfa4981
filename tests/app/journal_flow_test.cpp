// The write journal around a write that the program lives to finish: on the disk before the
// first program command, gone once the write is recorded, kept when it could not be, and a
// damaged one named and left alone.
#include "flow_fixture.hpp"

#include "app/journal.hpp"
#include "backup/files.hpp"
#include "backup/write_journal.hpp"

#include <fstream>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFactoryMac = "88C9B34A710E";

fs::path journal_of(const Flow& flow) { return journal_path(flow.folder, kFactoryMac); }

// Each request before the first program command looks at the disk; the last such look is made
// by that command's own request, just before the adapter applies it.
std::shared_ptr<bool> watch_journal_before_programming(SimulatedDevice& device, const fs::path& journal) {
    auto seen = std::make_shared<bool>(false);
    std::scoped_lock lock(device.lock);
    size_t before = device.model->programmed.size();
    device.model->reply_hook = [=](SimulatedAdapter& model, uint32_t, std::span<const uint8_t>)
        -> std::optional<Result<Bytes>> {
        if (model.programmed.size() == before) *seen = fs::exists(journal);
        return std::nullopt;
    };
    return seen;
}

// The backup's history edited by hand while the write runs: its steps cannot be appended.
void edit_backup_while_programming(SimulatedDevice& device, const fs::path& backup) {
    std::scoped_lock lock(device.lock);
    device.model->reply_hook = [=, done = false](SimulatedAdapter& model, uint32_t, std::span<const uint8_t>) mutable
        -> std::optional<Result<Bytes>> {
        if (done || model.programmed.empty()) return std::nullopt;
        done = true;
        auto bytes = read_file_bytes(backup);
        std::string text(bytes->begin(), bytes->end());
        auto stamp = text.find("\"utc\": \"20", text.find("\"history\""));  // the read's own stamp
        text[stamp + 10] = text[stamp + 10] == '9' ? '8' : '9';
        std::ofstream(backup, std::ios::binary | std::ios::trunc) << text;
        return std::nullopt;
    };
}

}  // namespace

TEST(JournalFlow, IsOnTheDiskBeforeTheFirstProgramCommandAndGoneOnceTheWriteIsRecorded) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    auto seen = watch_journal_before_programming(*device, journal_of(flow));
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    EXPECT_TRUE(*seen) << "the first program command came before the journal was saved";
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    EXPECT_FALSE(fs::exists(temporary_path(journal_of(flow))));
    expect_written_and_confirmed(flow, *device, written, "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
}

TEST(JournalFlow, AJournalThatCannotBeSavedRefusesTheWriteBeforeAnythingIsWritten) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    fs::create_directories(temporary_path(journal_of(flow)));  // a folder where the save's file goes
    flow.state.mac_boxes[5] = "0F";
    write_reviewed_change(flow);

    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with("The write journal could not be saved (")) << *flow.state.error;
    EXPECT_TRUE(flow.state.error->ends_with("), so nothing was written.")) << *flow.state.error;
    EXPECT_EQ(simulated_image(*device), aligned_image());
    EXPECT_TRUE(device->model->programmed.empty());
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    EXPECT_FALSE(flow.state.replug);
}

TEST(JournalFlow, StepsTheBackupCouldNotTakeAreRecordedByTheNextRead) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    const fs::path backup = flow.state.loaded->backup->path;
    edit_backup_while_programming(*device, backup);
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    EXPECT_TRUE(flow.logged(fmt::format("The write journal {} is kept, so the next read of the adapter records what "
                                        "this write did.", path_text(journal_of(flow)))));
    ASSERT_TRUE(fs::exists(journal_of(flow)));

    device->model->reply_hook = nullptr;
    flow.start_program();
    flow.start_and_read();
    EXPECT_EQ(flow.state.notice, fmt::format(fmt::runtime(kJournalStepsRecorded), 1, 1));
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    auto loaded = load_backup(backup);
    ASSERT_TRUE(loaded) << loaded.error();
    const Event& last = loaded->file.history.back();
    EXPECT_EQ(last.kind, "write");
    EXPECT_EQ(last.plan_sha256, written.hash);
    EXPECT_EQ(loaded->latest_image, written.steps.back().after_image);
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(JournalFlow, ADamagedJournalIsNamedKeptAndKeepsWritingDisabled) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    const std::string damaged = "{ \"format\": 1, \"steps\": [";
    std::ofstream(journal_of(flow), std::ios::binary) << damaged;
    const std::string message = "The write journal " + path_text(journal_of(flow)) +
                                " cannot be used: it is not valid JSON. It is left as it is.";

    for (int read = 1; read <= 2; ++read) {
        flow.start_program();
        flow.start_and_read();
        EXPECT_EQ(flow.state.error, message) << "read " << read;
        EXPECT_TRUE(flow.logged(message)) << "read " << read;
        EXPECT_EQ(write_refusal(flow.state), WriteRefusal::JournalKept) << "read " << read;
        auto bytes = read_file_bytes(journal_of(flow));
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), damaged) << "read " << read;
    }
}

TEST(JournalFlow, AJournalLeftBehindARecordedWriteIsRemovedWithoutRecordingAgain) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    ASSERT_TRUE(flow.state.replug);
    // As if the program had ended right after recording the write, before removing its journal.
    auto journal = make_journal(JournalAdapter{}, aligned_image(), written.steps, written.hash);
    ASSERT_TRUE(journal && save_journal(journal_of(flow), *journal));
    size_t events = load_backup(flow.state.loaded->backup->path)->file.history.size();

    flow.start_program();
    flow.start_and_read();
    EXPECT_TRUE(flow.logged(fmt::format(fmt::runtime(kJournalAlreadyRecorded), path_text(journal_of(flow)))));
    EXPECT_FALSE(flow.state.notice);
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    EXPECT_EQ(load_backup(flow.state.loaded->backup->path)->file.history.size(), events);
    EXPECT_TRUE(writing_allowed(flow.state));
}
