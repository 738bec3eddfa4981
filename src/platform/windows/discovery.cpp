#include "platform/windows/discovery.hpp"

#include "platform/adapter_filter.hpp"
#include "platform/os/windows/system_text.hpp"

#include <winsock2.h>
#include <iphlpapi.h>

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr ULONG kAdapterListStart = 0x10000;
// Names, addresses and the physical address only: no unicast, anycast, multicast or DNS data.
constexpr ULONG kSkipAddressData =
    GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
constexpr DWORD kPnpIdUnits = 512;
constexpr DWORD kHardwareIdUnits = 2048;
constexpr DWORD kDosDeviceUnits = 1024;
constexpr std::wstring_view kNetworkClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr std::wstring_view kEnumKey = L"SYSTEM\\CurrentControlSet\\Enum\\";

// A registry value under HKEY_LOCAL_MACHINE, without its terminating zeros; empty when it is
// missing, of another type or larger than the buffer.
std::wstring registry_text(const std::wstring& key, const wchar_t* value, DWORD type, DWORD units) {
    std::wstring buffer(units, L'\0');
    DWORD bytes = units * sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, type, nullptr, buffer.data(), &bytes) != ERROR_SUCCESS)
        return L"";
    buffer.resize(bytes / sizeof(wchar_t));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    return buffer;
}

std::wstring pnp_instance_id(const std::wstring& guid) {
    return registry_text(std::wstring(kNetworkClassKey) + guid + L"\\Connection", L"PnPInstanceId",
                         RRF_RT_REG_SZ, kPnpIdUnits);
}

// All hardware ids of the device, still separated by their '\0'.
std::wstring hardware_ids(const std::wstring& pnp_id) {
    if (pnp_id.empty()) return L"";
    return registry_text(std::wstring(kEnumKey) + pnp_id, L"HardwareID", RRF_RT_REG_MULTI_SZ, kHardwareIdUnits);
}

bool control_device_exists(const std::string& guid) {
    std::wstring target(kDosDeviceUnits, L'\0');
    return QueryDosDeviceW(wide_from_ascii(control_device_name(guid)).c_str(), target.data(), kDosDeviceUnits) != 0;
}

std::string text_of(const wchar_t* text) { return text ? utf8_from_wide(text) : ""; }

AdapterEntry describe(const IP_ADAPTER_ADDRESSES& adapter) {
    AdapterEntry entry;
    entry.guid = adapter.AdapterName;
    entry.friendly_name = text_of(adapter.FriendlyName);
    entry.description = text_of(adapter.Description);
    entry.mac = running_mac_text(adapter.PhysicalAddress, adapter.PhysicalAddressLength);
    std::wstring pnp_id = pnp_instance_id(wide_from_ascii(entry.guid));
    entry.pnp_instance_id = utf8_from_wide(pnp_id);
    entry.instance_suffix = instance_suffix(entry.pnp_instance_id);
    entry.usb_revision = usb_revision(utf8_from_wide(hardware_ids(pnp_id)));
    return entry;
}

}  // namespace

Result<std::vector<AdapterEntry>> list_adapters() {
    ULONG size = kAdapterListStart;
    std::vector<uint8_t> buffer;
    ULONG code = ERROR_BUFFER_OVERFLOW;
    while (code == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        code = GetAdaptersAddresses(AF_UNSPEC, kSkipAddressData, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (code == ERROR_NO_DATA) return std::vector<AdapterEntry>{};
    if (code != ERROR_SUCCESS) return fail(fmt::format("GetAdaptersAddresses failed: {}", code));

    std::vector<AdapterEntry> kept;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        // Registry paths are built from the adapter's name: only a real GUID may go into one.
        if (!adapter->AdapterName || !is_exact_guid(adapter->AdapterName)) continue;
        AdapterEntry entry = describe(*adapter);
        if (keep_adapter(entry, control_device_exists)) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace kelmora
