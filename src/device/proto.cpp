#include "device/proto.hpp"

#include "device/guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kReadPacketSize = "Unexpected register-read packet size";
constexpr std::string_view kReadPacketBad = "Unexpected register-read packet";
constexpr std::string_view kWriteOutsideAllowlist = "Register-write address/count/byte-enable outside allowlist";
constexpr std::string_view kNoncanonicalWrite = "Noncanonical write data, lanes, space or padding";
constexpr std::string_view kUnlockBad = "Unexpected unlock payload";
constexpr std::string_view kOidOutside = "OID outside the unlock/read/allowlisted-write interface";
constexpr std::string_view kUnknownPurpose = "Unknown write purpose";
constexpr std::string_view kOuterAltered = "Driver altered outer OID/tag header";
constexpr std::string_view kReadHeaderAltered = "Driver altered register-read header";
constexpr std::string_view kSentinelUnchanged = "Unchanged sentinel response: register-read gate may be closed";
constexpr std::string_view kBadUnlockSetting =
    "KELMORA_UNLOCK_PAYLOAD must be exactly 8 hex digits; no adapter was opened";

// A driver that expects another key fails the unlock call itself; the system's text alone
// ("Invalid parameter") would not point at the setting that fixes it.
constexpr std::string_view kUnlockRefused =
    "{} The driver refused the unlock key: set KELMORA_UNLOCK_PAYLOAD to the 8 hex digits of the key it expects, "
    "then read the adapter again.";
constexpr std::string_view kBuiltInKeyTried = " The built-in key was tried, as KELMORA_UNLOCK_PAYLOAD sets no other.";

constexpr uint8_t kDd00ByteEnable = 0x0F;
constexpr uint8_t kDd04ByteEnable = 0x03;
constexpr uint8_t kE858ByteEnable = 0x08;
constexpr uint16_t kWriteCount = 4;

// What a request expects back, decided while checking it.
struct Checked {
    size_t expected_count = 0;
    bool is_read = false;
    uint16_t read_count = 0;
    bool data_write = false;  // a DD00 write on a plan-bound device
};

DeviceResult<Checked> check_read(std::span<const uint8_t> payload) {
    if (payload.size() != kPacketSize) return device_fail(std::string(kReadPacketSize));
    if (payload[4] != kReadByteEnable) return device_fail(std::string(kReadPacketBad));
    uint16_t count = le16(payload, 2);
    auto rebuilt = build_read_packet(payload[5], le16(payload, 0), count);
    if (!rebuilt) return device_fail(rebuilt.error());
    if (!std::ranges::equal(*rebuilt, payload)) return device_fail(std::string(kReadPacketBad));
    return Checked{kReadReplyCount, true, count, false};
}

// The register and guard input a write packet's header selects, or nothing outside the allowlist.
struct WriteTarget {
    uint16_t reg;
    std::span<const uint8_t> data;
};

std::optional<WriteTarget> write_target(const ControlDevice& device, std::span<const uint8_t> payload) {
    uint16_t address = le16(payload, 0);
    bool plain_dword = le16(payload, 2) == kWriteCount && payload[5] == kPlaSpace;
    if (!plain_dword) return std::nullopt;
    uint8_t byte_enable = payload[4];
    auto data = payload.subspan(kPacketHeaderSize);
    if (address == kRegDd00 && byte_enable == kDd00ByteEnable && device.mode == DeviceMode::PlanBound)
        return WriteTarget{kRegDd00, data.first(4)};
    if (address == kRegDd04 && byte_enable == kDd04ByteEnable) return WriteTarget{kRegDd04, data.first(2)};
    if (address == kRegE858 && byte_enable == kE858ByteEnable) return WriteTarget{kRegE85B, data.subspan(3, 1)};
    return std::nullopt;
}

bool is_program_command(std::span<const uint8_t> data) {
    return (data[1] & (kCommandMask >> 8)) == (kCommandProgram >> 8);
}

DeviceResult<Checked> check_write(ControlDevice& device, std::span<const uint8_t> payload) {
    bool sized = payload.size() == kPacketSize;
    bool allowed = device.mode == DeviceMode::PlanBound ? sized
                   : device.mode == DeviceMode::Dump   ? sized && device.armed
                                                       : false;
    if (!allowed) return device_fail(std::string(kWritesNotArmed));
    auto target = write_target(device, payload);
    if (!target) return device_fail(std::string(kWriteOutsideAllowlist));
    auto canonical = guard_write(device, target->reg, target->data);
    if (!canonical) return std::unexpected(canonical.error());
    if (!std::ranges::equal(*canonical, payload)) return device_fail(std::string(kNoncanonicalWrite));
    bool plan_bound = device.mode == DeviceMode::PlanBound;
    if (plan_bound && target->reg == kRegDd04 && is_program_command(target->data)) {
        auto claimed = claim_program_command(device);
        if (!claimed) return std::unexpected(claimed.error());
    }
    return Checked{kWriteReplyCount, false, 0, plan_bound && target->reg == kRegDd00};
}

DeviceResult<Checked> check_request(ControlDevice& device, uint32_t oid, std::span<const uint8_t> payload) {
    switch (oid) {
        case kOidRegisterRead: return check_read(payload);
        case kOidRegisterWrite: return check_write(device, payload);
        case kOidUnlock:
            if (!std::ranges::equal(payload, device.unlock_payload)) return device_fail(std::string(kUnlockBad));
            return Checked{kUnlockReplyCount, false, 0, false};
        default: return device_fail(std::string(kOidOutside));
    }
}

DeviceStatus check_read_reply(std::span<const uint8_t> sent, std::span<const uint8_t> reply, uint16_t count) {
    if (!std::ranges::equal(reply.first(kPacketHeaderSize), sent.first(kPacketHeaderSize)))
        return device_fail(std::string(kReadHeaderAltered));
    auto value = reply.subspan(kPacketHeaderSize, count);
    if (std::ranges::all_of(value, [](uint8_t b) { return b == kReadSentinel; }))
        return device_fail(std::string(kSentinelUnchanged));
    return {};
}

std::vector<std::string_view> purposes_of(DeviceMode mode) {
    if (mode == DeviceMode::PlanBound)
        return {kPurposeE85bPrepare, kPurposeE85bRestore, kPurposeNormalRead, kPurposeData, kPurposeProgram,
                kPurposeMargin};
    return {kPurposeE85bPrepare, kPurposeE85bRestore, kPurposeNormalRead};
}

}  // namespace

Result<UnlockPayload> load_unlock_payload(std::optional<std::string> env_value) {
    if (!env_value) return kDefaultUnlockPayload;
    auto bytes = env_value->size() == 2 * kUnlockPayloadSize ? parse_hex(*env_value) : std::nullopt;
    if (!bytes) return fail(std::string(kBadUnlockSetting));
    UnlockPayload payload{};
    std::ranges::copy(*bytes, payload.begin());
    return payload;
}

ControlDevice make_control_device(Transport transport, DeviceMode mode, const UnlockPayload& unlock,
                                  std::span<const DwordWrite> plan_dwords) {
    ControlDevice device;
    device.transport = std::move(transport);
    device.unlock_payload = unlock;
    device.mode = mode;
    for (auto purpose : purposes_of(mode)) device.write_counts.emplace(purpose, 0);
    if (mode == DeviceMode::PlanBound)
        for (const auto& write : plan_dwords) device.plan_allowlist.emplace(write.index, write);
    return device;
}

Bytes outer_buffer(uint32_t oid, std::span<const uint8_t> payload) {
    Bytes buffer(kOuterHeaderSize + payload.size(), 0);
    std::ranges::copy(le32_bytes(oid), buffer.begin());
    std::ranges::copy(payload, buffer.begin() + kOuterHeaderSize);
    return buffer;
}

DeviceResult<Bytes> send_request(ControlDevice& device, uint32_t oid, std::span<const uint8_t> payload) {
    auto checked = check_request(device, oid, payload);
    if (!checked) return std::unexpected(checked.error());
    // Only a data write that succeeded just before a program command may feed it: any other write
    // that may have reached the adapter (another dword's data, a read command, E85B) can leave
    // other bytes in its data latch.
    if (!checked->is_read) device.fresh_data.reset();
    Bytes buffer = outer_buffer(oid, payload);
    const Bytes sent_header(buffer.begin(), buffer.begin() + kOuterHeaderSize);
    auto returned = device.transport(buffer);
    if (!returned)
        return device_fail(returned.error(), DeviceErrorKind::CallFailed);
    if (*returned != checked->expected_count)
        return device_fail(
            fmt::format("Unexpected returned byte count: {}; expected {}", *returned, checked->expected_count));
    if (!std::equal(sent_header.begin(), sent_header.end(), buffer.begin()))
        return device_fail(std::string(kOuterAltered));
    Bytes reply(buffer.begin() + kOuterHeaderSize, buffer.begin() + static_cast<ptrdiff_t>(checked->expected_count));
    if (checked->is_read) {
        auto valid = check_read_reply(payload, reply, checked->read_count);
        if (!valid) return std::unexpected(valid.error());
    }
    if (checked->data_write) device.fresh_data = device.bound_index;
    return reply;
}

DeviceResult<Bytes> read_register(ControlDevice& device, uint16_t address, uint16_t count) {
    auto packet = build_read_packet(kPlaSpace, address, count);
    if (!packet) return device_fail(packet.error());
    auto reply = send_request(device, kOidRegisterRead, *packet);
    if (!reply) return std::unexpected(reply.error());
    auto value = reply->begin() + kPacketHeaderSize;
    return Bytes(value, value + count);
}

DeviceResult<uint32_t> read_dword_register(ControlDevice& device, uint16_t address) {
    auto bytes = read_register(device, address, 4);
    if (!bytes) return std::unexpected(bytes.error());
    return le32(*bytes, 0);
}

DeviceResult<uint8_t> read_e85b(ControlDevice& device) {
    auto bytes = read_register(device, kRegE858, 4);
    if (!bytes) return std::unexpected(bytes.error());
    return (*bytes)[3];
}

DeviceStatus write_register(ControlDevice& device, uint16_t reg, std::span<const uint8_t> data,
                            std::string_view purpose) {
    auto counter = device.write_counts.find(std::string(purpose));
    if (counter == device.write_counts.end()) return device_fail(std::string(kUnknownPurpose));
    auto packet = guard_write(device, reg, data);
    if (!packet) return std::unexpected(packet.error());
    auto reply = send_request(device, kOidRegisterWrite, *packet);
    if (!reply) return std::unexpected(reply.error());
    ++counter->second;
    return {};
}

DeviceStatus write_command(ControlDevice& device, uint16_t word, std::string_view purpose) {
    const uint8_t data[] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return write_register(device, kRegDd04, data, purpose);
}

DeviceStatus write_e85b(ControlDevice& device, uint8_t value, std::string_view purpose) {
    const uint8_t data[] = {value};
    return write_register(device, kRegE85B, data, purpose);
}

DeviceResult<RegisterSnapshot> take_snapshot(ControlDevice& device) {
    auto unlocked = send_request(device, kOidUnlock, device.unlock_payload);
    if (!unlocked && unlocked.error().kind == DeviceErrorKind::CallFailed) {
        DeviceError refused = unlocked.error();
        refused.message = fmt::format(fmt::runtime(kUnlockRefused), refused.message);
        if (device.unlock_payload == kDefaultUnlockPayload) refused.message += kBuiltInKeyTried;
        return std::unexpected(refused);
    }
    if (!unlocked) return std::unexpected(unlocked.error());
    RegisterSnapshot snapshot;
    auto tcr = read_register(device, kRegTcr, 4);
    if (!tcr) return std::unexpected(tcr.error());
    snapshot.tcr_version = le16(*tcr, 2) & kTcrVersionMask;
    auto mac = read_register(device, kRegPlaMac, 8);
    if (!mac) return std::unexpected(mac.error());
    std::copy_n(mac->begin(), snapshot.mac.size(), snapshot.mac.begin());
    auto e85b = read_e85b(device);
    if (!e85b) return std::unexpected(e85b.error());
    snapshot.e85b = *e85b;
    auto dd00 = read_dword_register(device, kRegDd00);
    if (!dd00) return std::unexpected(dd00.error());
    snapshot.dd00 = *dd00;
    auto dd04 = read_dword_register(device, kRegDd04);
    if (!dd04) return std::unexpected(dd04.error());
    snapshot.dd04 = static_cast<uint16_t>(*dd04);
    return snapshot;
}

}  // namespace kelmora
