#pragma once
#include "image/hex.hpp"
#include "image/result.hpp"
#include "device/proto.hpp"
#include "device/transport.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelmora {

// The capture file's layout version; a file of any other version is refused, never guessed at.
constexpr uint32_t kCaptureVersion = 1;

// A capture comes from another machine as often as from this one, so its reader trusts nothing
// in it: a file may be at most this large. A write job reads the eFuse twice, checks it again
// and verifies every dword it programs, some 300 KB with one status poll per dword; a slow chip
// that needs tens of polls per dword stays well inside this.
constexpr size_t kMaxCaptureBytes = size_t{8} << 20;
// The longest request and reply the recorder keeps: the 10 bytes a write sends and the driver
// echoes after the outer header, and a read's header with the most register bytes a packet
// carries.
constexpr size_t kMaxCaptureRequest = kWriteReplyCount;
constexpr size_t kMaxCaptureReply = kReadReplyCount;

// One call a job made: opening a control device (an empty request) or one request through it.
// Only the bytes that mean something are kept: the outer header and the packet's header (the
// 6-byte read header, the 10 bytes of a write; for an unlock the header alone, so the key never
// lands in a file), and of the reply the same prefix plus the register bytes a read returned.
struct CaptureExchange {
    uint32_t request = 0;               // its place in the capture's requests
    std::optional<uint32_t> returned;   // the byte count the call returned; none when it failed
    Bytes reply;                        // empty for an open and for a failed call
    std::string error;                  // the call's error text when it failed
    uint64_t elapsed_us = 0;            // since the job started
    bool operator==(const CaptureExchange&) const = default;
};

using CaptureField = std::pair<std::string, std::string>;

// Everything one job sent to an adapter and got back, with the job's inputs in the header.
// A dump sends the same few requests tens of thousands of times: each is kept once and the
// exchanges refer to it, so a capture in memory stays a small multiple of its file.
struct Capture {
    std::vector<CaptureField> header;   // names and values, in the order they were added
    std::vector<Bytes> requests;        // each distinct request once, in the order first sent; empty: an open
    std::vector<CaptureExchange> exchanges;
    bool operator==(const Capture&) const = default;
};

// The value of a header field, if the capture has it.
std::optional<std::string> capture_field(const Capture& capture, std::string_view name);

// The bytes of the request an exchange made.
std::span<const uint8_t> exchange_request(const Capture& capture, const CaptureExchange& exchange);

// Adds an exchange at the end, its request stored once however often it is sent.
void add_exchange(Capture& capture, std::span<const uint8_t> request, CaptureExchange exchange);

// The meaningful bytes of a request buffer, and of its reply once the call wrote it.
Bytes capture_request_bytes(std::span<const uint8_t> buffer);
Bytes capture_reply_bytes(std::span<const uint8_t> request, std::span<const uint8_t> buffer);

// How a request shows in replay messages: its bytes in hex, or "open" for opening a device; a
// long one is cut after its first bytes, with its length, so the line stays readable.
std::string capture_request_text(std::span<const uint8_t> request);

// The compact binary file: a magic line, the version, the header, the exchanges (each distinct
// request stored once and referred to after) and a SHA-256 of all that, so damage shows.
Bytes encode_capture(const Capture& capture);
// Refuses anything that is not a whole, undamaged capture of this version, with the reason. The
// checksum is checked before anything else is read, so damage costs no parsing, and nothing
// in a file can make the capture more than a small multiple of the file's size.
Result<Capture> decode_capture(std::span<const uint8_t> bytes);

// The header fields found in the first bytes of a capture file, as many as those bytes hold
// whole. Nothing vouches for them, the checksum being at the far end of the file: they serve
// only to order files, never to act on.
std::vector<CaptureField> capture_header_start(std::span<const uint8_t> first_bytes);

// A capture file written exchange by exchange as the job goes, so that recording costs a job
// little more than copying the bytes it keeps: each distinct request is stored once and
// referred to by number after that.
// A request's bytes, zero after its end, and its length in the last byte; longer requests are
// never shared.
using CaptureRequestKey = std::array<uint8_t, 24>;
struct CaptureRequestSlot {
    CaptureRequestKey key{};
    uint64_t number = 0;
    bool used = false;
};
struct CaptureWriter {
    // The encoded exchanges so far are the first `used` bytes; the rest is room written through
    // a cursor, so that recording an exchange costs a few stores rather than a call per field.
    Bytes exchanges;
    size_t used = 0;
    uint64_t count = 0;
    // The distinct requests and their numbers, in a flat table probed from the key's hash: a
    // dump looks one up for each of its tens of thousands of requests.
    std::vector<CaptureRequestSlot> requests;  // a power of two in size and at most three quarters used
    uint64_t shared = 0;                // requests in the table
    uint64_t unshared = 0;              // requests too long for a key, each stored in full
    uint64_t previous_us = 0;
};
void write_exchange(CaptureWriter& writer, std::span<const uint8_t> request, std::optional<uint32_t> returned,
                    std::span<const uint8_t> reply, std::string_view error, uint64_t elapsed_us);
// The whole file: the header and the exchanges written so far, with the checksum. The file is
// made in the writer's own memory.
Bytes finish_capture(const std::vector<CaptureField>& header, CaptureWriter writer);

// Collects a job's exchanges. A job's devices are used by its one thread, one after another.
struct CaptureRecorder {
    std::vector<CaptureField> header;
    CaptureWriter writer;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Records every call through `inner` into the recorder, then answers as `inner` did.
Transport recording_transport(Transport inner, std::shared_ptr<CaptureRecorder> recorder);
// Records one opening of a control device and how it went.
void record_open(CaptureRecorder& recorder, const std::optional<std::string>& error);
// The capture file of everything recorded so far; the recorder starts again empty.
Bytes take_recorded_capture(CaptureRecorder& recorder);

// Where a replay stands: the recording (which outlives the replay), how far it got, and the
// first difference.
struct ReplayCursor {
    const Capture& capture;
    size_t next = 0;                    // index of the exchange the next call must match
    std::optional<std::string> diverged;  // "REPLAY DIVERGED at request {k}: ..."
};

// The divergence text for exchange `index` (counted from 1 in the text).
std::string replay_divergence(size_t index, std::string_view expected, std::string_view got);

// Answers the next recorded open: the recorded error, or nothing when it succeeded. A call that
// is not what the recording holds next stops the replay with the divergence.
std::optional<std::string> replay_open(ReplayCursor& cursor);
// A transport that answers each request from the recording after checking it byte for byte.
Transport replay_transport(std::shared_ptr<ReplayCursor> cursor);
// After the job: the recording must have been used up, else the first unused call diverges.
void finish_replay(ReplayCursor& cursor);

}  // namespace kelmora
