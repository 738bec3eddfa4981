// The USB path's own cost per request. A real adapter answers at most one control transfer per
// 125-microsecond microframe; the mapping of a request onto its transfer should stay below 2 %
// of that (2.5 us). Measured three ways: the transport alone in front of a chip that answers
// at once, and a whole two-pass dump through the request layer over the USB path and over
// the driver's path, both against the simulated adapter.
#include "device/efuse_read.hpp"
#include "device/guard.hpp"
#include "device/simulated_adapter.hpp"
#include "image/synthetic_image.hpp"
#include "platform/linux/simulated_usb_device.hpp"
#include "platform/linux/usb_transport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace kelmora {
namespace {

const MacAddress kRunningMac = *MacAddress::parse_text("88C9B34A710E");

// A chip that answers every transfer at once, so that only the transport is measured.
Result<uint32_t> instant_chip(const ControlSetup& setup, std::span<uint8_t> data) {
    if (setup.request_type == kVendorIn) std::ranges::fill(data, uint8_t{0x42});
    return static_cast<uint32_t>(setup.length);
}

void transport_alone(benchmark::State& state, Bytes request) {
    Transport transport = usb_transport(instant_chip);
    Bytes buffer = request;
    for (auto _ : state) {
        auto returned = transport(buffer);
        benchmark::DoNotOptimize(returned);
    }
    state.counters["per_request"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UsbTransportAloneRead(benchmark::State& state) {
    transport_alone(state, outer_buffer(kOidRegisterRead, *build_read_packet(kPlaSpace, kRegDd04, 4)));
}
BENCHMARK(BM_UsbTransportAloneRead);

void BM_UsbTransportAloneWrite(benchmark::State& state) {
    Bytes packet(kPacketSize, 0);
    packet[0] = 0x04;
    packet[1] = 0xDD;
    packet[2] = 4;
    packet[4] = 0x03;
    packet[5] = kPlaSpace;
    packet[6] = 0x09;
    packet[7] = 0x80;
    transport_alone(state, outer_buffer(kOidRegisterWrite, packet));
}
BENCHMARK(BM_UsbTransportAloneWrite);

std::shared_ptr<SimulatedAdapter> fresh_model() {
    auto model = std::make_shared<SimulatedAdapter>(simulated_adapter(synthetic_image(), kDefaultUnlockPayload));
    model->keep_logs = false;
    return model;
}

Transport counted(Transport inner, int64_t& requests) {
    return [inner = std::move(inner), &requests](std::span<uint8_t> buffer) {
        ++requests;
        return inner(buffer);
    };
}

void two_pass_dump(benchmark::State& state, bool over_usb) {
    int64_t requests = 0;
    for (auto _ : state) {
        Transport model = simulated_transport(fresh_model());
        Transport path = over_usb ? usb_transport(simulated_usb_device(std::move(model))) : std::move(model);
        ControlDevice device = make_control_device(counted(std::move(path), requests), DeviceMode::Dump,
                                                   kDefaultUnlockPayload);
        auto dump = read_dump(device, kRunningMac, {});
        if (!dump || !dump->passes_equal) state.SkipWithError("the dump failed");
        benchmark::DoNotOptimize(dump);
    }
    state.counters["per_request"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The driver's path: the request layer and the guard, then the model.
void BM_TwoPassDumpDriverPath(benchmark::State& state) { two_pass_dump(state, false); }
BENCHMARK(BM_TwoPassDumpDriverPath)->Unit(benchmark::kMillisecond);

// The USB path: the same, plus the transfer mapping and the USB-level chip that decodes each
// transfer and builds the model's request again (which the real chip does not cost us).
void BM_TwoPassDumpUsbPath(benchmark::State& state) { two_pass_dump(state, true); }
BENCHMARK(BM_TwoPassDumpUsbPath)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora
