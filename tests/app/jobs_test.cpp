// The job bodies run synchronously here: their refusals and the kinds they report.
#include "flow_fixture.hpp"

#include <chrono>
#include <future>
#include <thread>

using namespace kelmora;

namespace {

struct Loaded {
    WriteInput input;
    std::shared_ptr<SimulatedDevice> device;
};

// A read adapter with a one-step MAC change ready to write, as "Write now" would hand it over.
Loaded ready_to_write(Flow& flow) {
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    auto proposal = plan_editor_change(flow.state);
    EXPECT_TRUE(proposal);
    const LoadedAdapter& loaded = *flow.state.loaded;
    return {WriteInput{loaded.entry.guid, proposal ? proposal->steps : std::vector<ChangePlan>{}, loaded.image,
                       loaded.running_mac, *loaded.backup, loaded.entry, loaded.system_identity},
            device};
}

DeviceError failure_of(const JobMessage& message) {
    const auto* failed = std::get_if<Failed>(&message);
    EXPECT_TRUE(failed) << "the job did not fail";
    return failed ? failed->error : DeviceError{};
}

}  // namespace

TEST(Jobs, ReadOfAnUnpluggedAdapterFailsWithTheOpenErrorAndItsKind) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    AdapterEntry entry = device->entry;
    unplug(*device);
    JobProgress progress{0};
    DeviceError error = failure_of(run_read_job(flow.state.platform, entry, progress));
    EXPECT_TRUE(error.message.starts_with("Cannot open the control device: ")) << error.message;
    EXPECT_EQ(error.kind, DeviceErrorKind::CallFailed);
}

TEST(Jobs, ReadCountsBothPasses) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    JobProgress progress{0};
    JobMessage message = run_read_job(flow.state.platform, device->entry, progress);
    ASSERT_TRUE(std::holds_alternative<ReadDone>(message));
    EXPECT_EQ(progress.load(), 2048u);
    const auto& done = std::get<ReadDone>(message);
    EXPECT_EQ(done.image, synthetic_image());
    EXPECT_EQ(done.snapshot.tcr_version, 0x2020);
    EXPECT_EQ(done.entry, device->entry);
}

TEST(Jobs, WriteRefusesBeforeProgrammingAnything) {
    struct Case {
        const char* what;
        std::function<void(Flow&, Loaded&)> spoil;
        std::string_view want;
    };
    const Case cases[] = {
        {"adapter changed since the read",
         [](Flow&, Loaded& l) { l.device->model->image[0x600] = 0x00; }, kAdapterChanged},
        {"backup edited on disk",
         [](Flow& f, Loaded&) {
             auto path = f.state.loaded->backup->path;
             auto loaded = load_backup(path);
             ASSERT_TRUE(loaded);
             loaded->file.history.back().utc = "2001-01-01T00:00:00Z";
             ASSERT_TRUE(save_backup(path, loaded->file));
         },
         kBackupChanged},
        {"no steps", [](Flow&, Loaded& l) { l.input.steps.clear(); }, kNothingWritten},
    };
    for (const auto& c : cases) {
        Flow flow;
        Loaded loaded = ready_to_write(flow);
        c.spoil(flow, loaded);
        EfuseDump before = simulated_image(*loaded.device);
        JobProgress progress{0};
        DeviceError error = failure_of(run_write_job(flow.state.platform, loaded.input, progress));
        EXPECT_EQ(error.message, c.want) << c.what;
        EXPECT_TRUE(loaded.device->model->programmed.empty()) << c.what;
        EXPECT_EQ(simulated_image(*loaded.device), before) << c.what;
    }
}

TEST(Jobs, ExactlyOneMessageThenARedrawRequest) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    auto redrawn = std::make_shared<std::promise<void>>();
    std::future<void> redraw = redrawn->get_future();
    JobSlot slot = spawn_read_job(flow.state.platform, device->entry, JobKind::confirm, [redrawn] { redrawn->set_value(); });
    EXPECT_EQ(slot.kind, JobKind::confirm);
    redraw.wait();
    EXPECT_TRUE(try_receive(*slot.channel)) << "the redraw came before the message";
    EXPECT_FALSE(try_receive(*slot.channel)) << "a second message";
}

TEST(Jobs, AMessageNobodyWaitsForIsDropped) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    auto redrawn = std::make_shared<std::promise<void>>();
    std::future<void> redraw = redrawn->get_future();
    // The window closes while the job runs: nothing of the interface's side is left.
    std::weak_ptr<JobChannel> channel =
        spawn_read_job(flow.state.platform, device->entry, JobKind::read, [redrawn] { redrawn->set_value(); }).channel;
    redraw.wait();  // the job sent its message into a channel only it held, and asked for a frame
    // The job's thread ends right after asking; the channel goes with it, and the message inside.
    constexpr auto kPatience = std::chrono::seconds(10);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!channel.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(channel.expired()) << "the message outlived its job";
}
