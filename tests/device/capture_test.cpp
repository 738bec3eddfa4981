// The capture file and the two transports around it: what is recorded, what a file must be to
// be read, and how a replay answers and where it stops.
#include "device/capture.hpp"

#include "device_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace kelmora;
using namespace kelmora::fixtures;

namespace {

struct RecordedDump {
    Capture capture;
    DeviceResult<DumpResult> dump;
};

// A whole two-pass dump of the synthetic image, recorded.
RecordedDump recorded_dump() {
    auto recorder = std::make_shared<CaptureRecorder>();
    recorder->header = {{"job", "read"}, {"platform", "simulated"}};
    ControlDevice device = make_control_device(recording_transport(simulated_transport(quiet_model_of()), recorder),
                                               DeviceMode::Dump, kDefaultUnlockPayload);
    auto dump = read_dump(device, fabricated_mac(), {});
    return {decode_capture(take_recorded_capture(*recorder)).value(), std::move(dump)};
}

const RecordedDump& shared_dump() {
    static const RecordedDump recorded = recorded_dump();
    return recorded;
}

Bytes with_version(uint8_t version) {
    Bytes bytes = encode_capture(Capture{});
    bytes[16] = version;  // right after the magic line; a one-byte varint
    return bytes;
}

}  // namespace

TEST(Capture, ADumpRecordsEveryRequestAndReadsBackFromTheFileAsRecorded) {
    const auto& [capture, dump] = shared_dump();
    ASSERT_TRUE(dump) << dump.error().message;
    ASSERT_FALSE(capture.exchanges.empty());
    const CaptureExchange& read = capture.exchanges[1];  // after the unlock: the chip version register
    EXPECT_EQ(read.request.size(), 14u);
    EXPECT_EQ(read.reply.size(), 18u) << "the read header back and the 4 register bytes";
    EXPECT_EQ(read.returned, 4110u);
    Bytes file = encode_capture(capture);
    EXPECT_LT(file.size(), 300'000u) << "a whole two-pass dump fits in a few hundred KB";
    auto decoded = decode_capture(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, capture);
}

// Far more distinct requests than the writer's first table holds, so that it grows on the way,
// some too long to be shared, and each sent twice: the second time is only a reference.
TEST(Capture, ManyDistinctRequestsLongOnesAndRepeatsReadBackAsWritten) {
    constexpr uint32_t kDistinct = 5000;
    auto one_round = [](uint64_t first_us) {
        std::vector<CaptureExchange> exchanges;
        for (uint32_t i = 0; i < kDistinct; ++i) {
            Bytes request(i % 7 == 0 ? 30 : 18, 0x5A);  // 30 bytes are too long to share
            std::copy_n(le32_bytes(i).begin(), 4, request.begin());
            exchanges.push_back({request, static_cast<uint32_t>(request.size()), request, "", first_us + i});
        }
        return exchanges;
    };
    Capture once, twice;
    once.exchanges = one_round(0);
    twice.exchanges = once.exchanges;
    std::ranges::copy(one_round(kDistinct), std::back_inserter(twice.exchanges));
    Bytes file = encode_capture(twice);
    auto decoded = decode_capture(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, twice);
    EXPECT_LT(file.size() - encode_capture(once).size(), encode_capture(once).size() / 2)
        << "a shared request is stored once, however many requests came between";
}

TEST(Capture, TheUnlockKeyIsNeverRecorded) {
    Bytes unlock = outer_buffer(kOidUnlock, kDefaultUnlockPayload);
    EXPECT_EQ(capture_request_bytes(unlock), Bytes(unlock.begin(), unlock.begin() + 8));
    EXPECT_EQ(capture_reply_bytes(capture_request_bytes(unlock), unlock).size(), 8u);
}

TEST(Capture, ARecordingReplaysToTheSameDump) {
    const auto& [capture, dump] = shared_dump();
    auto cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 0, std::nullopt});
    ControlDevice device = make_control_device(replay_transport(cursor), DeviceMode::Dump, kDefaultUnlockPayload);
    auto again = read_dump(device, fabricated_mac(), {});
    finish_replay(*cursor);
    EXPECT_FALSE(cursor->diverged) << *cursor->diverged;
    ASSERT_TRUE(again && dump);
    EXPECT_EQ(again->first_image, dump->first_image);
    EXPECT_EQ(cursor->next, capture.exchanges.size());
}

TEST(Capture, AReplayStopsAtTheFirstRequestThatDiffersAndAtEitherEnd) {
    Capture capture;
    capture.exchanges = {CaptureExchange{}, CaptureExchange{{1, 2}, 12, {1, 2}, "", 5}};
    auto cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 0, std::nullopt});
    EXPECT_EQ(replay_open(*cursor), std::nullopt);
    Transport transport = replay_transport(cursor);
    Bytes other = {1, 3};
    auto answer = transport(other);
    EXPECT_EQ(answer ? "answered" : answer.error(), "REPLAY DIVERGED at request 2: expected 0102, got 0103");
    EXPECT_EQ(cursor->diverged, "REPLAY DIVERGED at request 2: expected 0102, got 0103");

    cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 0, std::nullopt});
    finish_replay(*cursor);
    EXPECT_EQ(cursor->diverged, "REPLAY DIVERGED at request 1: expected open, got nothing (the job ended)");

    cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 2, std::nullopt});
    EXPECT_EQ(replay_open(*cursor), "REPLAY DIVERGED at request 3: expected the end of the capture, got open");
}

TEST(Capture, DamagedOrForeignFilesAreRefusedWithTheReason) {
    Bytes whole = encode_capture(shared_dump().capture);
    Bytes flipped = whole;
    flipped[whole.size() / 2] ^= 0x01;
    Capture short_reply = shared_dump().capture;
    short_reply.exchanges[3].reply.pop_back();
    Bytes with_tail = whole;
    with_tail.push_back(0);
    struct Case {
        const char* name;
        Bytes bytes;
        std::string want;
    };
    const Case cases[] = {
        {"empty", {}, "This is not a Kelmora capture file."},
        {"a backup file", Bytes{'{', '\n'}, "This is not a Kelmora capture file."},
        {"version 2", with_version(2), "Capture file version 2 is not supported; this program reads version 1."},
        {"cut in the header", Bytes(whole.begin(), whole.begin() + 40),
         "The capture file is damaged: it ends too early."},
        {"cut in the middle", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
         "The capture file is damaged: it ends too early."},
        {"cut in the checksum", Bytes(whole.begin(), whole.end() - 5),
         "The capture file is damaged: it ends too early."},
        {"one more byte", with_tail, "The capture file is damaged: it holds bytes after its last request."},
        {"a reply of the wrong size", encode_capture(short_reply),
         "The capture file is damaged: the reply to request 4 has 17 bytes where its request calls for 18."},
    };
    for (const auto& c : cases) {
        auto decoded = decode_capture(c.bytes);
        EXPECT_EQ(decoded ? "decoded" : decoded.error(), c.want) << c.name;
    }
    auto decoded = decode_capture(flipped);
    EXPECT_TRUE(!decoded && decoded.error().starts_with("The capture file is damaged: ")) << "a flipped bit";
}
