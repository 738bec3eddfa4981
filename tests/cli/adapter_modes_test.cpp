// --list, --read and --write on simulated adapters: what each prints, what it leaves in the
// backups and on the adapter, and its exit code.
#include "adapter_modes_fixture.hpp"

#include "app/journal.hpp"
#include "backup/interrupted_switch_file.hpp"
#include "backup/write_journal.hpp"
#include "history/kill_plan.hpp"
#include "views/review_view.hpp"

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

// The Windows test build has GoogleTest without GoogleMock, so no HasSubstr matcher.
::testing::AssertionResult contains(const std::string& text, std::string_view part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not in:\n" << text;
}


// MAC 0E -> 0F -> 10, each in a dword of its own: going back to 0E is a free switch-back of two records.
EfuseDump twice_changed_image() {
    return appended(appended(aligned_image(), mac_request("88C9B34A710F")), mac_request("88C9B34A7110"));
}

std::vector<Event> backup_events(const fs::path& folder) {
    auto backup = load_backup(folder / "88C9B34A710E.rtl8159.json");
    return backup ? backup->file.history : std::vector<Event>{};
}

}  // namespace

TEST(ListMode, OneLinePerAdapterWithTheWindowsDuplicateMarksAndWhyOneCannotBeOpened) {
    TextModes modes;
    modes.flow.add(synthetic_image(), "Ethernet 4");
    modes.flow.add(synthetic_image(), "Ethernet 5");
    modes.flow.add(appended(synthetic_image(), mac_request("88C9B34A7120")), "Ethernet 6");
    modes.flow.platform_for = [](std::shared_ptr<SimulatedMachine> machine) {
        Platform platform = simulated_platform(std::move(machine));
        platform.access_problem = [](const std::string& guid) -> std::optional<std::string> {
            if (guid.ends_with("3}")) return "No access to this one.";
            return std::nullopt;
        };
        return platform;
    };
    TextRun run = modes.run(RunMode::List);
    EXPECT_EQ(run.code, kExitDone);
    EXPECT_EQ(run.out,
              "Ethernet 4  {5EC00001-8159-4000-8000-000000000001}  88:C9:B3:4A:71:0E  000388C9B34A710E  [same MAC, same USB serial]\n"
              "Ethernet 5  {5EC00002-8159-4000-8000-000000000002}  88:C9:B3:4A:71:0E  000388C9B34A710E  [same MAC, same USB serial]\n"
              "Ethernet 6  {5EC00003-8159-4000-8000-000000000003}  88:C9:B3:4A:71:20  000388C9B34A7120\n"
              "    No access to this one.\n"
              "3 adapter(s) plugged in.\n");

    modes.flow.machine->list_error = "The system is busy.";
    run = modes.run(RunMode::List);
    EXPECT_EQ(run.code, kExitRefused);
    EXPECT_TRUE(contains(run.err, "Could not list network adapters: The system is busy.\n"));
}

TEST(ReadMode, ReadsBacksUpAndPrintsTheReportAndTheBackupsPath) {
    TextModes modes;
    modes.flow.add(synthetic_image(), "Ethernet 4");
    for (int read = 1; read <= 2; ++read) {
        TextRun run = modes.run(RunMode::Read);
        ASSERT_EQ(run.code, kExitDone) << run.err;
        EXPECT_EQ(run.out, dump_report(synthetic_image()) + "\nBackup: " +
                               (modes.flow.folder / "88C9B34A710E.rtl8159.json").string() + "\n");
        EXPECT_TRUE(contains(run.err, "Reading Ethernet 4 ...\n"));
        auto events = backup_events(modes.flow.folder);
        ASSERT_EQ(events.size(), 1u) << "the same image is recorded once";
        EXPECT_EQ(events[0].kind, "read");
    }
}

TEST(ReadMode, PrintsTheNoticeOfACutWriteAndCountsAsItsAcknowledgement) {
    TextModes modes;
    // A newer MAC record behind one dead byte, whose switch-back was cut after its first dword.
    EfuseDump start = synthetic_image();
    const uint8_t newer[] = {0x00, 0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0F};
    std::copy(std::begin(newer), std::end(newer), start.begin() + 0x23);
    auto device = modes.flow.add(start, "Ethernet 4");
    ASSERT_EQ(modes.run(RunMode::Read).code, kExitDone);
    std::vector<ChangePlan> steps{*plan_kill(start, std::vector<uint16_t>{0x24})};
    auto journal = make_journal(JournalAdapter{}, start, steps, plan_hash(steps));
    const auto journal_file = journal_path(modes.flow.folder, "88C9B34A710E");
    ASSERT_TRUE(journal && save_journal(journal_file, *journal));
    const DwordWrite& first = *std::ranges::find(steps[0].dwords, steps[0].execution_order[0], &DwordWrite::index);
    EfuseDump cut = start;
    auto bytes = le32_bytes(first.new_dword);
    std::copy(bytes.begin(), bytes.end(), cut.begin() + 4 * static_cast<std::ptrdiff_t>(first.index));
    {
        std::scoped_lock lock(device->lock);
        device->model->image = cut;
    }
    const std::string notice = fmt::format(fmt::runtime(kJournalCutInside), 1, 1, index_list(steps[0].execution_order),
                                           index_list(std::span(&first.index, 1))) +
                               std::string(kJournalCutSwitchBack);

    TextRun write = modes.run(RunMode::Write, write_options("88C9B34A7110"));
    EXPECT_EQ(write.code, kExitRefused);
    EXPECT_TRUE(contains(write.err, notice + "\n")) << write.err;
    EXPECT_TRUE(std::filesystem::exists(journal_file));
    TextRun read = modes.run(RunMode::Read);
    EXPECT_EQ(read.code, kExitDone) << read.err;
    EXPECT_TRUE(contains(read.out, notice + "\n")) << read.out;
    EXPECT_FALSE(std::filesystem::exists(journal_file)) << "the image and the interrupted switch are recorded";
    write = modes.run(RunMode::Write, write_options("88C9B34A7110"));
    EXPECT_FALSE(contains(write.err, notice)) << write.err;
    EXPECT_EQ(simulated_image(*device), cut);
}

TEST(ReadMode, WhichAdapter) {
    struct Case { int adapters; std::optional<std::string> name; int code; const char* says; };
    const Case cases[] = {
        {0, std::nullopt, kExitRefused, "No RTL8159 adapter is plugged in.\n"},
        {2, std::nullopt, kExitUsage, "Several adapters are plugged in. Name one of them (the second column):\n"},
        {2, "{5EC00009-8159-4000-8000-000000000009}", kExitRefused,
         "No adapter {5EC00009-8159-4000-8000-000000000009} is plugged in.\n"},
        {2, "{5ec00002-8159-4000-8000-000000000002}", kExitDone, "Reading Ethernet 2 ...\n"},
    };
    for (const auto& c : cases) {
        TextModes modes;
        for (int i = 1; i <= c.adapters; ++i)
            modes.flow.add(appended(synthetic_image(), mac_request(fmt::format("88C9B34A71{:02X}", 0x20 + i))),
                           fmt::format("Ethernet {}", i));
        AdapterOptions options;
        options.adapter = c.name;
        TextRun run = modes.run(RunMode::Read, options);
        EXPECT_EQ(run.code, c.code) << c.adapters << " " << c.name.value_or("");
        EXPECT_TRUE(contains(run.err, c.says)) << c.adapters << " " << c.name.value_or("");
        if (c.code == kExitUsage) {
            EXPECT_TRUE(contains(run.out, "2 adapter(s) plugged in.\n")) << "the list is printed";
        }
    }
}

// The review --write prints is the review window's text for the same image and change, typed
// into the editor as the window's user would.
TEST(WriteMode, DryRunPrintsTheWindowsReviewAndTheCommandThatWritesIt) {
    struct Case {
        const char* name;
        EfuseDump image;
        AdapterOptions options;
        std::function<void(AppState&)> typed;
        const char* command;
    };
    const Case cases[] = {
        {"mac", synthetic_image(), write_options("88:c9:b3:4a:71:0f"),
         [](AppState& state) { state.mac_boxes[5] = "0F"; }, " --mac 88C9B34A710F"},
        {"free switch-back", twice_changed_image(), write_options("88C9B34A710E"),
         [](AppState& state) { state.mac_boxes[5] = "0E"; }, " --mac 88C9B34A710E"},
        {"switch-back and serial", twice_changed_image(), write_options("88C9B34A710E", "custom", "abcdef012345678"),
         [](AppState& state) {
             state.mac_boxes[5] = "0E";
             state.serial_choice = kChoiceCustom;
             state.custom_serial = "ABCDEF012345678";
             state.custom_entered = true;
         },
         " --mac 88C9B34A710E --select custom --custom ABCDEF012345678"},
    };
    for (const auto& c : cases) {
        TextModes modes;
        auto device = modes.flow.add(c.image, "Ethernet 4");
        AdapterOptions options = c.options;
        options.program = "kelmora";
        TextRun run = modes.run(RunMode::Write, options);
        ASSERT_EQ(run.code, kExitDone) << c.name << ": " << run.err;

        AppState window = loaded_state(c.image);
        c.typed(window);
        open_review(window);  // refused: this state has no backup, so writing is not allowed
        auto proposal = plan_editor_change(window);
        ASSERT_TRUE(proposal) << c.name;
        window.review = make_review(window, proposal->steps, proposal->description);
        std::string hash = plan_hash(proposal->steps);
        std::string want;
        for (const auto& line : review_text(review_view(*window.review))) want += line + "\n";
        want += "plan sha256 " + hash + "\n";
        want += "Nothing written. To write exactly this change run: kelmora --write "
                "{5EC00001-8159-4000-8000-000000000001}" + std::string(c.command) + " --confirm " + hash.substr(0, 16) + "\n";
        EXPECT_EQ(run.out, want) << c.name;
        EXPECT_EQ(simulated_image(*device), c.image) << c.name << ": nothing written";
    }
}

TEST(WriteMode, RefusalsWriteNothing) {
    struct Case { const char* name; AdapterOptions options; const char* says; };
    AdapterOptions wrong_confirm = write_options("88C9B34A710F");
    wrong_confirm.confirm = "0123456789abcdef";
    const Case cases[] = {
        {"wrong confirm", wrong_confirm, "The change planned now is not the one confirmed (planned now "},
        {"nothing to change", write_options("88C9B34A710E"), "Nothing to change: the adapter already has these values.\n"},
        {"bad MAC", write_options("88C9B34A71"), "MAC 88C9B34A71: need 12 hex digits\n"},
        {"short serial", write_options(std::nullopt, "custom", "ABC"), "Enter all 15 serial characters (0-9, A-F).\n"},
    };
    for (const auto& c : cases) {
        TextModes modes;
        auto device = modes.flow.add(synthetic_image(), "Ethernet 4");
        TextRun run = modes.run(RunMode::Write, c.options);
        EXPECT_EQ(run.code, kExitRefused) << c.name;
        EXPECT_TRUE(contains(run.err, c.says)) << c.name;
        EXPECT_EQ(simulated_image(*device), synthetic_image()) << c.name;
        EXPECT_EQ(backup_events(modes.flow.folder).size(), 1u) << c.name << ": only the read is recorded";
    }
}

TEST(WriteMode, ConfirmedWriteIsRecordedReplugWaitedForAndApplied) {
    TextModes modes;
    auto device = modes.flow.add(synthetic_image(), "Ethernet 4");
    TextRun dry = modes.run(RunMode::Write, write_options("88C9B34A710F"));
    ASSERT_EQ(dry.code, kExitDone) << dry.err;

    modes.replug_by_hand(device);
    AdapterOptions confirmed = write_options("88C9B34A710F");
    confirmed.confirm = confirm_digits(dry);
    TextRun run = modes.run(RunMode::Write, confirmed);
    EXPECT_EQ(run.code, kExitDone) << run.err;
    EXPECT_TRUE(contains(run.out, "Done. Unplug the adapter and plug it back in.\n"
                                   "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F\n"));
    EXPECT_TRUE(contains(run.err, "Step 1 written and verified (dwords [9, 8]).\n"));
    auto events = backup_events(modes.flow.folder);
    ASSERT_EQ(events.size(), 2u) << "the read, then the write";
    EXPECT_EQ(events[1].kind, "write");
    EXPECT_TRUE(events[1].plan_sha256.value_or("").starts_with(confirmed.confirm.value()));
    EXPECT_EQ(simulated_image(*device), appended(synthetic_image(), mac_request("88C9B34A710F")));
}

TEST(WriteMode, WrittenButNotSeenBackEndsUnconfirmed) {
    struct Case { const char* name; bool stop; const char* says; };
    const Case cases[] = {
        {"no replug in time", false, "but the adapter was not seen back with it within 1 minutes."},
        {"Ctrl+C in the wait", true, "but the adapter was not seen back with it (the wait was stopped)."},
    };
    for (const auto& c : cases) {
        TextModes modes;
        auto device = modes.flow.add(synthetic_image(), "Ethernet 4");
        TextRun dry = modes.run(RunMode::Write, write_options("88C9B34A710F"));
        modes.replug_timeout = std::chrono::minutes(1);
        modes.stop_requested = [stop = c.stop] { return stop; };
        AdapterOptions confirmed = write_options("88C9B34A710F");
        confirmed.confirm = confirm_digits(dry);
        TextRun run = modes.run(RunMode::Write, confirmed);
        EXPECT_EQ(run.code, kExitNotConfirmed) << c.name;
        EXPECT_TRUE(contains(run.out, "Done. Unplug the adapter and plug it back in.\n")) << c.name;
        EXPECT_TRUE(contains(run.err, c.says)) << c.name;
        EXPECT_NE(simulated_image(*device), synthetic_image()) << c.name << ": the write itself ran to its end";
        EXPECT_EQ(backup_events(modes.flow.folder).back().kind, "write") << c.name;
    }
}

TEST(WriteMode, AStoppedSwitchBackEndsWithFourAndLeavesTheInterruptedSwitch) {
    TextModes modes;
    auto device = modes.flow.add(twice_changed_image(), "Ethernet 4");
    TextRun dry = modes.run(RunMode::Write, write_options("88C9B34A710E"));
    ASSERT_EQ(dry.code, kExitDone) << dry.err;

    auto proposal = propose_change(twice_changed_image(), "88C9B34A710E", std::nullopt, true, false);
    ASSERT_TRUE(proposal) << proposal.error();
    const ChangePlan& kill = proposal->steps.at(0);
    ASSERT_FALSE(kill.requests.kill.empty());
    {
        std::scoped_lock lock(device->lock);
        device->model->margin_fault = kill.execution_order.front();
    }
    AdapterOptions confirmed = write_options("88C9B34A710E");
    confirmed.confirm = confirm_digits(dry);
    TextRun run = modes.run(RunMode::Write, confirmed);
    EXPECT_EQ(run.code, kExitStoppedPartWay) << run.err;
    EXPECT_TRUE(contains(run.err, "Stopped: STOP, NEVER RETRY THIS PLAN."));
    EXPECT_TRUE(contains(run.err, "Never run this write again. Read the adapter first (kelmora --read "
                                   "{5EC00001-8159-4000-8000-000000000001}) to see what it holds now.\n"));
    EXPECT_TRUE(contains(run.out, "The last write did not finish. Read the adapter again before another change.\n"));
    EXPECT_FALSE(contains(run.out, "Done."));
    auto recorded = load_interrupted_switch(interrupted_switch_path(modes.flow.folder, "88C9B34A710E"));
    ASSERT_TRUE(recorded && *recorded) << (recorded ? "no file" : recorded.error());
    EXPECT_EQ((*recorded)->plan, kill);
}

TEST(WriteMode, StoppedWriteCode) {
    struct Case { bool wrote; std::optional<DeviceErrorKind> stop; ExitCode code; };
    const Case cases[] = {
        {false, DeviceErrorKind::Plain, kExitRefused},
        {false, DeviceErrorKind::CallFailed, kExitRefused},
        {false, DeviceErrorKind::NeverRetry, kExitStoppedPartWay},
        {true, DeviceErrorKind::Plain, kExitStoppedPartWay},
    };
    for (const auto& c : cases) {
        JobEnd end{JobKind::write, DeviceError{"x", *c.stop}, c.wrote};
        EXPECT_EQ(stopped_write_code(end), c.code) << c.wrote << int(*c.stop);
    }
}
