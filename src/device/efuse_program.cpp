#include "device/efuse_program.hpp"

#include "device/guard.hpp"
#include "history/kill_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cassert>

namespace kelmora {

namespace {

constexpr std::string_view kEmptyPlan = "Nothing to write: the plan is empty";
constexpr std::string_view kPreflightDiffers = "Preflight dword differs from plan; no OTP program commands issued";
constexpr std::string_view kOrderNotCovering = "Execution order does not cover exactly the planned dwords";
constexpr std::string_view kAppendNotDescending = "Append plans must program the highest dword first";
constexpr std::string_view kE85bNotCaptured = "E85B differs from its captured original";
constexpr std::string_view kE85bPrepareFailed = "E85B preparation verification failed";
constexpr std::string_view kDrifted = "Dword drifted after preflight; refusing current program";
constexpr std::string_view kStepChanged = "the planned step no longer matches the adapter";
constexpr uint16_t kStatusWithoutProgramBusy = 0xBFFF;

DeviceStatus preflight(ControlDevice& device, const ChangePlan& plan) {
    for (const auto& write : plan.dwords) {
        auto dword = prepared_read(device, write.index);
        if (!dword) return std::unexpected(dword.error());
        if (*dword != write.old_dword) return device_fail(std::string(kPreflightDiffers));
    }
    return {};
}

DeviceStatus check_order(const ChangePlan& plan) {
    std::vector<uint16_t> order = plan.execution_order, planned;
    for (const auto& write : plan.dwords) planned.push_back(write.index);
    std::ranges::sort(order);
    std::ranges::sort(planned);
    if (order != planned) return device_fail(std::string(kOrderNotCovering));
    bool append = plan.requests.kill.empty();
    if (append && !std::ranges::is_sorted(plan.execution_order, std::greater<>()))
        return device_fail(std::string(kAppendNotDescending));
    return {};
}

DeviceStatus verify(ControlDevice& device, const DwordWrite& write, uint16_t command, std::string_view kind) {
    auto dword = command_read(device, write.index, command);
    if (!dword) return std::unexpected(dword.error());
    if (*dword != write.new_dword)
        return device_fail(
            fmt::format("{} verification mismatch at {:03X}; OTP may already be changed", kind, write.index));
    return {};
}

// Prepare, prove the dword unchanged, data, program once, poll, then margin and normal checks.
DeviceStatus program_prepared(ControlDevice& device, const DwordWrite& write) {
    auto prepared = static_cast<uint8_t>(device.captured_e85b | kE85bPrepareBits);
    auto written = write_e85b(device, prepared, kPurposeE85bPrepare);
    if (!written) return written;
    auto readback = read_e85b(device);
    if (!readback) return std::unexpected(readback.error());
    if (*readback != prepared) return device_fail(std::string(kE85bPrepareFailed));
    auto current = command_read(device, write.index, kCommandNormalRead);
    if (!current) return std::unexpected(current.error());
    if (*current != write.old_dword) return device_fail(std::string(kDrifted));
    auto latched = write_register(device, kRegDd00, le32_bytes(write.program_dword), kPurposeData);
    if (!latched) return latched;
    auto programmed = write_command(device, kCommandProgram | write.index, kPurposeProgram);
    if (!programmed) return programmed;
    auto polled = poll_status(device, kStatusWithoutProgramBusy, write.index, kProgramBusyBit, kUnexpectedModeOrIndex,
                              kPollLimitReached);
    if (!polled) return polled;
    auto margin = verify(device, write, kCommandMarginRead, "Margin");
    if (!margin) return margin;
    return verify(device, write, kCommandNormalRead, "Normal");
}

DeviceStatus program_dword(ControlDevice& device, const DwordWrite& write) {
    device.bound_index = write.index;
    auto current = read_e85b(device);
    if (!current) return std::unexpected(current.error());
    if (*current != device.captured_e85b) return device_fail(std::string(kE85bNotCaptured));
    auto result = program_prepared(device, write);
    auto restored = restore_e85b(device, device.captured_e85b, false);
    if (!restored) return restored;
    return result;
}

// The planned write of a dword in the execution order. Only called once check_order has passed:
// the order covers exactly the planned dwords, so every index it holds has its write.
const DwordWrite& planned_write(const ChangePlan& plan, uint16_t index) {
    auto write = std::ranges::find(plan.dwords, index, &DwordWrite::index);
    assert(write != plan.dwords.end() && "check_order runs first");
    return *write;
}

DeviceError step_failure(size_t done, std::string_view verb, DeviceError inner) {
    if (done > 0) inner.message = fmt::format("Step {} done and verified, step {} {}: {}", done, done + 1, verb, inner.message);
    return inner;
}

DeviceError readback_mismatch(size_t done) {
    return {fmt::format("Step {} was written but the check afterwards does not match. Do not try again; read the "
                        "adapter again.",
                        done + 1),
            DeviceErrorKind::NeverRetry};
}

// Opens, writes and closes one step's plan-bound device.
DeviceResult<WriteReport> write_step(const DeviceAccess& access, const std::string& device_path,
                                     const ChangePlan& step, const MacAddress& running_mac) {
    auto transport = access.open(device_path);
    if (!transport) return std::unexpected(transport.error());
    ControlDevice device =
        make_control_device(std::move(*transport), DeviceMode::PlanBound, access.unlock_payload, step.dwords);
    return program_plan_armed(device, step, running_mac);
}

// The whole eFuse read again on a separate dump-mode device: the plan's image, or nothing.
std::optional<EfuseDump> read_back(const DeviceAccess& access, const std::string& device_path, const ChangePlan& step,
                                   const MacAddress& running_mac, const Progress& progress) {
    auto transport = access.open(device_path);
    if (!transport) return std::nullopt;
    ControlDevice device = make_control_device(std::move(*transport), DeviceMode::Dump, access.unlock_payload);
    auto dump = read_dump(device, running_mac, progress);
    if (!dump || !dump->passes_equal || dump->second_image != step.after_image) return std::nullopt;
    return std::move(dump->second_image);
}

}  // namespace

std::string index_list(std::span<const uint16_t> indexes) { return fmt::format("[{}]", fmt::join(indexes, ", ")); }

DeviceResult<WriteReport> program_plan(ControlDevice& device, const ChangePlan& plan) {
    if (plan.dwords.empty() || plan.records.empty()) return device_fail(std::string(kEmptyPlan));
    auto mac = MacAddress::parse_text(plan.before.mac);
    if (!mac) return device_fail(mac.error());
    return program_plan_armed(device, plan, *mac);
}

DeviceResult<WriteReport> program_plan_armed(ControlDevice& device, const ChangePlan& plan, const MacAddress& arm_mac) {
    if (plan.dwords.empty() || plan.records.empty()) return device_fail(std::string(kEmptyPlan));
    auto armed = arm(device, arm_mac);
    if (!armed) return std::unexpected(armed.error());
    auto checked = preflight(device, plan);
    if (!checked) return std::unexpected(checked.error());
    auto ordered = check_order(plan);
    if (!ordered) return std::unexpected(ordered.error());

    WriteReport report;
    for (uint16_t index : plan.execution_order) {
        auto done = program_dword(device, planned_write(plan, index));
        if (!done) {
            device.bound_index.reset();
            return device_fail(fmt::format("STOP, NEVER RETRY THIS PLAN. Verified indices {}; current index {}; {}",
                                           index_list(report.verified), index, done.error().message),
                               DeviceErrorKind::NeverRetry);
        }
        report.verified.push_back(index);
    }
    device.bound_index.reset();
    report.write_counts = device.write_counts;
    report.completed = true;
    return report;
}

Result<ChangePlan> recompute_step(std::span<const uint8_t> image, const ChangePlan& step) {
    if (!step.requests.kill.empty()) return plan_kill(image, step.requests.kill);
    PlanRequest request{step.requests.mac, step.requests.serial, step.requests.serial_follows_mac,
                        step.requests.serial_none};
    return plan_append(image, request);
}

bool same_step(const ChangePlan& a, const ChangePlan& b) {
    return a.format == b.format && a.dump_sha256 == b.dump_sha256 && a.requests == b.requests &&
           a.end_before == b.end_before && a.end_after == b.end_after && a.free_after == b.free_after &&
           a.records == b.records && a.dwords == b.dwords && a.execution_order == b.execution_order &&
           a.margin_required == b.margin_required && a.counter_updated == b.counter_updated &&
           a.version_updated == b.version_updated && a.simulation == b.simulation && a.after_image == b.after_image;
}

ExecutionResult execute_plans(const DeviceAccess& access, const std::string& device_path,
                              std::span<const ChangePlan> steps, const EfuseDump& image, const MacAddress& running_mac,
                              const Progress& progress) {
    ExecutionResult result;
    EfuseDump current = image;
    for (const ChangePlan& step : steps) {
        size_t done = result.completed.size();
        auto again = recompute_step(current, step);
        if (!again || !same_step(*again, step)) {
            std::string message = again ? std::string(kStepChanged) : again.error();
            result.failure = StepFailure{step, step_failure(done, "not written", DeviceError{message})};
            return result;
        }
        auto report = write_step(access, device_path, step, running_mac);
        if (!report) {
            result.failure = StepFailure{step, step_failure(done, "failed", report.error())};
            return result;
        }
        auto readback = read_back(access, device_path, step, running_mac, progress);
        if (!readback) {
            result.failure = StepFailure{step, readback_mismatch(done)};
            return result;
        }
        current = *readback;
        result.completed.push_back(StepRecord{step, std::move(*report), std::move(*readback)});
    }
    return result;
}

}  // namespace kelmora
