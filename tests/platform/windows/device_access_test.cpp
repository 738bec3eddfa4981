#include "platform/windows/discovery.hpp"
#include "platform/windows/driver_transport.hpp"
#include "platform/os/windows/system_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace kelmora;

namespace {

// "{system message} (0x8007XXXX)": the form every system error takes in a message.
const std::regex kSystemText(R"(.+ \(0x8007[0-9A-F]{4}\))");

HANDLE open_exclusive(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

}  // namespace

TEST(WindowsDiscovery, ListsNoAdapterWithoutTheRealtekDriver) {
    // The machine has network adapters, but none is an RTL8159 with a control device.
    auto adapters = list_adapters();
    ASSERT_TRUE(adapters) << adapters.error();
    EXPECT_TRUE(adapters->empty());
}

TEST(WindowsDriver, RefusesMalformedGuidBeforeOpening) {
    const char* names[] = {
        "4D36E972-E325-11CE-BFC1-08002BE10318",    // no braces
        "{4D36E972-E325-11CE-BFC1-08002BE1031}",   // 37 characters
        "{4D36E972E-325-11CE-BFC1-08002BE10318}",  // dash elsewhere
        "{4D36E972-E325-11CE-BFC1-08002BE10318}\\..\\..\\PhysicalDrive0",
        "",
    };
    for (const char* name : names) {
        auto device = open_adapter_device(name);
        ASSERT_FALSE(device) << name;
        EXPECT_EQ(device.error(), (DeviceError{"Device name must be an exact {InterfaceGuid}", DeviceErrorKind::Plain}))
            << name;
    }
}

TEST(WindowsDriver, MissingControlDeviceGivesTheSystemText) {
    auto device = open_adapter_device("{4d36e972-e325-11ce-bfc1-08002be10318}");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, DeviceErrorKind::CallFailed);
    const std::string prefix = "Cannot open the control device: ";
    ASSERT_TRUE(device.error().message.starts_with(prefix)) << device.error().message;
    EXPECT_TRUE(std::regex_match(device.error().message.substr(prefix.size()), kSystemText)) << device.error().message;
}

TEST(WindowsDriver, TransportReportsFailedCallAndClosesHandleWithLastCopy) {
    // A plain file stands in for the control device: it rejects the driver's I/O control code.
    auto path = std::filesystem::temp_directory_path() / "kelmora-transport-test.bin";
    HANDLE handle = open_exclusive(path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        Transport transport = driver_transport(handle);
        Transport copy = transport;
        transport = nullptr;
        std::vector<uint8_t> buffer(12, 0);
        auto returned = copy(buffer);
        ASSERT_FALSE(returned);
        EXPECT_TRUE(std::regex_match(returned.error(), kSystemText)) << returned.error();
        // Still open through the copy: an unshared open is refused.
        EXPECT_EQ(open_exclusive(path), INVALID_HANDLE_VALUE);
    }
    HANDLE reopened = open_exclusive(path);
    EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
    CloseHandle(reopened);
    std::filesystem::remove(path);
}

TEST(WindowsSystemText, MessageWithHresult) {
    struct Case { DWORD error; const char* hresult; };
    const Case cases[] = {{ERROR_FILE_NOT_FOUND, "(0x80070002)"}, {ERROR_ACCESS_DENIED, "(0x80070005)"}};
    for (const auto& c : cases) {
        std::string text = windows_error_text(c.error);
        EXPECT_TRUE(std::regex_match(text, kSystemText)) << text;
        EXPECT_TRUE(text.ends_with(c.hresult)) << text;
    }
}
