#include "device/capture.hpp"

#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

constexpr std::string_view kCaptureMagic = "KELMORA CAPTURE\n";
constexpr size_t kChecksumSize = std::tuple_size_v<Sha256Digest>;
constexpr size_t kUnlockCaptureSize = kOuterHeaderSize;  // the key stays out of the file
constexpr size_t kReadCaptureSize = kPacketDataOffset;   // the outer header and the read header
constexpr size_t kWriteCaptureSize = kWriteReplyCount;   // what the driver echoes of a write
constexpr size_t kReadCountOffset = kOuterHeaderSize + 2;
constexpr size_t kVarintMax = 10;  // 7 bits a byte
// Room for an exchange's fixed fields: the flags and at most five varints (a request's length or
// number, the byte count, the reply's and the error's lengths, the time).
constexpr size_t kExchangeFieldsMax = 1 + 5 * kVarintMax;
// Room for about a whole dump, made at the first exchange: growing while the job runs would
// leave freed holes among the job's own large request buffers, and the heap then splits and
// joins chunks around those on every request, which costs the job more than the recording.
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
constexpr std::string_view kRequestTooLong =
    "The capture file is damaged: request {} has {} bytes, more than the {} a recorded request can have.";
constexpr std::string_view kTimeOverflow = "The capture file is damaged: the time of request {} is out of range.";
constexpr std::string_view kCaptureEnds = "the end of the capture";
constexpr std::string_view kJobEnded = "nothing (the job ended)";
constexpr std::string_view kOpenText = "open";
// A whole recorded request is 18 bytes; a longer one is shown by its start.
constexpr size_t kRequestBytesShown = 24;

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

// What the reply to a captured request holds: a read adds the register bytes it asked for, at
// most what one packet carries.
size_t reply_capture_size(std::span<const uint8_t> request) {
    if (request.size() == kReadCaptureSize && le32(request, 0) == kOidRegisterRead)
        return std::min(kReadCaptureSize + le16(request, kReadCountOffset), kMaxCaptureReply);
    return request.size();
}

// Writes at `at`, where there is room, and returns the end of what was written.
uint8_t* put_varint(uint8_t* at, uint64_t value) {
    while (value >= 0x80) {
        *at++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<uint8_t>(value);
    return at;
}

uint8_t* put_blob(uint8_t* at, std::span<const uint8_t> bytes) {
    at = put_varint(at, bytes.size());
    return std::ranges::copy(bytes, at).out;
}

std::span<const uint8_t> text_bytes(std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void put_varint(Bytes& out, uint64_t value) {
    std::array<uint8_t, kVarintMax> bytes;
    out.insert(out.end(), bytes.data(), put_varint(bytes.data(), value));
}

void put_text(Bytes& out, std::string_view text) {
    put_varint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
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
// so each word is spread by an odd multiplier and the three are combined. The table takes the
// hash's top bits, which every bit of every word reaches.
constexpr uint64_t kHashMultipliers[3] = {0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9};
// A two-pass dump sends about 1,000 distinct requests, which the first table holds without
// growing while the job runs.
constexpr size_t kFirstTableSize = 2048;

using KeyWords = std::array<uint64_t, 3>;

KeyWords key_words(const CaptureRequestKey& key) {
    KeyWords words;
    std::memcpy(words.data(), key.data(), sizeof words);
    return words;
}

uint64_t request_hash(const CaptureRequestKey& key) {
    KeyWords words = key_words(key);
    return (words[0] * kHashMultipliers[0]) ^ (words[1] * kHashMultipliers[1]) ^ (words[2] * kHashMultipliers[2]);
}

// Compared as three words: comparing the bytes calls the library for every probe.
bool same_key(const CaptureRequestKey& a, const CaptureRequestKey& b) { return key_words(a) == key_words(b); }

// Where the key's probe starts in a table of this size.
size_t first_slot(const CaptureRequestKey& key, size_t table_size) {
    return static_cast<size_t>(request_hash(key) >> (64 - std::countr_zero(table_size)));
}

// The slot that holds this key, or the empty slot where it belongs.
CaptureRequestSlot& find_slot(std::vector<CaptureRequestSlot>& table, const CaptureRequestKey& key) {
    const size_t mask = table.size() - 1;
    size_t index = first_slot(key, table.size());
    while (table[index].used && !same_key(table[index].key, key)) index = (index + 1) & mask;
    return table[index];
}

// The table twice the size, with the same keys.
void grow(std::vector<CaptureRequestSlot>& table) {
    std::vector<CaptureRequestSlot> bigger(table.size() * 2);
    for (const auto& slot : table)
        if (slot.used) find_slot(bigger, slot.key) = slot;
    table = std::move(bigger);
}

// The slot for this key: its own, or the empty one it goes into, with the table grown first
// when one more key would fill more than three quarters of it.
CaptureRequestSlot& slot_for(CaptureWriter& writer, const CaptureRequestKey& key) {
    CaptureRequestSlot& slot = find_slot(writer.requests, key);
    if (slot.used || (writer.shared + 1) * 4 <= writer.requests.size() * 3) return slot;
    grow(writer.requests);
    return find_slot(writer.requests, key);
}

// A cursor into the writer's room for at least `size` more bytes.
uint8_t* room_for(CaptureWriter& writer, size_t size) {
    if (writer.exchanges.size() - writer.used < size)
        writer.exchanges.resize(std::max(kCaptureReserve, 2 * (writer.used + size)));
    return writer.exchanges.data() + writer.used;
}

constexpr size_t kLongestSharedRequest = std::tuple_size_v<CaptureRequestKey> - 1;

std::optional<CaptureRequestKey> request_key(std::span<const uint8_t> request) {
    if (request.size() > kLongestSharedRequest) return std::nullopt;
    CaptureRequestKey key{};
    std::ranges::copy(request, key.begin());
    key.back() = static_cast<uint8_t>(request.size());
    return key;
}

size_t echoed_prefix(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    size_t prefix = std::min(request.size(), reply.size());
    bool echoes = prefix > 0 && std::ranges::equal(request.first(prefix), reply.first(prefix));
    return echoes ? prefix : 0;
}

// The fewest bytes of the file a header field and an exchange take: a field's name and value
// lengths; an exchange's flags, its request (or the number of an earlier one), its reply's
// length and its time. Room is made for no more than the rest of the file can hold.
constexpr size_t kSmallestField = 2;
constexpr size_t kSmallestExchange = 4;

std::unexpected<std::string> ends_early() { return fail(std::string(kEndsEarly)); }

// Returns the request's place in the capture's requests.
Result<uint32_t> read_request(CaptureReader& in, uint8_t flags, Capture& capture, size_t number) {
    if (!(flags & kFlagNewRequest)) {
        auto reference = in.varint();
        if (!reference) return ends_early();
        if (*reference >= capture.requests.size()) return fail(fmt::format(fmt::runtime(kBadReference), number));
        return static_cast<uint32_t>(*reference);
    }
    auto request = in.blob();
    if (!request) return ends_early();
    if (request->size() > kMaxCaptureRequest)
        return fail(fmt::format(fmt::runtime(kRequestTooLong), number, request->size(), kMaxCaptureRequest));
    capture.requests.emplace_back(request->begin(), request->end());
    return static_cast<uint32_t>(capture.requests.size() - 1);
}

Result<CaptureExchange> read_exchange(CaptureReader& in, Capture& capture, uint64_t& previous_us, size_t number) {
    if (in.at >= in.bytes.size()) return ends_early();
    uint8_t flags = in.bytes[in.at++];
    if ((flags & ~kKnownFlags) != 0) return fail(fmt::format(fmt::runtime(kUnknownForm), number));
    CaptureExchange exchange;
    auto request = read_request(in, flags, capture, number);
    if (!request) return fail(request.error());
    exchange.request = *request;
    if (flags & kFlagReturned) {
        auto returned = in.varint();
        if (!returned || *returned > UINT32_MAX) return ends_early();
        exchange.returned = static_cast<uint32_t>(*returned);
    }
    auto reply = in.blob();
    if (!reply) return ends_early();
    // Checked before the reply is made, so that no length in the file decides what is allocated.
    const Bytes& request_bytes = capture.requests[exchange.request];
    size_t echoed = flags & kFlagEcho ? request_bytes.size() : 0;
    size_t expected = exchange.returned && !request_bytes.empty() ? reply_capture_size(request_bytes) : 0;
    if (echoed + reply->size() != expected)
        return fail(fmt::format(fmt::runtime(kReplyMismatch), number, echoed + reply->size(), expected));
    exchange.reply.reserve(expected);
    exchange.reply.insert(exchange.reply.end(), request_bytes.begin(), request_bytes.begin() + static_cast<ptrdiff_t>(echoed));
    exchange.reply.insert(exchange.reply.end(), reply->begin(), reply->end());
    if (flags & kFlagError) {
        auto error = in.text();
        if (!error) return ends_early();
        exchange.error = std::move(*error);
    }
    auto delta = in.varint();
    if (!delta) return ends_early();
    if (*delta > UINT64_MAX - previous_us) return fail(fmt::format(fmt::runtime(kTimeOverflow), number));
    exchange.elapsed_us = previous_us + *delta;
    previous_us = exchange.elapsed_us;
    return exchange;
}

Result<Capture> read_body(CaptureReader& in) {
    auto version = in.varint();
    if (!version) return ends_early();
    if (*version != kCaptureVersion) return fail(fmt::format(fmt::runtime(kUnknownVersion), *version, kCaptureVersion));
    Capture capture;
    auto fields = in.varint();
    if (!fields) return ends_early();
    if (*fields > (in.bytes.size() - in.at) / kSmallestField) return ends_early();
    capture.header.reserve(static_cast<size_t>(*fields));
    for (uint64_t i = 0; i < *fields; ++i) {
        auto name = in.text();
        auto value = name ? in.text() : std::nullopt;
        if (!value) return ends_early();
        capture.header.emplace_back(std::move(*name), std::move(*value));
    }
    auto count = in.varint();
    if (!count) return ends_early();
    if (*count > (in.bytes.size() - in.at) / kSmallestExchange) return ends_early();
    capture.exchanges.reserve(static_cast<size_t>(*count));
    uint64_t previous_us = 0;
    for (uint64_t i = 0; i < *count; ++i) {
        auto exchange = read_exchange(in, capture, previous_us, i + 1);
        if (!exchange) return fail(exchange.error());
        capture.exchanges.push_back(std::move(*exchange));
    }
    return capture;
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
    auto expected_request = exchange_request(cursor.capture, expected);
    if (!std::ranges::equal(expected_request, request)) {
        cursor.diverged =
            replay_divergence(cursor.next, capture_request_text(expected_request), capture_request_text(request));
        return nullptr;
    }
    ++cursor.next;
    return &expected;
}

uint64_t elapsed_us(const CaptureRecorder& recorder) {
    auto elapsed = std::chrono::steady_clock::now() - recorder.started;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace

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
    if (request.empty()) return std::string(kOpenText);
    if (request.size() <= kRequestBytesShown) return hex_compact(request);
    return fmt::format("{}... ({} bytes)", hex_compact(request.first(kRequestBytesShown)), request.size());
}

std::span<const uint8_t> exchange_request(const Capture& capture, const CaptureExchange& exchange) {
    return capture.requests.at(exchange.request);
}

void add_exchange(Capture& capture, std::span<const uint8_t> request, CaptureExchange exchange) {
    auto known = std::ranges::find_if(capture.requests, [&](const Bytes& kept) { return std::ranges::equal(kept, request); });
    if (known == capture.requests.end()) known = capture.requests.emplace(known, request.begin(), request.end());
    exchange.request = static_cast<uint32_t>(known - capture.requests.begin());
    capture.exchanges.push_back(std::move(exchange));
}

namespace {

// The exchange, with the request's key already made (none for a request too long to share).
void write_keyed_exchange(CaptureWriter& writer, const std::optional<CaptureRequestKey>& key,
                          std::span<const uint8_t> request, std::optional<uint32_t> returned,
                          std::span<const uint8_t> reply, std::string_view error, uint64_t elapsed_us) {
    if (writer.requests.empty()) writer.requests.resize(kFirstTableSize);
    CaptureRequestSlot* slot = key ? &slot_for(writer, *key) : nullptr;
    bool new_request = !slot || !slot->used;
    size_t echoed = echoed_prefix(request, reply);
    uint8_t* at = room_for(writer, kExchangeFieldsMax + request.size() + reply.size() + error.size());
    *at++ = static_cast<uint8_t>((new_request ? kFlagNewRequest : 0) | (returned ? kFlagReturned : 0) |
                                 (error.empty() ? 0 : kFlagError) | (echoed > 0 ? kFlagEcho : 0));
    if (new_request) {
        at = put_blob(at, request);
        // Numbered in the order they first appear, which is how the reader counts them too.
        uint64_t number = writer.shared + writer.unshared;
        if (slot) {
            *slot = {*key, number, true};
            ++writer.shared;
        } else {
            ++writer.unshared;
        }
    } else {
        at = put_varint(at, slot->number);
    }
    if (returned) at = put_varint(at, *returned);
    at = put_blob(at, reply.subspan(echoed));
    if (!error.empty()) at = put_blob(at, text_bytes(error));
    at = put_varint(at, elapsed_us - std::min(writer.previous_us, elapsed_us));
    writer.used = static_cast<size_t>(at - writer.exchanges.data());
    writer.previous_us = elapsed_us;
    ++writer.count;
}

}  // namespace

void write_exchange(CaptureWriter& writer, std::span<const uint8_t> request, std::optional<uint32_t> returned,
                    std::span<const uint8_t> reply, std::string_view error, uint64_t elapsed_us) {
    write_keyed_exchange(writer, request_key(request), request, returned, reply, error, elapsed_us);
}

Bytes finish_capture(const std::vector<CaptureField>& header, CaptureWriter writer) {
    Bytes front(kCaptureMagic.begin(), kCaptureMagic.end());
    put_varint(front, kCaptureVersion);
    put_varint(front, header.size());
    for (const auto& [name, value] : header) {
        put_text(front, name);
        put_text(front, value);
    }
    put_varint(front, writer.count);
    // The exchanges stay in the memory they were written to and the front moves in before them,
    // so a whole dump's recording is not copied into fresh memory at the end of every job.
    Bytes out = std::move(writer.exchanges);
    out.resize(writer.used);
    out.insert(out.begin(), front.begin(), front.end());
    Sha256Digest checksum = sha256(out);
    out.insert(out.end(), checksum.begin(), checksum.end());
    return out;
}

Bytes encode_capture(const Capture& capture) {
    CaptureWriter writer;
    for (const auto& exchange : capture.exchanges)
        write_exchange(writer, exchange_request(capture, exchange), exchange.returned, exchange.reply, exchange.error,
                       exchange.elapsed_us);
    return finish_capture(capture.header, std::move(writer));
}

Result<Capture> decode_capture(std::span<const uint8_t> bytes) {
    if (bytes.size() < kCaptureMagic.size() || !std::ranges::equal(bytes.first(kCaptureMagic.size()), kCaptureMagic))
        return fail(std::string(kNotCapture));
    if (bytes.size() < kCaptureMagic.size() + kChecksumSize) return ends_early();
    auto body = bytes.first(bytes.size() - kChecksumSize);
    if (!std::ranges::equal(sha256(body), bytes.last(kChecksumSize))) return fail(std::string(kBadChecksum));
    CaptureReader in{body, kCaptureMagic.size()};
    auto capture = read_body(in);
    if (capture && in.at != body.size()) return fail(std::string(kExtraBytes));
    return capture;
}

std::vector<CaptureField> capture_header_start(std::span<const uint8_t> first_bytes) {
    std::vector<CaptureField> fields;
    if (first_bytes.size() < kCaptureMagic.size() ||
        !std::ranges::equal(first_bytes.first(kCaptureMagic.size()), kCaptureMagic))
        return fields;
    CaptureReader in{first_bytes, kCaptureMagic.size()};
    auto version = in.varint();
    auto count = version == kCaptureVersion ? in.varint() : std::nullopt;
    for (uint64_t i = 0; count && i < *count; ++i) {
        auto name = in.text();
        auto value = name ? in.text() : std::nullopt;
        if (!value) break;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

Transport recording_transport(Transport inner, std::shared_ptr<CaptureRecorder> recorder) {
    return [inner = std::move(inner), recorder = std::move(recorder)](std::span<uint8_t> buffer) -> Result<uint32_t> {
        // The buffer is overwritten by the reply, so the request is kept first, in the form of its
        // key. Made here, it is read only after the call: reading back bytes just stored one by
        // one as words would wait for the stores on every request.
        CaptureRequestKey request{};
        size_t request_size = std::min(request_capture_size(buffer), kWriteCaptureSize);
        std::copy_n(buffer.begin(), request_size, request.begin());
        request.back() = static_cast<uint8_t>(request_size);
        auto kept = std::span(request).first(request_size);
        auto returned = inner(buffer);
        uint64_t elapsed = elapsed_us(*recorder);
        if (returned) {
            auto reply = buffer.first(std::min(buffer.size(), reply_capture_size(kept)));
            write_keyed_exchange(recorder->writer, request, kept, *returned, reply, {}, elapsed);
        } else {
            write_keyed_exchange(recorder->writer, request, kept, std::nullopt, {}, returned.error(), elapsed);
        }
        return returned;
    };
}

void record_open(CaptureRecorder& recorder, const std::optional<std::string>& error) {
    write_exchange(recorder.writer, {}, std::nullopt, {}, error.value_or(""), elapsed_us(recorder));
}

Bytes take_recorded_capture(CaptureRecorder& recorder) {
    return finish_capture(recorder.header, std::exchange(recorder.writer, {}));
}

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
    const CaptureExchange& unused = cursor.capture.exchanges[cursor.next];
    cursor.diverged = replay_divergence(cursor.next, capture_request_text(exchange_request(cursor.capture, unused)), kJobEnded);
}

}  // namespace kelmora
