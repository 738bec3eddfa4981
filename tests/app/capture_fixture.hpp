#pragma once
// Captures of the four kinds of job, made on a simulated adapter with capture switched on: what
// the committed fixtures under tests/app/captures were made from (make_capture_fixtures).
#include "app/job_capture.hpp"
#include "app/practice.hpp"
#include "device/guard.hpp"
#include "history/kill_plan.hpp"
#include "image/synthetic_image.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelmora::capture_fixture {

struct NamedCapture {
    std::string name;
    Capture capture;
};

constexpr std::string_view kChangedMac = "88C9B34A710F";
constexpr std::string_view kOriginalMac = "88C9B34A710E";

// The request of exchange `index`, made its own so that changing it changes no other exchange.
inline Bytes& own_request(Capture& capture, size_t index) {
    auto request = exchange_request(capture, capture.exchanges.at(index));
    capture.requests.emplace_back(request.begin(), request.end());
    capture.exchanges[index].request = static_cast<uint32_t>(capture.requests.size() - 1);
    return capture.requests.back();
}

inline Capture capture_of(const JobSlot& slot) {
    wait_until_sent(*slot.channel);
    return decode_capture(take_capture(*slot.channel).value_or(Bytes{})).value_or(Capture{});
}

// The practice machine with one adapter holding the image, its jobs recorded.
struct RecordedMachine {
    Practice practice;
    Platform platform;
    AdapterEntry entry;

    explicit RecordedMachine(const EfuseDump& image) {
        practice.machine = std::make_shared<SimulatedMachine>();
        practice.devices.push_back(add_simulated_adapter(*practice.machine, image, std::string(kPracticeFriendlyName)));
        platform = simulated_platform(practice.machine);
        platform.capture_traffic = true;
        entry = practice.devices.front()->entry;
    }
};

// A read; a slow chip needs `busy_polls` status reads for every eFuse command.
inline Capture read_capture(const EfuseDump& image, uint32_t busy_polls = 1) {
    RecordedMachine machine(image);
    machine.practice.devices.front()->model->busy_polls = busy_polls;
    return capture_of(spawn_read_job(machine.platform, machine.entry, JobKind::read, {}));
}

// A write of the steps after a read that made the backup in the folder; with a fault, the
// program command of that dword is applied and then fails, as the practice mode's switch does.
inline Capture write_capture(const EfuseDump& image, std::vector<ChangePlan> steps,
                             const std::filesystem::path& backups, std::optional<uint16_t> fault_dword = std::nullopt) {
    RecordedMachine machine(image);
    if (fault_dword) {
        AppState state = practice_app_state(machine.practice, {});
        machine.practice.fail_dword = std::to_string(*fault_dword);
        practice_fail_next_write(machine.practice, state);
    }
    BackupUpdate update = record_read(backups, image, machine.entry.usb_revision, kRtl8159Version);
    WriteInput input{machine.entry.guid, std::move(steps), image, *MacAddress::parse_text(machine.entry.mac),
                     *update.backup, machine.entry, std::nullopt};
    return capture_of(spawn_write_job(machine.platform, std::move(input), {}));
}

inline ChangePlan append_mac(const EfuseDump& image, std::string_view mac) {
    PlanRequest request;
    request.mac = std::string(mac);
    return *plan_append(image, request);
}

// The synthetic image's stream ends inside a dword, where a record can never be switched off
// safely; a filler record (PLA D3A4, outside every identity field) moves the end to 0x028.
inline EfuseDump aligned_image() {
    EfuseDump image = synthetic_image();
    const uint8_t filler[] = {0x21, 0xD3, 0xA4, 0x10, 0x01};
    std::copy(std::begin(filler), std::end(filler), image.begin() + 0x23);
    return image;
}

// The second dword the MAC change programs: the first is then verified, the second fails.
inline uint16_t fault_dword() {
    return append_mac(synthetic_image(), kChangedMac).execution_order.at(1);
}

// A read, a MAC change, a switch-back to the original MAC, and a write stopped at a dword.
inline std::vector<NamedCapture> simulated_captures(const std::filesystem::path& scratch) {
    ChangePlan change = append_mac(aligned_image(), kChangedMac);
    EfuseDump changed = change.after_image;
    // Switching the change's MAC record off brings the original MAC back.
    ChangePlan back = plan_kill(changed, std::vector<uint16_t>{change.records.front().offset}).value();
    return {
        {"read", read_capture(synthetic_image())},
        {"mac-change", write_capture(synthetic_image(), {append_mac(synthetic_image(), kChangedMac)}, scratch / "a")},
        {"switch-back", write_capture(changed, {back}, scratch / "b")},
        {"write-fault", write_capture(synthetic_image(), {append_mac(synthetic_image(), kChangedMac)}, scratch / "c",
                                      fault_dword())},
    };
}

}  // namespace kelmora::capture_fixture
