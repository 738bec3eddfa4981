// Captures made by jobs on a simulated adapter replay through today's job code: the committed
// fixtures match, a changed request stops the replay exactly there, and every job names its
// capture in the log.
#include "app/job_capture.hpp"

#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "capture_fixture.hpp"
#include "flow_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

using namespace kelmora;
using capture_fixture::own_request;

namespace {

std::vector<capture_fixture::NamedCapture> made_now(const std::filesystem::path& scratch) {
    static const auto captures = capture_fixture::simulated_captures(scratch);
    return captures;
}

Capture committed(const std::string& name) {
    auto bytes = read_file_bytes(std::filesystem::path(KELMORA_CAPTURE_FIXTURES) / (name + ".kcap"));
    EXPECT_TRUE(bytes) << bytes.error();
    auto capture = decode_capture(bytes.value_or(Bytes{}));
    EXPECT_TRUE(capture) << name << ": " << capture.error();
    return capture.value_or(Capture{});
}

ReplayOutcome replayed(const Capture& capture, const std::filesystem::path& scratch) {
    auto outcome = replay_capture(capture, scratch);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(ReplayOutcome{});
}

// The program command of the dword: the request the executor makes first for it.
size_t program_command_of(const Capture& capture, uint16_t dword) {
    Bytes word = {static_cast<uint8_t>(dword & 0xFF), static_cast<uint8_t>(0x40 | (dword >> 8))};
    for (size_t i = 0; i < capture.exchanges.size(); ++i) {
        auto request = exchange_request(capture, capture.exchanges[i]);
        if (request.size() == 18 && le32(request, 0) == kOidRegisterWrite && le16(request, 8) == kRegDd04 &&
            request[14] == word[0] && request[15] == word[1])
            return i;
    }
    ADD_FAILURE() << "no program command of dword " << dword;
    return 0;
}

}  // namespace

TEST(CaptureReplay, JobsRecordedOnTheSimulatedAdapterReplayThroughTodaysCode) {
    TempFolder scratch;
    for (const auto& [name, capture] : made_now(scratch.path)) {
        ReplayOutcome outcome = replayed(capture, scratch.path / ("replay-" + name));
        EXPECT_FALSE(outcome.diverged) << name << ": " << outcome.diverged.value_or("");
        EXPECT_EQ(outcome.matched, capture.exchanges.size()) << name;
        EXPECT_EQ(capture_field(capture, "job"), name == "read" ? "read" : "write") << name;
        EXPECT_EQ(capture_field(capture, "platform"), "simulated") << name;
    }
}

TEST(CaptureReplay, TheCommittedFixturesMatch) {
    TempFolder scratch;
    struct Case {
        const char* name;
        bool read_image;
        const char* job_error_start;  // empty: the job succeeded
    };
    const Case cases[] = {
        {"read", true, ""},
        {"mac-change", false, ""},
        {"switch-back", false, ""},
        {"write-fault", false, "STOP, NEVER RETRY THIS PLAN. Verified indices [9]; current index 8; "},
    };
    for (const auto& c : cases) {
        Capture capture = committed(c.name);
        ReplayOutcome outcome = replayed(capture, scratch.path / c.name);
        EXPECT_FALSE(outcome.diverged) << c.name << ": " << outcome.diverged.value_or("")
                                       << "\nIf the request sequence was changed on purpose, make the fixtures again "
                                          "with make_capture_fixtures tests/app/captures.";
        EXPECT_EQ(outcome.matched, capture.exchanges.size()) << c.name;
        EXPECT_EQ(outcome.read_image == synthetic_image(), c.read_image) << c.name;
        EXPECT_TRUE(outcome.job_error.value_or("").starts_with(c.job_error_start)) << c.name;
        EXPECT_EQ(outcome.job_error.has_value(), *c.job_error_start != '\0') << c.name;
    }
}

TEST(CaptureReplay, AChangedRequestDivergesExactlyThere) {
    TempFolder scratch;
    Capture read = committed("read");
    Capture change = committed("mac-change");
    struct Case {
        const char* name;
        Capture capture;
        size_t index;
        size_t byte;
    };
    const Case cases[] = {
        {"a register read's address", read, 5, 8},
        {"the last request of a read", read, read.exchanges.size() - 1, 9},
        {"the program command of the first dword", change, program_command_of(change, 9), 14},
    };
    for (const auto& c : cases) {
        Capture changed = c.capture;
        Bytes& request = own_request(changed, c.index);
        std::string original = hex_compact(request);
        request[c.byte] ^= 0x01;
        ReplayOutcome outcome = replayed(changed, scratch.path / std::to_string(c.index));
        EXPECT_EQ(outcome.diverged, fmt::format("REPLAY DIVERGED at request {}: expected {}, got {}", c.index + 1,
                                                hex_compact(request), original))
            << c.name;
        EXPECT_EQ(outcome.matched, c.index) << c.name;
    }
}

// A capture is a file from outside: one whose adapter answers with another running MAC must stop
// at the guard's identity check, before any program command is asked for.
TEST(CaptureReplay, ARecordingOfAnotherAdapterReachesNoProgramCommand) {
    TempFolder scratch;
    Capture capture = committed("mac-change");
    size_t first_program = program_command_of(capture, 9);
    bool changed = false;
    for (auto& exchange : capture.exchanges) {
        auto request = exchange_request(capture, exchange);
        if (request.size() < 10 || le32(request, 0) != kOidRegisterRead || le16(request, 8) != kRegPlaMac) continue;
        constexpr size_t kLastMacByte = kPacketDataOffset + 5;
        ASSERT_GT(exchange.reply.size(), kLastMacByte);
        exchange.reply[kLastMacByte] ^= 0x01;
        changed = true;
    }
    ASSERT_TRUE(changed) << "the capture holds no read of the running MAC";
    ReplayOutcome outcome = replayed(capture, scratch.path);
    EXPECT_LT(outcome.matched, first_program) << "the write went on to its program commands";
    EXPECT_TRUE(outcome.job_error) << "the job did not refuse";
}

TEST(CaptureReplay, AWriteWhoseRecordedPlanNoLongerComesOutTheSameIsRefused) {
    TempFolder scratch;
    Capture capture = committed("mac-change");
    for (auto& [name, value] : capture.header)
        if (name == "step1_mac") value = "88C9B34A7110";
    auto outcome = replay_capture(capture, scratch.path);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("The plan made again from the capture's requests is not the one that was "
                                            "written"))
        << outcome.error();
}

TEST(CaptureReplay, EveryJobNamesItsCaptureInTheLogWhenCaptureIsOn) {
    Flow flow;
    flow.state.platform.capture_traffic = true;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    ASSERT_TRUE(flow.state.loaded);
    const std::string& line = flow.state.log.back();
    ASSERT_TRUE(line.starts_with("Traffic capture saved: ")) << line;
    std::filesystem::path path = path_from_text(line.substr(std::string("Traffic capture saved: ").size()));
    EXPECT_EQ(path.parent_path(), flow.folder / "captures");
    EXPECT_TRUE(path.filename().string().ends_with("-read-88C9B34A710E.kcap")) << path;
    auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(decode_capture(*bytes));
}

// The name comes from the image the job read, not from the backup, which may be unusable; only
// a read that ends without an image has no MAC to give.
TEST(CaptureReplay, ACaptureIsNamedByTheFactoryMacOfTheImageTheJobRead) {
    struct Case {
        const char* name;
        std::function<void(Flow&, SimulatedDevice&)> set_up;
        const char* name_end;
    };
    const Case cases[] = {
        {"a read", [](Flow&, SimulatedDevice&) {}, "-read-88C9B34A710E.kcap"},
        {"a read whose backup cannot be used",
         [](Flow& flow, SimulatedDevice&) {
             std::filesystem::create_directories(flow.folder);
             std::ofstream(backup_path(flow.folder, "88C9B34A710E")) << "not a backup";
         },
         "-read-88C9B34A710E.kcap"},
        {"a read that failed", [](Flow&, SimulatedDevice& device) { device.model->busy_polls = 20000; }, "-read.kcap"},
    };
    for (const auto& c : cases) {
        Flow flow;
        flow.state.platform.capture_traffic = true;
        auto device = flow.add(synthetic_image(), "Ethernet 4");
        c.set_up(flow, *device);
        on_window_created(flow.state);
        flow.finish_job();
        auto saved = std::ranges::find_if(flow.state.log, [](const std::string& line) {
            return line.starts_with("Traffic capture saved: ");
        });
        ASSERT_NE(saved, flow.state.log.end()) << c.name;
        EXPECT_TRUE(saved->ends_with(c.name_end)) << c.name << ": " << *saved;
    }
}

TEST(CaptureReplay, ACaptureThatCannotBeSavedIsALogLineNotAFailedJob) {
    Flow flow;
    flow.state.platform.capture_traffic = true;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    std::filesystem::remove_all(flow.folder / "captures");
    std::ofstream(flow.folder / "captures") << "in the way";
    flow.state.loaded.reset();
    flow.poll();
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_FALSE(flow.state.error) << *flow.state.error;
    EXPECT_TRUE(flow.state.log.back().starts_with("The traffic capture could not be saved: ")) << flow.state.log.back();
}

TEST(CaptureReplay, TheSimulatedAdapterRecordsNothingUnlessAsked) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    EXPECT_FALSE(std::filesystem::exists(flow.folder / "captures"));
    EXPECT_FALSE(flow.state.platform.capture_traffic);
}
