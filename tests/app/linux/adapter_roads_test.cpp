// What the system around an adapter can do to a job on Linux, through the Linux platform on a
// fixture sysfs tree with USB-level chips: another program on the same node, the network
// driver, a twin plugged in at the read adapter's port, a read that failed.
#include "linux_machine.hpp"

#include "app/job_results.hpp"
#include "app/window_setup.hpp"
#include "backup/write_journal.hpp"

#include <fstream>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

// Polls until the automatic read has started and finished.
void read_automatically(LinuxFlow& flow) {
    on_window_created(flow.state);
    for (int i = 0; i < 3 && !flow.state.job; ++i) flow.poll();
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded) << flow.state.error.value_or("nothing loaded");
}

// The MAC change to 0F reviewed and handed to the write job.
void write_mac_0f(LinuxFlow& flow, const std::function<void(const ChangePlan&)>& reviewed = {}) {
    flow.state.mac_boxes[5] = "0F";
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    if (reviewed) reviewed(flow.state.review->steps.front());
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    flow.finish_job();
}

size_t first_event(const std::vector<std::string>& events, std::string_view what) {
    auto found = std::ranges::find_if(events, [&](const std::string& e) { return e.find(what) != std::string::npos; });
    return static_cast<size_t>(found - events.begin());
}

bool any_event(const std::vector<std::string>& events, std::string_view what) {
    return first_event(events, what) < events.size();
}

}  // namespace

TEST(AdapterRoads, AJobOnANodeAnotherProgramHoldsSendsNothingAndSaysWhy) {
    LinuxFlow flow;
    std::string id = flow.machine.plug("2-1", chip_with(aligned_image()));
    read_automatically(flow);
    AdapterEntry entry = flow.state.loaded->entry;
    auto other_program = lock_node(flow.machine.plugged["2-1"].node);
    ASSERT_TRUE(other_program && *other_program);
    flow.machine.taken_events();

    JobProgress progress{0};
    WriteInput input{id, {}, flow.state.loaded->image, flow.state.loaded->running_mac, *loaded_backup(flow.state),
                     entry, flow.state.loaded->system_identity};
    struct Case {
        const char* job;
        JobMessage message;
    } cases[] = {
        {"read", run_read_job(flow.state.platform, entry, progress)},
        {"write", run_write_job(flow.state.platform, input, progress)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(std::holds_alternative<Failed>(c.message)) << c.job;
        EXPECT_EQ(std::get<Failed>(c.message).error.message, kAdapterInUse) << c.job;
    }
    EXPECT_EQ(flow.machine.taken_events(), std::vector<std::string>{});
}

TEST(AdapterRoads, TheNetworkDriverGoesOffAfterTheIdentityCheckAndBeforeTheFirstProgramCommand) {
    LinuxFlow flow;
    auto chip = chip_with(aligned_image());
    flow.machine.plug("2-1", chip);
    read_automatically(flow);
    flow.machine.taken_events();
    write_mac_0f(flow);
    auto events = flow.machine.taken_events();
    ASSERT_TRUE(flow.state.replug) << flow.state.error.value_or("no replug wait");
    ASSERT_TRUE(any_event(events, "program"));
    EXPECT_LT(first_event(events, "detach"), first_event(events, "program"));
    // A complete write leaves the driver off: the replug binds it again.
    EXPECT_FALSE(any_event(events, "attach"));
}

TEST(AdapterRoads, TheReviewSaysTheNetworkInterfaceGoesDownAndWhenItCarriesTheDefaultRoute) {
    const std::string down = "The network interface enx88C9B34A710E goes down during the write and comes back after "
                             "the adapter is plugged in again.";
    const struct {
        const char* name;
        const char* route_table;  // none: the machine has no IPv4 table at all
        std::string line;
    } cases[] = {
        {"no route table", nullptr, down},
        {"a route through another interface",
         "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "enx88C9B34A710E\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         down},
        {"the default route through it",
         "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
         "enx88C9B34A710E\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         down + " It carries this machine's default route, so connections through it drop until then."},
    };
    for (const auto& c : cases) {
        LinuxFlow flow;
        if (c.route_table) {
            fs::create_directories(flow.machine.proc_root / "net");
            std::ofstream(flow.machine.proc_root / "net" / "route") << c.route_table;
        }
        flow.machine.plug("2-1", chip_with(aligned_image()));
        read_automatically(flow);
        flow.state.mac_boxes[5] = "0F";
        open_review(flow.state);
        ASSERT_TRUE(flow.state.review) << c.name;
        EXPECT_EQ(flow.state.review->network_line, c.line) << c.name;
    }
}

TEST(AdapterRoads, AFailedDetachWritesNothing) {
    LinuxFlow flow;
    auto chip = chip_with(aligned_image());
    flow.machine.plug("2-1", chip);
    read_automatically(flow);
    flow.machine.detach_error = "Resource busy (LIBUSB_ERROR_BUSY)";
    flow.machine.taken_events();
    write_mac_0f(flow);
    EXPECT_EQ(flow.state.error, "The network driver could not be taken off the adapter (Resource busy "
                                "(LIBUSB_ERROR_BUSY)), so nothing was written.");
    EXPECT_FALSE(any_event(flow.machine.taken_events(), "program"));
    EXPECT_EQ(chip->image, aligned_image());
}

TEST(AdapterRoads, AJournalThatCannotBeSavedWritesNothingAndGivesTheNetworkDriverBack) {
    LinuxFlow flow;
    auto chip = chip_with(aligned_image());
    flow.machine.plug("2-1", chip);
    read_automatically(flow);
    // A folder where the journal's temporary file goes: the save fails after the detach.
    std::filesystem::create_directories(temporary_path(journal_path(flow.folder, "88C9B34A710E")));
    flow.machine.taken_events();
    write_mac_0f(flow);
    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with("The write journal could not be saved (")) << *flow.state.error;
    auto events = flow.machine.taken_events();
    EXPECT_FALSE(any_event(events, "program"));
    EXPECT_LT(first_event(events, "detach"), first_event(events, " attach"));
    EXPECT_LT(first_event(events, " attach"), events.size());
    EXPECT_TRUE(std::filesystem::exists(flow.machine.net_folder("2-1")));
    EXPECT_EQ(chip->image, aligned_image());
}

TEST(AdapterRoads, AWriteThatStopsGivesTheNetworkDriverBack) {
    LinuxFlow flow;
    auto chip = chip_with(aligned_image());
    flow.machine.plug("2-1", chip);
    read_automatically(flow);
    flow.machine.taken_events();
    write_mac_0f(flow, [&](const ChangePlan& step) { chip->margin_fault = step.execution_order.front(); });
    auto events = flow.machine.taken_events();
    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with("STOP, NEVER RETRY THIS PLAN.")) << *flow.state.error;
    EXPECT_LT(first_event(events, "program"), first_event(events, "attach"));
    EXPECT_TRUE(fs::exists(flow.machine.net_folder("2-1")));
}

// The adapter at the port is not the one that was read, or the system no longer says what it
// said of it: refused before any command that writes.
TEST(AdapterRoads, AnotherAdapterAtTheReadPortIsRefusedBeforeAnyProgramCommand) {
    struct Case {
        const char* name;
        std::function<void(LinuxMachine&)> change;
        std::string want;
    } cases[] = {
        {"a twin under a new device number",
         [](LinuxMachine& m) {
             m.unplug("2-1");
             m.plug("2-1", chip_with(aligned_image()));
         },
         "The adapter at usb:2-1 was plugged in again since it was read. Nothing was written. Read the adapter "
         "again."},
        {"the network driver reports another permanent MAC",
         [](LinuxMachine& m) { m.plugged["2-1"].permanent_mac = "88C9B34A7100"; },
         "Writing is disabled because the adapter's identity does not agree: storage MAC 88:C9:B3:4A:71:0E, "
         "permanent MAC of enx88C9B34A710E 88:C9:B3:4A:71:00. Nothing was written."},
    };
    for (const auto& c : cases) {
        LinuxFlow flow;
        auto chip = chip_with(aligned_image());
        flow.machine.plug("2-1", chip);
        read_automatically(flow);
        c.change(flow.machine);
        flow.machine.taken_events();
        write_mac_0f(flow);
        EXPECT_EQ(flow.state.error, c.want) << c.name;
        auto events = flow.machine.taken_events();
        EXPECT_FALSE(any_event(events, "program")) << c.name;
        EXPECT_FALSE(any_event(events, "detach")) << c.name;
        EXPECT_EQ(chip->image, aligned_image()) << c.name;
    }
}

TEST(AdapterRoads, AFailedReadIsNotStartedAgainByPolls) {
    struct Case {
        const char* name;
        std::function<void(SimulatedAdapter&)> fault;
        bool read_after_replug;
    } cases[] = {
        {"a transfer fails", [](SimulatedAdapter& m) { m.sentinel_fault = true; }, true},
        {"E85B is not restored", [](SimulatedAdapter& m) { m.e85b_flip = true; }, false},
    };
    for (const auto& c : cases) {
        LinuxFlow flow;
        auto chip = chip_with(aligned_image());
        c.fault(*chip);
        flow.machine.plug("2-1", chip);
        on_window_created(flow.state);
        for (int i = 0; i < 3 && !flow.state.job; ++i) flow.poll();
        flow.finish_job();
        ASSERT_TRUE(flow.state.error) << c.name;
        std::string error = *flow.state.error;
        flow.machine.taken_events();
        for (int i = 0; i < 5; ++i) flow.poll();
        EXPECT_FALSE(flow.state.job) << c.name;
        EXPECT_EQ(flow.state.error, error) << c.name << ": the error line stays";
        EXPECT_EQ(flow.machine.taken_events(), std::vector<std::string>{}) << c.name;
        ASSERT_TRUE(flow.state.failed_read) << c.name;
        EXPECT_EQ(flow.state.failed_read->never_retry, !c.read_after_replug) << c.name;
        EXPECT_TRUE(read_again_target(flow.state)) << c.name;

        chip->sentinel_fault = chip->e85b_flip = false;
        flow.machine.unplug("2-1");
        flow.poll();
        flow.machine.plug("2-1", chip);
        for (int i = 0; i < 3; ++i) flow.poll();
        EXPECT_EQ(flow.state.job.has_value(), c.read_after_replug) << c.name;
        if (!flow.state.job) read_again(flow.state);
        ASSERT_TRUE(flow.state.job) << c.name << ": the user can always ask";
        flow.finish_job();
        EXPECT_TRUE(flow.state.loaded) << c.name;
    }
}

TEST(AdapterRoads, AnAdapterPluggedInAgainIsConfirmedWhereNoPollSawItGoneOrInAnotherPort) {
    struct Case {
        const char* name;
        int serial_choice;
        std::function<void(LinuxFlow&, std::shared_ptr<SimulatedAdapter>)> replug;
    } cases[] = {
        {"same port, faster than a poll, new serial", kChoiceFollowsMac,
         [](LinuxFlow& f, std::shared_ptr<SimulatedAdapter> chip) {
             f.machine.unplug("2-1");
             f.machine.plug("2-1", chip);
         }},
        {"no serial, another port", kChoiceNoSerial,
         [](LinuxFlow& f, std::shared_ptr<SimulatedAdapter> chip) {
             f.machine.unplug("2-1");
             f.poll();
             f.machine.plug("2-3", chip);
         }},
    };
    for (const auto& c : cases) {
        LinuxFlow flow;
        auto chip = chip_with(aligned_image());
        flow.machine.plug("2-1", chip);
        read_automatically(flow);
        flow.state.serial_choice = c.serial_choice;
        write_mac_0f(flow);
        ASSERT_TRUE(flow.state.replug) << c.name << ": " << flow.state.error.value_or("");
        c.replug(flow, chip);
        flow.poll();
        ASSERT_TRUE(flow.state.job) << c.name;
        EXPECT_EQ(flow.state.job->kind, JobKind::confirm) << c.name;
        flow.finish_job();
        ASSERT_TRUE(flow.state.outcome) << c.name;
        EXPECT_TRUE(flow.state.outcome->ok) << c.name << ": " << flow.state.outcome->text;
        EXPECT_TRUE(flow.state.outcome->text.starts_with("Applied: MAC 88:C9:B3:4A:71:0F")) << flow.state.outcome->text;
    }
}

TEST(AdapterRoads, AMalformedUnlockSettingDoesNotCloseAdaptersThatNeedNoUnlock) {
    LinuxFlow flow;
    flow.machine.plug("2-1", chip_with(aligned_image()));
    flow.state = window_app_state(std::move(flow.state), "not hex");
    EXPECT_FALSE(flow.state.error);
    read_automatically(flow);
}
