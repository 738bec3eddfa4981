// A write killed with SIGKILL between two program commands, and the program started again on
// the same adapter and backups folder: its journal tells the next read how far the write came.
// Linux only: it forks.
#include "app/flow_fixture.hpp"

#include "app/journal.hpp"
#include "planning/plan_cost.hpp"
#include "backup/interrupted_switch_file.hpp"
#include "backup/write_journal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFactoryMac = "88C9B34A710E";
constexpr int kStallTimeoutMs = 30000;

fs::path journal_of(const Flow& flow) { return journal_path(flow.folder, kFactoryMac); }

// The shared page the killed writer leaves its adapter's image in, as the adapter would keep it.
struct SharedImage {
    void* page = mmap(nullptr, kEfuseSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ~SharedImage() { munmap(page, kEfuseSize); }
    EfuseDump image() const {
        const auto* bytes = static_cast<const uint8_t*>(page);
        return EfuseDump(bytes, bytes + kEfuseSize);
    }
};

// The child: from the first request after `commands` program commands of this write (and after
// the journal is on the disk) the adapter answers nothing more; it hands its image over and waits.
[[noreturn]] void write_and_stall(Flow& flow, SimulatedDevice& device, size_t commands, void* shared, int ready) {
    const fs::path journal = journal_of(flow);
    const size_t before = device.model->programmed.size();
    device.model->reply_hook = [=](SimulatedAdapter& model, uint32_t, std::span<const uint8_t>)
        -> std::optional<Result<Bytes>> {
        if (model.programmed.size() - before < commands || !fs::exists(journal)) return std::nullopt;
        std::memcpy(shared, model.image.data(), kEfuseSize);
        char byte = 1;
        if (write(ready, &byte, 1) != 1) _exit(2);
        for (;;) pause();
    };
    write_now(flow.state);
    for (;;) pause();
}

// "Write now" of the review the flow has open, in a child process killed with SIGKILL once it
// stalls after `commands` program commands; the adapter then holds what the child left in it.
void kill_write_after(Flow& flow, SimulatedDevice& device, size_t commands) {
    ASSERT_TRUE(flow.state.review);
    flow.state.confirm_ticked = true;
    SharedImage shared;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        write_and_stall(flow, device, commands, shared.page, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    pollfd ready{pipe_ends[0], POLLIN, 0};
    bool stalled = poll(&ready, 1, kStallTimeoutMs) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    ASSERT_TRUE(stalled) << "the writer never reached the stall";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    {
        std::scoped_lock lock(device.lock);
        device.model->image = shared.image();
    }
    ASSERT_TRUE(fs::exists(journal_of(flow))) << "the killed write left no journal";
}

// The program started again after the kill: a fresh state that reads the adapter at once.
void start_again(Flow& flow) {
    flow.start_program();
    flow.start_and_read();
}

LoadedBackup backup_of(const Flow& flow) {
    auto loaded = load_backup(backup_path(flow.folder, kFactoryMac));
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded.value_or(LoadedBackup{});
}

std::vector<ChangePlan> review_steps(Flow& flow) {
    open_review(flow.state);
    EXPECT_TRUE(flow.state.review);
    return flow.state.review ? flow.state.review->steps : std::vector<ChangePlan>{};
}

std::string cut_notice(size_t step, size_t steps, const ChangePlan& plan, size_t programmed, std::string_view tail) {
    std::vector<uint16_t> done(plan.execution_order.begin(), plan.execution_order.begin() + programmed);
    return fmt::format(fmt::runtime(kJournalCutInside), step, steps, index_list(plan.execution_order),
                       programmed ? index_list(done) : "none") +
           std::string(tail);
}

}  // namespace

TEST(JournalKill, KilledBeforeTheFirstProgramCommandNothingIsWrittenAndTheJournalGoes) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    review_steps(flow);
    kill_write_after(flow, *device, 0);

    start_again(flow);
    EXPECT_EQ(simulated_image(*device), synthetic_image());
    EXPECT_TRUE(flow.logged(fmt::format(fmt::runtime(kJournalNothingWritten), path_text(journal_of(flow)))));
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    EXPECT_EQ(backup_of(flow).file.history.size(), 1u) << "only the first read";
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(JournalKill, ATwinWithTheSameStorageReadFirstLeavesTheJournalForTheAdapterThatWasWritten) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    review_steps(flow);
    kill_write_after(flow, *device, 0);

    // The twin shows the start image too, so its storage alone cannot tell that nothing was written.
    unplug(*device);
    auto twin = flow.add(synthetic_image(), "Ethernet 5");
    start_again(flow);
    ASSERT_EQ(flow.state.loaded->entry.guid, twin->entry.guid);
    EXPECT_TRUE(fs::exists(journal_of(flow)));
    EXPECT_EQ(flow.state.error, fmt::format(fmt::runtime(kJournalOfAnotherAdapter), path_text(journal_of(flow)),
                                            device->entry.guid));
    EXPECT_EQ(write_refusal(flow.state), WriteRefusal::JournalKept);

    unplug(*twin);
    plug_in(*flow.machine, *device);
    start_again(flow);
    ASSERT_EQ(flow.state.loaded->entry.guid, device->entry.guid);
    EXPECT_TRUE(flow.logged(fmt::format(fmt::runtime(kJournalNothingWritten), path_text(journal_of(flow)))));
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(JournalKill, KilledAfterAWholeStepTheNextReadRecordsItWithItsPlanHash) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    std::vector<ChangePlan> steps = review_steps(flow);
    ASSERT_EQ(steps.size(), 2u);
    ASSERT_TRUE(is_switch_back(steps[0]));
    size_t history_before = backup_of(flow).file.history.size();
    kill_write_after(flow, *device, steps[0].dwords.size());

    start_again(flow);
    ASSERT_EQ(simulated_image(*device), steps[0].after_image);
    EXPECT_EQ(flow.state.notice, fmt::format(fmt::runtime(kJournalStepsRecorded), 1, 2));
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    LoadedBackup backup = backup_of(flow);
    ASSERT_EQ(backup.file.history.size(), history_before + 1) << "the switch-back, and no read of the same image";
    EXPECT_EQ(backup.file.history.back().kind, "kill");
    EXPECT_EQ(backup.file.history.back().plan_sha256, plan_hash(steps));
    EXPECT_EQ(backup.latest_image, steps[0].after_image);
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(JournalKill, KilledInsideAnAppendTheNoticeSaysSoAndTheJournalStaysWhileTheImageIsNotBackedUp) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    std::vector<ChangePlan> steps = review_steps(flow);
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_GE(steps[0].execution_order.size(), 2u);
    kill_write_after(flow, *device, 1);

    const std::string notice = cut_notice(1, 1, steps[0], 1, kJournalCutAppend);
    for (int read = 1; read <= 2; ++read) {  // the notice stays until it is acknowledged
        start_again(flow);
        ASSERT_TRUE(flow.state.loaded);
        ASSERT_TRUE(flow.state.loaded->cut_write) << "read " << read;
        EXPECT_EQ(flow.state.loaded->cut_write->notice, notice);
        EXPECT_EQ(flow.state.loaded->identity.mac, "88C9B34A710E") << "the cut records are not seen";
        EXPECT_EQ(write_refusal(flow.state), WriteRefusal::CutWrite);
        EXPECT_TRUE(fs::exists(journal_of(flow)));
    }
    // Any read of this image says the same: the bytes behind the stream's end are not blank,
    // so the image is no backup's latest and nothing may be planned on it.
    EXPECT_TRUE(flow.logged("Backup problem: Nonblank bytes after the stream end"));
    EXPECT_EQ(backup_of(flow).file.history.size(), 1u);

    acknowledge_cut_write(flow.state);
    EXPECT_FALSE(flow.state.loaded->cut_write);
    EXPECT_EQ(write_refusal(flow.state), WriteRefusal::NoValidBackup);
    EXPECT_TRUE(fs::exists(journal_of(flow))) << "the one record of the cut";
    EXPECT_TRUE(flow.logged(fmt::format("The write journal {} is kept: the image the write was cut at could not be "
                                        "recorded in the backup, and the journal is the one record of it.",
                                        path_text(journal_of(flow)))));
}

TEST(JournalKill, KilledInsideTheSecondStepTheNoticeSaysTheFirstIsRecorded) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    std::vector<ChangePlan> steps = review_steps(flow);
    ASSERT_EQ(steps.size(), 2u);
    ASSERT_TRUE(is_switch_back(steps[0]));
    ASSERT_FALSE(is_switch_back(steps[1]));
    ASSERT_GE(steps[1].execution_order.size(), 2u);
    size_t history_before = backup_of(flow).file.history.size();
    kill_write_after(flow, *device, steps[0].dwords.size() + 1);

    start_again(flow);
    ASSERT_TRUE(flow.state.loaded);
    ASSERT_TRUE(flow.state.loaded->cut_write);
    EXPECT_EQ(flow.state.loaded->cut_write->notice,
              cut_notice(2, 2, steps[1], 1,
                         fmt::format(fmt::runtime(kJournalEarlierStepsRecorded), 1) + std::string(kJournalCutAppend)));
    LoadedBackup backup = backup_of(flow);
    ASSERT_EQ(backup.file.history.size(), history_before + 1) << "the switch-back of step 1";
    EXPECT_EQ(backup.file.history.back().kind, "kill");
    EXPECT_EQ(backup.file.history.back().plan_sha256, plan_hash(steps));
    EXPECT_EQ(write_refusal(flow.state), WriteRefusal::CutWrite);
}

TEST(JournalKill, KilledInsideASwitchBackTheRestIsOfferedOnceTheNoticeIsSeen) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    change_mac_to_0f(flow, *device);
    flow.state.mac_boxes[5] = "10";
    Written second = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, *device, second, "Applied: MAC 88:C9:B3:4A:71:10, serial 000388C9B34A7110");
    flow.state.mac_boxes[5] = "0E";
    std::vector<ChangePlan> steps = review_steps(flow);
    ASSERT_EQ(steps.size(), 1u);
    const ChangePlan kill = steps[0];
    ASSERT_TRUE(is_switch_back(kill));
    ASSERT_GE(kill.execution_order.size(), 2u);
    kill_write_after(flow, *device, 1);

    start_again(flow);
    ASSERT_TRUE(flow.state.loaded && flow.state.loaded->cut_write);
    EXPECT_EQ(flow.state.loaded->cut_write->notice, cut_notice(1, 1, kill, 1, kJournalCutSwitchBack));
    ASSERT_TRUE(flow.state.interrupted);
    EXPECT_EQ(flow.state.interrupted->plan, kill);
    EXPECT_TRUE(fs::exists(interrupted_switch_path(flow.folder, kFactoryMac)));
    EXPECT_EQ(flow.state.notice, "Review the rest of the interrupted switch below.");
    ASSERT_TRUE(flow.state.review);
    EXPECT_EQ(write_refusal(flow.state), WriteRefusal::CutWrite);

    acknowledge_cut_write(flow.state);
    EXPECT_FALSE(fs::exists(journal_of(flow)));
    ASSERT_TRUE(writing_allowed(flow.state));
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    flow.finish_job();
    EXPECT_EQ(simulated_image(*device), kill.after_image);
    EXPECT_FALSE(flow.state.interrupted);
    EXPECT_FALSE(fs::exists(journal_of(flow)));
}
