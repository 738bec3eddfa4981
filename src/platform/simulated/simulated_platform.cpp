#include "platform/simulated/simulated_platform.hpp"

#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kUsbDevicePrefix = "USB\\VID_0BDA&PID_815A\\";
constexpr std::string_view kUsbRevision = "3104";
constexpr std::string_view kDescription = "Realtek USB 10GbE Family Controller";
constexpr std::string_view kFileNotFound = "The system cannot find the file specified. (0x80070002)";
constexpr std::string_view kNotConnected = "The device is not connected. (0x8007048F)";

struct ChipIdentity {
    std::optional<MacAddress> mac;
    std::optional<std::string> serial;  // what the USB device reports; none without a plain serial
};

ChipIdentity chip_identity(const EfuseDump& image) {
    auto stream = parse_stream(image);
    if (!stream) return {};
    Identity id = identity_of(stream->records);
    ChipIdentity chip;
    if (auto mac = MacAddress::parse_text(id.mac)) chip.mac = *mac;
    const auto& serial = id.effective_serial_prediction;
    if (id.serial_index != kSerialNone && serial && !serial->starts_with("[")) chip.serial = *serial;
    return chip;
}

// Without a USB serial Windows makes an instance id up from the port the device sits in.
std::string suffix_for(const ChipIdentity& chip, unsigned port) {
    return chip.serial ? *chip.serial : fmt::format("6&2F8A1B3C&0&{}", port);
}

// Two adapters of one cheap batch report the same serial and so the same instance id; they are
// still two network interfaces, told apart by the port each sits in.
std::string guid_for(SimulatedMachine& machine, const std::string& instance_id, unsigned port) {
    std::string key = fmt::format("{}@{}", instance_id, port);
    auto found = machine.guid_by_instance.find(key);
    if (found != machine.guid_by_instance.end()) return found->second;
    unsigned n = machine.next_guid++;
    std::string guid = fmt::format("{{5EC0{:04X}-8159-4000-8000-{:012X}}}", n, n);
    machine.guid_by_instance.emplace(std::move(key), guid);
    return guid;
}

Result<std::vector<AdapterEntry>> list_plugged(SimulatedMachine& machine) {
    std::scoped_lock machine_lock(machine.lock);
    if (machine.list_error) return fail(*machine.list_error);
    std::vector<AdapterEntry> entries;
    for (const auto& device : machine.devices) {
        std::scoped_lock device_lock(device->lock);
        if (device->plugged) entries.push_back(device->entry);
    }
    return entries;
}

std::shared_ptr<SimulatedDevice> plugged_device(SimulatedMachine& machine, const std::string& guid) {
    std::scoped_lock machine_lock(machine.lock);
    for (const auto& device : machine.devices) {
        std::scoped_lock device_lock(device->lock);
        if (device->plugged && device->entry.guid == guid) return device;
    }
    return nullptr;
}

// Requests go to the model only while the device is still the one that was opened.
Transport connection_transport(std::shared_ptr<SimulatedDevice> device, unsigned connection) {
    return [device = std::move(device), connection](std::span<uint8_t> buffer) -> Result<uint32_t> {
        std::scoped_lock device_lock(device->lock);
        if (!device->plugged || device->connection != connection) return driver_call(fail(std::string(kNotConnected)));
        return driver_call(handle_request(*device->model, buffer));
    };
}

}  // namespace

std::shared_ptr<SimulatedDevice> add_simulated_adapter(SimulatedMachine& machine, EfuseDump image,
                                                      std::string friendly_name) {
    auto device = std::make_shared<SimulatedDevice>();
    device->model = std::make_shared<SimulatedAdapter>(simulated_adapter(std::move(image), machine.unlock_payload));
    device->friendly_name = std::move(friendly_name);
    {
        std::scoped_lock machine_lock(machine.lock);
        device->port = static_cast<unsigned>(machine.devices.size()) + 1;
        machine.devices.push_back(device);
    }
    plug_in(machine, *device);
    return device;
}

void plug_in(SimulatedMachine& machine, SimulatedDevice& device) {
    std::scoped_lock locks(machine.lock, device.lock);
    ChipIdentity chip = chip_identity(device.model->image);
    if (chip.mac) std::copy(chip.mac->bytes.begin(), chip.mac->bytes.end(), device.model->pla_mac.begin());
    std::string suffix = suffix_for(chip, device.port);
    std::string instance_id = std::string(kUsbDevicePrefix) + suffix;
    device.entry = AdapterEntry{
        .guid = guid_for(machine, instance_id, device.port),
        .friendly_name = device.friendly_name,
        .description = std::string(kDescription),
        .mac = hex_compact(std::span(device.model->pla_mac).first(kMacLength)),
        .pnp_instance_id = instance_id,
        .instance_suffix = suffix,
        .usb_revision = std::string(kUsbRevision),
    };
    device.plugged = true;
    ++device.connection;
}

void unplug(SimulatedDevice& device) {
    std::scoped_lock device_lock(device.lock);
    device.plugged = false;
}

EfuseDump simulated_image(SimulatedDevice& device) {
    std::scoped_lock device_lock(device.lock);
    return device.model->image;
}

Platform simulated_platform(std::shared_ptr<SimulatedMachine> machine) {
    Platform platform;
    platform.list_adapters = [machine] { return list_plugged(*machine); };
    platform.open_adapter_device = [machine](const std::string& guid) -> std::expected<Transport, DeviceError> {
        auto device = plugged_device(*machine, guid);
        if (!device)
            return device_fail(fmt::format("Cannot open the control device: {}", kFileNotFound),
                               DeviceErrorKind::CallFailed);
        std::scoped_lock device_lock(device->lock);
        return connection_transport(device, device->connection);
    };
    platform.unlock_payload = machine->unlock_payload;
    platform.administrator = machine->administrator;
    platform.access_name = "simulated";
    return platform;
}

}  // namespace kelmora
