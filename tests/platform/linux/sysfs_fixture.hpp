#pragma once
#include "temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kelmora {

// A sysfs tree in a temporary folder, laid out as the kernel lays out USB devices: one folder
// per device under bus/usb/devices, named by its port path, with one file per attribute.
struct SysfsTree {
    TempFolder temp;
    std::filesystem::path root = temp.path / "sys";
    std::filesystem::path devices = root / "bus" / "usb" / "devices";

    SysfsTree() { std::filesystem::create_directories(devices); }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }

    void device(const std::string& port, const std::map<std::string, std::string>& attributes) {
        std::filesystem::create_directories(devices / port);
        for (const auto& [name, value] : attributes) write(devices / port / name, value);
    }

    void rtl8159(const std::string& port, unsigned devnum, std::optional<std::string> serial) {
        std::map<std::string, std::string> attributes = {
            {"idVendor", "0bda"}, {"idProduct", "815a"}, {"busnum", "2"}, {"devnum", std::to_string(devnum)},
            {"bcdDevice", "3104"}, {"product", "USB 10/100/1G/2.5G/5G/10G LAN"}};
        if (serial) attributes["serial"] = *serial;
        device(port, attributes);
    }

    // The network driver bound to the device's first interface and created this interface.
    void bind(const std::string& port, const std::string& name, const std::string& address) {
        write(devices / port / (port + ":1.0") / "net" / name / "address", address);
    }
};

}  // namespace kelmora
