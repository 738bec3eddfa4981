// Starting the window: listing adapters, the automatic read, picking one, unplugging.
#include "flow_fixture.hpp"

#include "image/sha256.hpp"

#include <fmt/format.h>

#include <fstream>

using namespace kelmora;

TEST(StartupFlow, OneAdapterIsReadAndBackedUpWithoutAsking) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    on_window_created(flow.state);
    ASSERT_TRUE(flow.state.job);
    EXPECT_EQ(flow.state.job->kind, JobKind::read);
    EXPECT_EQ(step_number(flow.state), 1);
    flow.finish_job();

    ASSERT_TRUE(flow.state.loaded);
    auto path = backup_path(flow.folder, "88C9B34A710E");
    std::vector<std::string> want = {
        "1 adapter(s) plugged in.",
        "Reading Ethernet 4 ...",
        fmt::format("Storage read and checked (SHA-256 {}).", sha256_hex(synthetic_image())),
        "Backup saved.",
        fmt::format("Backup file: {}", path.string()),
    };
    EXPECT_EQ(flow.state.log, want);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(flow.state.loaded->image, synthetic_image());
    EXPECT_EQ(flow.state.loaded->running_mac.canonical(), "88C9B34A710E");
    EXPECT_EQ(flow.state.mac_boxes, (std::array<std::string, 6>{"88", "C9", "B3", "4A", "71", "0E"}));
    EXPECT_EQ(flow.state.serial_choice, kChoiceFollowsMac);
    EXPECT_EQ(step_number(flow.state), 2);
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(StartupFlow, TwoAdaptersWaitForThePick) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    auto second = flow.add(synthetic_image(), "Ethernet 5");
    on_window_created(flow.state);
    flow.poll();
    EXPECT_FALSE(flow.state.job);
    EXPECT_FALSE(flow.state.loaded);
    EXPECT_EQ(flow.state.log, std::vector<std::string>{"2 adapter(s) plugged in."});

    pick_adapter(flow.state, flow.state.adapters[1]);
    EXPECT_EQ(flow.state.log.back(), "Reading Ethernet 5 ...");
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_EQ(flow.state.loaded->entry.guid, second->entry.guid);
}

TEST(StartupFlow, UnpluggingTheIdleAdapterClearsItAtTheNextPoll) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    unplug(*device);

    *flow.now += kPollPeriod - std::chrono::milliseconds(1);
    frame_update(flow.state);
    EXPECT_TRUE(flow.state.loaded) << "polled before 2 seconds had passed";

    flow.poll();
    EXPECT_FALSE(flow.state.loaded);
    EXPECT_EQ(flow.state.log.back(), "The adapter was unplugged.");
    EXPECT_EQ(flow.state.log[flow.state.log.size() - 2], "0 adapter(s) plugged in.");
    EXPECT_EQ(step_number(flow.state), 1);

    plug_in(*flow.machine, *device);
    flow.poll();
    EXPECT_TRUE(flow.state.job) << "the adapter plugged back in is read again";
}

TEST(StartupFlow, AFailedListingKeepsThePreviousList) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.machine->list_error = "GetAdaptersAddresses failed: 8";
    flow.poll();
    EXPECT_EQ(flow.state.log.back(), "Could not list network adapters: GetAdaptersAddresses failed: 8");
    EXPECT_EQ(flow.state.adapters.size(), 1u);
    EXPECT_TRUE(flow.state.loaded);
}

TEST(StartupFlow, AReadWithDifferingPassesSavesNothing) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    device->model->second_read_fault = true;
    on_window_created(flow.state);
    flow.finish_job();

    std::string message = "The adapter's storage read back differently twice (1 bytes differ). Nothing was saved or written.";
    EXPECT_FALSE(flow.state.loaded);
    EXPECT_EQ(flow.state.error, message);
    EXPECT_EQ(flow.state.log.back(), "Stopped: " + message);
    EXPECT_FALSE(std::filesystem::exists(flow.folder)) << "a backup was written for a doubtful read";
}

TEST(StartupFlow, AFailedReadOfTheLoadedAdapterAsksForAnotherRead) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    device->model->command_count = 0;  // the fault counts commands from the start of a read
    device->model->second_read_fault = true;
    read_again(flow.state);
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_EQ(flow.state.loaded->reread_prompt, "The last read failed. Read the adapter again before another change.");
    EXPECT_FALSE(writing_allowed(flow.state));

    device->model->second_read_fault = false;
    read_again(flow.state);
    flow.finish_job();
    EXPECT_FALSE(flow.state.loaded->reread_prompt);
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(StartupFlow, OldBackupFolderIsConvertedBeforeTheFirstListing) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    std::filesystem::create_directories(flow.folder / "old");
    EfuseDump image = synthetic_image();
    std::ofstream(flow.folder / "old" / "efuse-original.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    on_window_created(flow.state);
    flow.finish_job();

    auto path = backup_path(flow.folder, "88C9B34A710E");
    ASSERT_GE(flow.state.log.size(), 2u);
    EXPECT_EQ(flow.state.log[0], fmt::format("Old backup folder converted to {}", path.string()));
    EXPECT_EQ(flow.state.log[1], "1 adapter(s) plugged in.");
    EXPECT_FALSE(flow.logged("Backup saved.")) << "the converted backup is the adapter's backup";
    EXPECT_TRUE(writing_allowed(flow.state));
}

TEST(StartupFlow, TheIdleWaitEndsWhenTheNextPollIsDue) {
    using std::chrono::milliseconds;
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    MonotonicTime polled = flow.state.last_poll;

    // Input between two polls draws frames; each waits only for what is left of the period.
    *flow.now = polled + milliseconds(1500);
    EXPECT_EQ(frame_update(flow.state), milliseconds(500));
    *flow.now = polled + std::chrono::microseconds(1'999'600);
    EXPECT_EQ(frame_update(flow.state), milliseconds(1)) << "rounded up, so the wait never ends early";
    EXPECT_EQ(flow.state.last_poll, polled);

    *flow.now = polled + kPollPeriod;
    EXPECT_EQ(frame_update(flow.state), kPollPeriod) << "polled now, the next one a whole period away";
    EXPECT_EQ(flow.state.last_poll, *flow.now);
}
