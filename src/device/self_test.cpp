#include "device/self_test.hpp"

#include "device/efuse_program.hpp"
#include "device/guard.hpp"
#include "planning/append_planner.hpp"
#include "device/simulated_adapter.hpp"
#include "image/synthetic_image.hpp"

#include <algorithm>
#include <memory>

namespace kelmora {

namespace {

constexpr std::string_view kFabricatedMac = "88C9B34A710E";
constexpr std::string_view kChangedMac = "88C9B34A710F";
constexpr uint16_t kSyntheticEnd = 0x023;
constexpr size_t kSyntheticFree = 1253;
constexpr uint8_t kSyntheticE85b = 0x02;
constexpr uint8_t kAllowlistProbeE85b = 0x19;
constexpr uint8_t kProbeE85bBytes[] = {0x00, 0x19, 0xC4, 0xFF};
constexpr uint16_t kProbeIndexes[] = {0x000, 0x001, 0x200, 0x3FF};
constexpr uint16_t kRefusedCommands[] = {0x0000, 0x4000, 0x8400, 0x8800, 0xC000};

Status check(bool ok, std::string_view name) {
    if (ok) return {};
    return fail("self-test failed: " + std::string(name));
}

Status check_plain(bool ok, std::string_view message) {
    if (ok) return {};
    return fail(std::string(message));
}

// An armed dump-mode device whose transport is never reached: only the guard is asked.
ControlDevice guard_probe(const UnlockPayload& unlock, uint8_t captured) {
    Transport offline = [](std::span<uint8_t>) -> Result<uint32_t> { return fail("offline"); };
    ControlDevice device = make_control_device(offline, DeviceMode::Dump, unlock);
    device.armed = true;
    device.captured_e85b = captured;
    return device;
}

std::optional<Bytes> guarded_command(const ControlDevice& device, uint16_t word) {
    const uint8_t data[] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    auto packet = guard_write(device, kRegDd04, data);
    if (!packet) return std::nullopt;
    return *packet;
}

Bytes expected_write(std::initializer_list<uint8_t> head) {
    Bytes packet(head);
    packet.resize(kPacketSize, 0);
    return packet;
}

Status packet_builders(const UnlockPayload& unlock) {
    Bytes read = expected_write({0x04, 0xDD, 0x04, 0x00, 0xFF, 0x01});
    std::fill(read.begin() + kPacketHeaderSize, read.end(), kReadSentinel);
    auto built = build_read_packet(kPlaSpace, kRegDd04, 4);
    if (auto ok = check_plain(built && *built == read, "Read packet self-check failed"); !ok) return ok;

    for (uint8_t captured : kProbeE85bBytes) {
        ControlDevice device = guard_probe(unlock, captured);
        for (uint8_t value : {captured, static_cast<uint8_t>(captured | kE85bPrepareBits)}) {
            const uint8_t data[] = {value};
            auto packet = guard_write(device, kRegE85B, data);
            bool ok = packet && *packet == expected_write({0x58, 0xE8, 0x04, 0x00, 0x08, 0x01, 0, 0, 0, value});
            if (auto packed = check_plain(ok, "Byte-write packing self-check failed"); !packed) return packed;
        }
    }
    ControlDevice device = guard_probe(unlock, kAllowlistProbeE85b);
    for (uint16_t index : kProbeIndexes) {
        auto word = static_cast<uint16_t>(kCommandNormalRead | index);
        auto packet = guarded_command(device, word);
        bool ok = packet == expected_write({0x04, 0xDD, 0x04, 0x00, 0x03, 0x01, static_cast<uint8_t>(word),
                                            static_cast<uint8_t>(word >> 8)});
        if (auto packed = check_plain(ok, "Word-write packing self-check failed"); !packed) return packed;
    }
    for (uint16_t word : kRefusedCommands) {
        bool refused = !guarded_command(device, word);
        if (auto ok = check_plain(refused, "Normal-read command allowlist self-check failed"); !ok) return ok;
    }
    return {};
}

Status dump_allowlist(const UnlockPayload& unlock) {
    ControlDevice device = guard_probe(unlock, kAllowlistProbeE85b);
    size_t accepted = 0;
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        if (!guarded_command(device, static_cast<uint16_t>(word))) continue;
        bool normal_read = word >= kCommandNormalRead && word <= kLastNormalRead;
        if (auto ok = check(normal_read, "dump allowlist admits a non-read DD04 command"); !ok) return ok;
        ++accepted;
    }
    return check(accepted == kDwordCount, "dump allowlist size");
}

Status synthetic_parses(const EfuseDump& image) {
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    bool framed = stream->end == kSyntheticEnd && stream->free_bytes() == kSyntheticFree;
    if (auto ok = check(framed, "synthetic stream end and free space"); !ok) return ok;
    PairList mac = effective_pairs(stream->records, RecordKind::Pla, kMacAddr, kMacLength);
    return check(pairs_hex(mac) == kFabricatedMac, "synthetic MAC");
}

std::shared_ptr<SimulatedAdapter> fresh_model(const EfuseDump& image, const UnlockPayload& unlock) {
    return std::make_shared<SimulatedAdapter>(simulated_adapter(image, unlock));
}

DwordWrite expected_dword(uint16_t index, uint32_t old_dword, uint32_t new_dword, uint32_t program_dword) {
    return {index, old_dword, new_dword, program_dword, {}};
}

Result<ChangePlan> mac_change(const EfuseDump& image, const UnlockPayload& unlock) {
    auto plan = plan_append(image, PlanRequest{std::string(kChangedMac), std::nullopt, false, false});
    if (!plan) return plan;
    std::vector<DwordWrite> want = {expected_dword(8, 0xFF010101, 0x20010101, 0x20FFFFFF),
                                    expected_dword(9, 0xFFFFFFFF, 0xFF0F05C0, 0xFF0F05C0)};
    if (auto ok = check(plan->dwords == want, "MAC change dwords"); !ok) return fail(ok.error());
    const std::vector<uint16_t> commit_last = {9, 8};
    if (auto ok = check(plan->execution_order == commit_last, "commit-last order"); !ok) return fail(ok.error());

    auto model = fresh_model(image, unlock);
    ControlDevice device = simulated_device(model, plan->dwords);
    auto report = program_plan(device, *plan);
    if (!report) return fail(report.error().message);
    bool written = report->verified == commit_last && model->programmed == commit_last && model->e85b == kSyntheticE85b;
    if (auto ok = check(written, "simulated write"); !ok) return fail(ok.error());
    if (auto ok = check(model->image == plan->after_image, "simulated image equals plan"); !ok) return fail(ok.error());
    return plan;
}

Status revert_by_append(const ChangePlan& changed) {
    auto plan = plan_append(changed.after_image, PlanRequest{std::string(kFabricatedMac), std::nullopt, false, false});
    if (!plan) return fail(plan.error());
    std::vector<DwordWrite> want = {expected_dword(9, 0xFF0F05C0, 0x200F05C0, 0x20FFFFFF),
                                    expected_dword(10, 0xFFFFFFFF, 0xFF0E05C0, 0xFF0E05C0)};
    return check(plan->dwords == want, "revert dwords");
}

Status mid_plan_failure(const EfuseDump& image, const ChangePlan& plan, const UnlockPayload& unlock) {
    const auto& order = plan.execution_order;
    for (size_t p = 0; p + 1 < order.size(); ++p) {
        auto model = fresh_model(image, unlock);
        model->margin_fault = order[p];
        ControlDevice device = simulated_device(model, plan.dwords);
        auto report = program_plan(device, plan);
        if (report) return fail("failure not detected");
        if (auto ok = check(report.error().message.find("NEVER RETRY") != std::string::npos, "failure stops"); !ok)
            return ok;
        auto stream = parse_stream(model->image);
        if (!stream) return fail(stream.error());
        std::vector<uint16_t> reached(order.begin(), order.begin() + static_cast<ptrdiff_t>(p) + 1);
        bool invisible = model->programmed == reached && stream->end == kSyntheticEnd &&
                         model->image[kSyntheticEnd] == kTerminator && model->e85b == kSyntheticE85b;
        if (auto ok = check(invisible, "partial write stays invisible"); !ok) return ok;
    }
    return {};
}

Status unarmed_write(const EfuseDump& image, const ChangePlan& plan, const UnlockPayload& unlock) {
    auto model = fresh_model(image, unlock);
    ControlDevice device = simulated_device(model, plan.dwords);
    auto packet = build_read_packet(kPlaSpace, kRegDd04, 4);
    if (!packet) return fail(packet.error());
    (*packet)[4] = 0x03;
    auto sent = send_request(device, kOidRegisterWrite, *packet);
    return check(!sent && model->request_log.empty(), "unarmed write refused before I/O");
}

}  // namespace

Result<std::vector<std::string>> run_self_test(const UnlockPayload& unlock) {
    std::vector<std::string> lines;
    if (auto ok = packet_builders(unlock); !ok) return fail(ok.error());
    lines.emplace_back("packet builders match the reference bytes");
    if (auto ok = dump_allowlist(unlock); !ok) return fail(ok.error());
    lines.emplace_back("dump-mode DD04 allowlist: exactly 1024 normal-read commands");
    const EfuseDump image = synthetic_image();
    if (auto ok = synthetic_parses(image); !ok) return fail(ok.error());
    lines.emplace_back("synthetic test image parses: end 0x023, 1253 bytes free, fabricated MAC 88C9B34A710E");
    auto plan = mac_change(image, unlock);
    if (!plan) return fail(plan.error());
    lines.emplace_back("MAC change plan (..0E -> ..0F): one 4-byte record, simulated write verified, order 9, 8");
    if (auto ok = revert_by_append(*plan); !ok) return fail(ok.error());
    lines.emplace_back("revert plan (..0F -> ..0E) appends one record after the first");
    if (auto ok = mid_plan_failure(image, *plan, unlock); !ok) return fail(ok.error());
    lines.emplace_back("mid-plan failure leaves new records invisible behind the old terminator");
    if (auto ok = unarmed_write(image, *plan, unlock); !ok) return fail(ok.error());
    lines.emplace_back("unarmed writes and gated serial requests are refused before any I/O");
    return lines;
}

}  // namespace kelmora
