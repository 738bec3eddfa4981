#include "device/efuse_read.hpp"

#include "device/guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace kelmora {

namespace {

constexpr std::string_view kIndexRange = "Dword index must be 0..0x3FF";
constexpr std::string_view kNotPrepared = "E85B differs from its captured original byte; refusing to prepare";
constexpr std::string_view kPrepareReadback = "E85B preparation readback failed; write may have been skipped";
constexpr std::string_view kNormalReadMismatch = "DD04 mode/index readback differs from the normal-read command";
constexpr std::string_view kRestoreReadback = "Restored E85B did not read back as the original byte";
constexpr std::string_view kFinalE85b = "Final E85B differs from the original";
constexpr uint16_t kStatusModeIndexMask = 0x7FFF;  // everything but the read busy bit
constexpr uint16_t kCommandLowBits = 0x0FFF;       // keeps the margin bit in the expected status
constexpr uint8_t kE85bMaskedBits = 0x3B;

}  // namespace

DeviceStatus poll_status(ControlDevice& device, uint16_t mask, uint16_t expected, uint16_t busy_bit,
                         std::string_view mismatch, std::string_view timeout) {
    for (uint32_t reads = 0; reads < kPollLimit; ++reads) {
        auto status = read_dword_register(device, kRegDd04);
        if (!status) return std::unexpected(status.error());
        auto word = static_cast<uint16_t>(*status);
        if ((word & mask) != expected) return device_fail(std::string(mismatch));
        if (!(word & busy_bit)) return {};
    }
    return device_fail(std::string(timeout));
}

namespace {

DeviceResult<uint32_t> prepare_and_read(ControlDevice& device, uint16_t index) {
    auto prepared = static_cast<uint8_t>(device.captured_e85b | kE85bPrepareBits);
    auto written = write_e85b(device, prepared, kPurposeE85bPrepare);
    if (!written) return std::unexpected(written.error());
    auto readback = read_e85b(device);
    if (!readback) return std::unexpected(readback.error());
    if (*readback != prepared) return device_fail(std::string(kPrepareReadback));
    auto started = write_command(device, kCommandNormalRead | index, kPurposeNormalRead);
    if (!started) return std::unexpected(started.error());
    auto polled = poll_status(device, kStatusModeIndexMask, index, kReadBusyBit, kNormalReadMismatch,
                              fmt::format("DD04 poll timeout at index 0x{:03X} after {} reads", index, kPollLimit));
    if (!polled) return std::unexpected(polled.error());
    return read_dword_register(device, kRegDd00);
}

size_t count_differences(const EfuseDump& first, const EfuseDump& second) {
    size_t count = 0;
    for (size_t i = 0; i < first.size(); ++i) count += first[i] != second[i];
    return count;
}

DeviceResult<EfuseDump> read_pass(ControlDevice& device, const Progress& progress, uint32_t progress_base) {
    EfuseDump image;
    image.reserve(kEfuseSize);
    for (uint32_t index = 0; index < kDwordCount; ++index) {
        auto dword = prepared_read(device, index);
        if (!dword) return std::unexpected(dword.error());
        std::ranges::copy(le32_bytes(*dword), std::back_inserter(image));
        if (progress) progress(progress_base + index + 1);
    }
    return image;
}

}  // namespace

DeviceResult<uint32_t> prepared_read(ControlDevice& device, uint32_t index) {
    if (index > kIndexMask) return device_fail(std::string(kIndexRange));
    if (!device.armed) return device_fail(std::string(kNotPrepared));
    auto current = read_e85b(device);
    if (!current) return std::unexpected(current.error());
    if (*current != device.captured_e85b) return device_fail(std::string(kNotPrepared));
    auto read = prepare_and_read(device, static_cast<uint16_t>(index));
    // The prepared byte is put back whatever the read did, and a failed restore outweighs it.
    auto restored = restore_e85b(device, device.captured_e85b, true);
    if (!restored) return std::unexpected(restored.error());
    return read;
}

DeviceResult<uint32_t> command_read(ControlDevice& device, uint16_t index, uint16_t command) {
    auto purpose = command == kCommandMarginRead ? kPurposeMargin : kPurposeNormalRead;
    auto started = write_command(device, index | command, purpose);
    if (!started) return std::unexpected(started.error());
    auto expected = static_cast<uint16_t>(index | (command & kCommandLowBits));
    auto polled = poll_status(device, kStatusModeIndexMask, expected, kReadBusyBit, kUnexpectedModeOrIndex,
                              kPollLimitReached);
    if (!polled) return std::unexpected(polled.error());
    return read_dword_register(device, kRegDd00);
}

DeviceStatus restore_e85b(ControlDevice& device, uint8_t original, bool prefixed) {
    auto inner = [&]() -> DeviceStatus {
        auto written = write_e85b(device, original, kPurposeE85bRestore);
        if (!written) return written;
        auto readback = read_e85b(device);
        if (!readback) return std::unexpected(readback.error());
        if (*readback != original) return device_fail(std::string(kRestoreReadback));
        return {};
    }();
    if (inner) return {};
    std::string byte = prefixed ? fmt::format("0x{:02X}", original) : fmt::format("{:02X}", original);
    return device_fail(fmt::format("E85B RESTORATION NOT VERIFIED: original {}: {}", byte, inner.error().message),
                       DeviceErrorKind::NeverRetry);
}

DeviceResult<DumpResult> read_dump(ControlDevice& device, const MacAddress& expected_mac, const Progress& progress) {
    auto snapshot = arm(device, expected_mac);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto first = read_pass(device, progress, 0);
    if (!first) return std::unexpected(first.error());
    auto second = read_pass(device, progress, kDwordCount);
    if (!second) return std::unexpected(second.error());
    auto final_snapshot = take_snapshot(device);
    if (!final_snapshot) return std::unexpected(final_snapshot.error());
    auto same_adapter = check_snapshot(*final_snapshot, expected_mac);
    if (!same_adapter) return std::unexpected(same_adapter.error());
    if (final_snapshot->e85b != device.captured_e85b) return device_fail(std::string(kFinalE85b));

    DumpResult result;
    result.passes_equal = *first == *second;
    result.differing_bytes = count_differences(*first, *second);
    result.first_image = std::move(*first);
    result.second_image = std::move(*second);
    result.write_counts = device.write_counts;
    result.arming_snapshot = *snapshot;
    result.mac_text = hex_compact(snapshot->mac);
    result.captured_e85b = device.captured_e85b;
    result.e85b_prepare_bits_set = (device.captured_e85b & kE85bPrepareBits) != 0;
    result.e85b_masked = device.captured_e85b & kE85bMaskedBits;
    return result;
}

}  // namespace kelmora
