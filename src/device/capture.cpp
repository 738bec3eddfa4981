#include "device/capture.hpp"

#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace kelmora {

namespace {

constexpr std::string_view kCaptureMagic = "KELMORA CAPTURE\n";
constexpr size_t kChecksumSize = std::tuple_size_v<Sha256Digest>;
constexpr size_t kUnlockCaptureSize = kOuterHeaderSize;  // the key stays out of the file
constexpr size_t kReadCaptureSize = kPacketDataOffset;   // the outer header and the read header
constexpr size_t kWriteCaptureSize = kWriteReplyCount;   // what the driver echoes of a write
constexpr size_t kReadCountOffset = kOuterHeaderSize + 2;
constexpr size_t kCaptureReserve = 256 * 1024;

constexpr std::string_view kNotCapture = "This is not a Kelmora capture file.";
constexpr std::string_view kUnknownVersion = "Capture file version {} is not supported; this program reads version {}.";
constexpr std::string_view kEndsEarly = "The capture file is damaged: it ends too early.";
constexpr std::string_view kExtraBytes = "The capture file is damaged: it holds bytes after its last request.";
constexpr std::string_view kBadChecksum = "The capture file is damaged: its checksum does not match.";
constexpr std::string_view kBadReference =
    "The capture file is damaged: request {} refers to a request it does not hold.";
constexpr std::string_view kReplyMismatch =
    "The capture file is damaged: the reply to request {} has {} bytes where its request calls for {}.";
constexpr std::string_view kUnknownForm = "The capture file is damaged: request {} is of no known form.";
constexpr std::string_view kCaptureEnds = "the end of the capture";
constexpr std::string_view kJobEnded = "nothing (the job ended)";
constexpr std::string_view kOpenText = "open";

// Per-exchange flags of the file.
constexpr uint8_t kFlagNewRequest = 0x01;  // the request's bytes follow; otherwise the number of an earlier one
constexpr uint8_t kFlagReturned = 0x02;    // a returned byte count follows
constexpr uint8_t kFlagError = 0x04;       // an error text follows
constexpr uint8_t kFlagEcho = 0x08;        // the reply begins with the request's bytes; only the rest is stored
constexpr uint8_t kKnownFlags = kFlagNewRequest | kFlagReturned | kFlagError | kFlagEcho;

size_t request_capture_size(std::span<const uint8_t> buffer) {
    if (buffer.size() < kOuterHeaderSize) return buffer.size();
    switch (le32(buffer, 0)) {
        case kOidUnlock: return kUnlockCaptureSize;
        case kOidRegisterRead: return std::min(buffer.size(), kReadCaptureSize);
        default: return std::min(buffer.size(), kWriteCaptureSize);
    }
}

// What the reply to a captured request holds: a read adds the register bytes it asked for.
size_t reply_capture_size(std::span<const uint8_t> request) {
    if (request.size() == kReadCaptureSize && le32(request, 0) == kOidRegisterRead)
        return kReadCaptureSize + le16(request, kReadCountOffset);
    return request.size();
}

void put_varint(Bytes& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void put_blob(Bytes& out, std::span<const uint8_t> bytes) {
    put_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(Bytes& out, std::string_view text) {
    put_blob(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Reads the file front to back; every read says whether the bytes were there.
struct CaptureReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;

    std::optional<uint64_t> varint() {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
            uint8_t byte = bytes[at++];
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }
    std::optional<std::span<const uint8_t>> blob() {
        auto size = varint();
        if (!size || *size > bytes.size() - at) return std::nullopt;
        auto taken = bytes.subspan(at, *size);
        at += *size;
        return taken;
    }
    std::optional<std::string> text() {
        auto taken = blob();
        if (!taken) return std::nullopt;
        return std::string(taken->begin(), taken->end());
    }
};

// The keys are three words, few and short; a lookup must cost little beside the request itself,
// so each word is spread by an odd multiplier and the three are combined.
constexpr uint64_t kHashMultipliers[3] = {0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9};

std::optional<CaptureRequestKey> request_key(std::span<const uint8_t> request) {
    CaptureRequestKey key{};
    if (request.size() >= key.size()) return std::nullopt;
    key[0] = static_cast<uint8_t>(request.size());
    std::ranges::copy(request, key.begin() + 1);
    return key;
}

size_t echoed_prefix(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    size_t prefix = std::min(request.size(), reply.size());
    bool echoes = prefix > 0 && std::ranges::equal(request.first(prefix), reply.first(prefix));
    return echoes ? prefix : 0;
}

Result<CaptureExchange> read_exchange(CaptureReader& in, std::vector<Bytes>& requests, uint64_t& previous_us,
                                      size_t number) {
    if (in.at >= in.bytes.size()) return fail(std::string(kEndsEarly));
    uint8_t flags = in.bytes[in.at++];
    if ((flags & ~kKnownFlags) != 0) return fail(fmt::format(fmt::runtime(kUnknownForm), number));
    CaptureExchange exchange;
    if (flags & kFlagNewRequest) {
        auto request = in.blob();
        if (!request) return fail(std::string(kEndsEarly));
        requests.emplace_back(request->begin(), request->end());
        exchange.request = requests.back();
    } else {
        auto reference = in.varint();
        if (!reference) return fail(std::string(kEndsEarly));
        if (*reference >= requests.size()) return fail(fmt::format(fmt::runtime(kBadReference), number));
        exchange.request = requests[*reference];
    }
    if (flags & kFlagReturned) {
        auto returned = in.varint();
        if (!returned || *returned > UINT32_MAX) return fail(std::string(kEndsEarly));
        exchange.returned = static_cast<uint32_t>(*returned);
    }
    auto reply = in.blob();
    if (!reply) return fail(std::string(kEndsEarly));
    if (flags & kFlagEcho) exchange.reply = exchange.request;
    exchange.reply.insert(exchange.reply.end(), reply->begin(), reply->end());
    if (flags & kFlagError) {
        auto error = in.text();
        if (!error) return fail(std::string(kEndsEarly));
        exchange.error = std::move(*error);
    }
    auto delta = in.varint();
    if (!delta) return fail(std::string(kEndsEarly));
    exchange.elapsed_us = previous_us + *delta;
    previous_us = exchange.elapsed_us;
    return exchange;
}

// A reply of the wrong size cannot have come from the request it is filed under.
Status check_reply_size(const CaptureExchange& exchange, size_t number) {
    size_t expected = exchange.returned && !exchange.request.empty() ? reply_capture_size(exchange.request) : 0;
    if (exchange.reply.size() == expected) return {};
    return fail(fmt::format(fmt::runtime(kReplyMismatch), number, exchange.reply.size(), expected));
}

Result<Capture> read_body(CaptureReader& in) {
    auto version = in.varint();
    if (!version) return fail(std::string(kEndsEarly));
    if (*version != kCaptureVersion) return fail(fmt::format(fmt::runtime(kUnknownVersion), *version, kCaptureVersion));
    Capture capture;
    auto fields = in.varint();
    if (!fields) return fail(std::string(kEndsEarly));
    for (uint64_t i = 0; i < *fields; ++i) {
        auto name = in.text();
        auto value = name ? in.text() : std::nullopt;
        if (!value) return fail(std::string(kEndsEarly));
        capture.header.emplace_back(std::move(*name), std::move(*value));
    }
    auto count = in.varint();
    if (!count) return fail(std::string(kEndsEarly));
    std::vector<Bytes> requests;
    uint64_t previous_us = 0;
    for (uint64_t i = 0; i < *count; ++i) {
        auto exchange = read_exchange(in, requests, previous_us, i + 1);
        if (!exchange) return fail(exchange.error());
        if (auto sized = check_reply_size(*exchange, i + 1); !sized) return fail(sized.error());
        capture.exchanges.push_back(std::move(*exchange));
    }
    return capture;
}

uint64_t elapsed_us(const CaptureRecorder& recorder) {
    auto elapsed = std::chrono::steady_clock::now() - recorder.started;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// The next recorded exchange when it is this request; otherwise the replay has diverged.
const CaptureExchange* next_exchange(ReplayCursor& cursor, std::span<const uint8_t> request) {
    if (cursor.diverged) return nullptr;
    const auto& exchanges = cursor.capture.exchanges;
    if (cursor.next >= exchanges.size()) {
        cursor.diverged = replay_divergence(cursor.next, kCaptureEnds, capture_request_text(request));
        return nullptr;
    }
    const CaptureExchange& expected = exchanges[cursor.next];
    if (!std::ranges::equal(expected.request, request)) {
        cursor.diverged =
            replay_divergence(cursor.next, capture_request_text(expected.request), capture_request_text(request));
        return nullptr;
    }
    ++cursor.next;
    return &expected;
}

}  // namespace

size_t CaptureRequestHash::operator()(const CaptureRequestKey& key) const {
    uint64_t words[3];
    std::memcpy(words, key.data(), sizeof words);
    return static_cast<size_t>((words[0] * kHashMultipliers[0]) ^ (words[1] * kHashMultipliers[1]) ^
                               (words[2] * kHashMultipliers[2]));
}

std::optional<std::string> capture_field(const Capture& capture, std::string_view name) {
    auto found = std::ranges::find(capture.header, name, &CaptureField::first);
    if (found == capture.header.end()) return std::nullopt;
    return found->second;
}

Bytes capture_request_bytes(std::span<const uint8_t> buffer) {
    auto kept = buffer.first(request_capture_size(buffer));
    return Bytes(kept.begin(), kept.end());
}

Bytes capture_reply_bytes(std::span<const uint8_t> request, std::span<const uint8_t> buffer) {
    auto kept = buffer.first(std::min(buffer.size(), reply_capture_size(request)));
    return Bytes(kept.begin(), kept.end());
}

std::string capture_request_text(std::span<const uint8_t> request) {
    return request.empty() ? std::string(kOpenText) : hex_compact(request);
}

void write_exchange(CaptureWriter& writer, std::span<const uint8_t> request, std::optional<uint32_t> returned,
                    std::span<const uint8_t> reply, std::string_view error, uint64_t elapsed_us) {
    Bytes& out = writer.exchanges;
    // One allocation of about a whole dump's size up front: growing step by step makes the heap
    // hand the job's large request buffers back and forth with the system, which costs the job
    // more than the recording itself.
    if (out.capacity() == 0) out.reserve(kCaptureReserve);
    auto key = request_key(request);
    auto known = key ? writer.requests.find(*key) : writer.requests.end();
    bool new_request = known == writer.requests.end();
    size_t echoed = echoed_prefix(request, reply);
    out.push_back(static_cast<uint8_t>((new_request ? kFlagNewRequest : 0) | (returned ? kFlagReturned : 0) |
                                       (error.empty() ? 0 : kFlagError) | (echoed > 0 ? kFlagEcho : 0)));
    if (new_request) {
        put_blob(out, request);
        // Numbered in the order they first appear, which is how the reader counts them too.
        uint64_t number = writer.requests.size() + writer.unshared;
        if (key)
            writer.requests.emplace(*key, number);
        else
            ++writer.unshared;
    } else {
        put_varint(out, known->second);
    }
    if (returned) put_varint(out, *returned);
    put_blob(out, reply.subspan(echoed));
    if (!error.empty()) put_text(out, error);
    put_varint(out, elapsed_us - std::min(writer.previous_us, elapsed_us));
    writer.previous_us = elapsed_us;
    ++writer.count;
}

Bytes finish_capture(const std::vector<CaptureField>& header, const CaptureWriter& writer) {
    Bytes out(kCaptureMagic.begin(), kCaptureMagic.end());
    put_varint(out, kCaptureVersion);
    put_varint(out, header.size());
    for (const auto& [name, value] : header) {
        put_text(out, name);
        put_text(out, value);
    }
    put_varint(out, writer.count);
    out.insert(out.end(), writer.exchanges.begin(), writer.exchanges.end());
    Sha256Digest checksum = sha256(out);
    out.insert(out.end(), checksum.begin(), checksum.end());
    return out;
}

Bytes encode_capture(const Capture& capture) {
    CaptureWriter writer;
    for (const auto& exchange : capture.exchanges)
        write_exchange(writer, exchange.request, exchange.returned, exchange.reply, exchange.error,
                       exchange.elapsed_us);
    return finish_capture(capture.header, writer);
}

Result<Capture> decode_capture(std::span<const uint8_t> bytes) {
    if (bytes.size() < kCaptureMagic.size() || !std::ranges::equal(bytes.first(kCaptureMagic.size()), kCaptureMagic))
        return fail(std::string(kNotCapture));
    CaptureReader in{bytes, kCaptureMagic.size()};
    auto capture = read_body(in);
    if (!capture) return capture;
    if (bytes.size() - in.at < kChecksumSize) return fail(std::string(kEndsEarly));
    if (bytes.size() - in.at > kChecksumSize) return fail(std::string(kExtraBytes));
    Sha256Digest checksum = sha256(bytes.first(in.at));
    if (!std::ranges::equal(checksum, bytes.subspan(in.at))) return fail(std::string(kBadChecksum));
    return capture;
}

Transport recording_transport(Transport inner, std::shared_ptr<CaptureRecorder> recorder) {
    return [inner = std::move(inner), recorder = std::move(recorder)](std::span<uint8_t> buffer) -> Result<uint32_t> {
        // The buffer is overwritten by the reply, so the request is kept first.
        std::array<uint8_t, kWriteCaptureSize> request{};
        size_t request_size = request_capture_size(buffer);
        std::copy_n(buffer.begin(), std::min(request_size, request.size()), request.begin());
        auto kept = std::span(request).first(std::min(request_size, request.size()));
        auto returned = inner(buffer);
        uint64_t elapsed = elapsed_us(*recorder);
        if (returned) {
            auto reply = buffer.first(std::min(buffer.size(), reply_capture_size(kept)));
            write_exchange(recorder->writer, kept, *returned, reply, {}, elapsed);
        } else {
            write_exchange(recorder->writer, kept, std::nullopt, {}, returned.error(), elapsed);
        }
        return returned;
    };
}

void record_open(CaptureRecorder& recorder, const std::optional<std::string>& error) {
    write_exchange(recorder.writer, {}, std::nullopt, {}, error.value_or(""), elapsed_us(recorder));
}

Bytes recorded_capture(const CaptureRecorder& recorder) { return finish_capture(recorder.header, recorder.writer); }

std::string replay_divergence(size_t index, std::string_view expected, std::string_view got) {
    return fmt::format("REPLAY DIVERGED at request {}: expected {}, got {}", index + 1, expected, got);
}

std::optional<std::string> replay_open(ReplayCursor& cursor) {
    const CaptureExchange* exchange = next_exchange(cursor, {});
    if (!exchange) return cursor.diverged;
    if (exchange->error.empty()) return std::nullopt;
    return exchange->error;
}

Transport replay_transport(std::shared_ptr<ReplayCursor> cursor) {
    return [cursor = std::move(cursor)](std::span<uint8_t> buffer) -> Result<uint32_t> {
        const CaptureExchange* exchange = next_exchange(*cursor, capture_request_bytes(buffer));
        if (!exchange) return fail(*cursor->diverged);
        if (!exchange->returned) return fail(exchange->error);
        std::ranges::copy(std::span(exchange->reply).first(std::min(exchange->reply.size(), buffer.size())),
                          buffer.begin());
        return *exchange->returned;
    };
}

void finish_replay(ReplayCursor& cursor) {
    if (cursor.diverged || cursor.next >= cursor.capture.exchanges.size()) return;
    cursor.diverged =
        replay_divergence(cursor.next, capture_request_text(cursor.capture.exchanges[cursor.next].request), kJobEnded);
}

}  // namespace kelmora
