// The capture file and the two transports around it: what is recorded, what a file must be to
// be read, and how a replay answers and where it stops.
#include "device/capture.hpp"

#include "device_fixtures.hpp"
#include "image/sha256.hpp"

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

constexpr size_t kChecksumSize = 32;

// The file with its checksum made right again, as a file crafted on purpose would have it.
Bytes rechecked(Bytes file) {
    Sha256Digest checksum = sha256(std::span(file).first(file.size() - kChecksumSize));
    std::ranges::copy(checksum, file.end() - kChecksumSize);
    return file;
}

Bytes with_version(uint8_t version) {
    Bytes bytes = encode_capture(Capture{});
    bytes[16] = version;  // right after the magic line; a one-byte varint
    return rechecked(bytes);
}

// A capture of one exchange: the request, answered with `reply`.
Capture one_exchange(Bytes request, Bytes reply, uint64_t elapsed_us = 5) {
    Capture capture;
    add_exchange(capture, request, {0, static_cast<uint32_t>(reply.size()), reply, "", elapsed_us});
    return capture;
}

}  // namespace

TEST(Capture, ADumpRecordsEveryRequestAndReadsBackFromTheFileAsRecorded) {
    const auto& [capture, dump] = shared_dump();
    ASSERT_TRUE(dump) << dump.error().message;
    ASSERT_FALSE(capture.exchanges.empty());
    const CaptureExchange& read = capture.exchanges[1];  // after the unlock: the chip version register
    EXPECT_EQ(exchange_request(capture, read).size(), 14u);
    EXPECT_EQ(read.reply.size(), 18u) << "the read header back and the 4 register bytes";
    EXPECT_EQ(read.returned, 4110u);
    Bytes file = encode_capture(capture);
    EXPECT_LT(file.size(), 300'000u) << "a whole two-pass dump fits in a few hundred KB";
    auto decoded = decode_capture(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, capture);
}

// Far more distinct requests than the writer's first table holds, so that it grows on the way,
// each sent twice: the second time is only a reference.
TEST(Capture, ManyDistinctRequestsAndRepeatsReadBackAsWritten) {
    constexpr uint32_t kDistinct = 5000;
    auto one_round = [](Capture& capture, uint64_t first_us) {
        for (uint32_t i = 0; i < kDistinct; ++i) {
            Bytes request(18, 0x5A);
            std::copy_n(le32_bytes(i).begin(), 4, request.begin());
            add_exchange(capture, request, {0, static_cast<uint32_t>(request.size()), request, "", first_us + i});
        }
    };
    Capture once, twice;
    one_round(once, 0);
    one_round(twice, 0);
    one_round(twice, kDistinct);
    EXPECT_EQ(twice.requests.size(), kDistinct);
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
    add_exchange(capture, {}, {});
    add_exchange(capture, Bytes{1, 2}, {0, 12, {1, 2}, "", 5});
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

TEST(Capture, ALongRequestIsShownByItsStart) {
    Capture capture;
    add_exchange(capture, Bytes(400, 0xAB), {});
    auto cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 0, std::nullopt});
    finish_replay(*cursor);
    std::string start;
    for (int i = 0; i < 24; ++i) start += "AB";
    EXPECT_EQ(cursor->diverged,
              "REPLAY DIVERGED at request 1: expected " + start + "... (400 bytes), got nothing (the job ended)");
}

// Damage is found by the checksum before anything is read; what is refused after it is a file
// made on purpose, its checksum right and its contents beyond what the recorder writes.
TEST(Capture, DamagedCraftedOrForeignFilesAreRefusedWithTheReason) {
    Bytes whole = encode_capture(shared_dump().capture);
    Bytes flipped = whole;
    flipped[whole.size() / 2] ^= 0x01;
    Capture short_reply = shared_dump().capture;
    short_reply.exchanges[3].reply.pop_back();
    Bytes with_tail = whole;
    with_tail.insert(with_tail.end() - kChecksumSize, 0);
    Bytes version_2_unchecked = with_version(2);
    version_2_unchecked.back() ^= 0x01;
    Bytes no_time_left = encode_capture(one_exchange(Bytes(18, 1), Bytes(18, 1), UINT64_MAX));
    Capture overflow = one_exchange(Bytes(18, 1), Bytes(18, 1), UINT64_MAX);
    add_exchange(overflow, Bytes(18, 1), {0, 18, Bytes(18, 1), "", 0});
    Bytes time_past_the_end = encode_capture(overflow);
    time_past_the_end[time_past_the_end.size() - kChecksumSize - 1] = 1;  // the last exchange's time step
    // Version 1, no header fields, then a count of 2^28 exchanges and nothing after it.
    Bytes huge_count = encode_capture(Capture{});
    huge_count.insert(huge_count.end() - kChecksumSize - 1, {0x80, 0x80, 0x80, 0x80});
    huge_count[huge_count.size() - kChecksumSize - 1] = 0x01;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string want;
    };
    const Case cases[] = {
        {"empty", {}, "This is not a Kelmora capture file."},
        {"a backup file", Bytes{'{', '\n'}, "This is not a Kelmora capture file."},
        {"shorter than a checksum", Bytes(whole.begin(), whole.begin() + 40),
         "The capture file is damaged: it ends too early."},
        {"version 2", with_version(2), "Capture file version 2 is not supported; this program reads version 1."},
        {"version 2 and a wrong checksum", version_2_unchecked,
         "The capture file is damaged: its checksum does not match."},
        {"a flipped bit", flipped, "The capture file is damaged: its checksum does not match."},
        {"cut in the middle", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
         "The capture file is damaged: its checksum does not match."},
        {"cut in the middle, checksum made again",
         rechecked(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))),
         "The capture file is damaged: it ends too early."},
        {"one more byte", rechecked(with_tail),
         "The capture file is damaged: it holds bytes after its last request."},
        {"a reply of the wrong size", encode_capture(short_reply),
         "The capture file is damaged: the reply to request 4 has 17 bytes where its request calls for 18."},
        {"a request longer than any recorded",
         encode_capture(one_exchange(Bytes(19, 0x5A), Bytes(19, 0x5A))),
         "The capture file is damaged: request 1 has 19 bytes, more than the 18 a recorded request can have."},
        {"a time past the largest", rechecked(time_past_the_end),
         "The capture file is damaged: the time of request 2 is out of range."},
        {"the last time the largest", no_time_left, "decoded"},
        {"more exchanges than the file has room for", rechecked(huge_count),
         "The capture file is damaged: it ends too early."},
    };
    for (const auto& c : cases) {
        auto decoded = decode_capture(c.bytes);
        EXPECT_EQ(decoded ? "decoded" : decoded.error(), c.want) << c.name;
    }
}
