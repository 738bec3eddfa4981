#pragma once
#include "device/simulated_adapter.hpp"
#include "platform/platform.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// One simulated RTL8159 and the USB port it sits in. The job thread talks to the model while
// the interface thread (or a test) plugs and inspects it, so every field is behind the lock.
struct SimulatedDevice {
    std::mutex lock;
    std::shared_ptr<SimulatedAdapter> model;
    std::string friendly_name;
    unsigned port = 0;
    AdapterEntry entry;       // what the adapter list shows while it is plugged in
    bool plugged = false;
    unsigned connection = 0;  // counts plug-ins: a handle opened before an unplug is dead
};

// A machine with simulated adapters behind the Realtek driver.
struct SimulatedMachine {
    std::mutex lock;
    std::vector<std::shared_ptr<SimulatedDevice>> devices;  // in the order the system lists them
    // Windows gives a device instance the same interface GUID every time it comes back (keyed
    // here by instance id and port).
    std::map<std::string, std::string> guid_by_instance;
    unsigned next_guid = 1;
    std::optional<std::string> list_error;  // when set, listing adapters fails with it
    UnlockPayload unlock_payload = kDefaultUnlockPayload;
    bool administrator = true;
};

// Adds an adapter with the given eFuse image on a port of its own and plugs it in.
std::shared_ptr<SimulatedDevice> add_simulated_adapter(SimulatedMachine& machine, EfuseDump image,
                                                      std::string friendly_name);

// Plugging in loads the running MAC from the eFuse, as the chip does at power-up, and names the
// device by its USB serial (or by its port when it reports none), as Windows does.
void plug_in(SimulatedMachine& machine, SimulatedDevice& device);
void unplug(SimulatedDevice& device);

// The eFuse image of the adapter as it is now.
EfuseDump simulated_image(SimulatedDevice& device);

Platform simulated_platform(std::shared_ptr<SimulatedMachine> machine);

}  // namespace kelmora
