#include "history/interrupted_switch.hpp"

#include "history/kill_plan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kOutsideArea = "Interrupted switch range is outside the allowed area";
constexpr std::string_view kNothingToFinish = "Nothing to finish: those bytes are already zero";
constexpr std::string_view kRunningMacDiffers =
    "The adapter's stored MAC differs from its running MAC; unplug and replug it, then read it again.";
constexpr std::string_view kNeedsBackup = "Restore needs a valid backup file.";
constexpr std::string_view kFirstImageUnreadable = "The first image in the backup cannot be read.";
constexpr std::string_view kNoFactoryMac = "No factory MAC record found in the backup's first image.";
constexpr std::string_view kSerialNotRestorable = "The original serial source is not supported, so it cannot be restored.";
constexpr std::string_view kAlreadyOriginal = "The adapter already has its original MAC and serial.";

uint8_t lane(uint32_t dword, size_t k) { return static_cast<uint8_t>(dword >> (8 * k)); }

// A partly programmed byte has lost some of the bits being cleared and nothing else.
bool between(uint8_t byte, uint8_t old_byte, uint8_t new_byte) {
    return (byte & ~old_byte) == 0 && (byte & new_byte) == new_byte;
}

struct OriginalSerial {
    std::optional<std::string> custom;
    bool follows = false;
    bool none = false;
};

std::optional<OriginalSerial> original_serial(const Identity& id) {
    if (id.serial_index == kSerialNone) return OriginalSerial{std::nullopt, false, true};
    if (id.serial_index == kSerialFollowsMac) return OriginalSerial{std::nullopt, true, false};
    if (id.serial_index == kSerialCustom && id.stored_serial) return OriginalSerial{id.stored_serial, false, false};
    return std::nullopt;
}

}  // namespace

bool plan_consistent(const ChangePlan& plan, std::span<const uint8_t> image) {
    if (image.size() != plan.after_image.size()) return false;
    std::vector<bool> planned(image.size() / 4 + 1, false);
    for (const auto& write : plan.dwords) {
        if (size_t(write.index) * 4 + 4 > image.size()) return false;
        planned[write.index] = true;
        for (size_t k = 0; k < 4; ++k)
            if (!between(image[write.index * 4 + k], lane(write.old_dword, k), lane(write.new_dword, k))) return false;
    }
    for (size_t b = 0; b < image.size(); ++b)
        if (!planned[b / 4] && image[b] != plan.after_image[b]) return false;
    return true;
}

std::vector<SwitchRange> switch_ranges(const ChangePlan& plan) {
    std::vector<SwitchRange> ranges;
    for (const auto& record : plan.records) ranges.push_back({record.offset, record.bytes.size()});
    return ranges;
}

Result<ChangePlan> plan_finish_switch(std::span<const uint8_t> image, std::span<const SwitchRange> ranges,
                                      const MacAddress& running_mac) {
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    // The executor arms against the running MAC, so a stored MAC the chip has not loaded yet
    // must first be loaded by replugging.
    if (identity_of(stream->records).mac != running_mac.canonical()) return fail(std::string(kRunningMacDiffers));
    std::vector<uint16_t> offsets;
    for (const auto& range : ranges) {
        if (range.offset == 0 || range.length == 0 || range.offset + range.length > kNormalStreamEnd)
            return fail(std::string(kOutsideArea));
        auto bytes = image.subspan(range.offset, range.length);
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x00; })) continue;
        auto record = std::find_if(stream->records.begin(), stream->records.end(), [&](const EfuseRecord& r) {
            return r.offset == range.offset && r.kind != RecordKind::Dead && r.bytes.size() == range.length;
        });
        if (record == stream->records.end())
            return fail(fmt::format("Bytes at {} are neither zero nor the record that was being switched off", hex4(range.offset)));
        if (!is_mac_or_serial_record(*record)) return fail(not_mac_or_serial_message(range.offset));
        offsets.push_back(range.offset);
    }
    if (offsets.empty()) return fail(std::string(kNothingToFinish));
    return plan_kill(image, offsets);
}

Result<RestoreProposal> plan_restore_original(std::span<const uint8_t> image, const std::optional<EfuseDump>& first_image) {
    if (!first_image) return fail(std::string(kNeedsBackup));
    auto first = check_plannable(*first_image);
    if (!first) return fail(std::string(kFirstImageUnreadable));
    auto mac = factory_mac(first->records);
    if (!mac) return fail(std::string(kNoFactoryMac));
    auto serial = original_serial(identity_of(first->records));
    if (!serial) return fail(std::string(kSerialNotRestorable));
    auto proposal = propose_change(image, mac->canonical(), serial->custom, serial->follows, serial->none);
    if (!proposal) return fail(proposal.error());
    if (proposal->steps.front().dwords.empty()) return RestoreProposal{std::nullopt, std::string(kAlreadyOriginal)};
    return RestoreProposal{std::move(*proposal), {}};
}

}  // namespace kelmora
