#include "platform/os/sleep_hold.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#endif

namespace kelmora {

#ifdef _WIN32

Result<SleepHold> hold_off_sleep(std::string_view) {
    // Windows shows the reason with the shut-down block instead; the execution state has none.
    if (!SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED))
        return fail("the system refused to stay awake");
    static int held = 0;
    return SleepHold(&held, [](void*) { SetThreadExecutionState(ES_CONTINUOUS); });
}

#else

namespace {

constexpr const char* kWhat = "shutdown:sleep";
constexpr const char* kWho = "Kelmora";
constexpr const char* kMode = "block";

struct BusCall {
    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
    ~BusCall() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
    }
};

std::string bus_failure(const char* what, int code, const sd_bus_error& error) {
    return std::string(what) + ": " + (error.message ? error.message : std::strerror(-code));
}

}  // namespace

Result<SleepHold> hold_off_sleep(std::string_view reason) {
    BusCall call;
    if (int code = sd_bus_open_system(&call.bus); code < 0)
        return fail(bus_failure("no system bus", code, call.error));
    std::string why(reason);
    int code = sd_bus_call_method(call.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Inhibit", &call.error, &call.reply, "ssss",
                                  kWhat, kWho, why.c_str(), kMode);
    if (code < 0) return fail(bus_failure("logind refused", code, call.error));
    int lock = -1;
    if (code = sd_bus_message_read(call.reply, "h", &lock); code < 0)
        return fail(bus_failure("logind's answer", code, call.error));
    // The reply owns its descriptor; the hold lasts while a copy of it stays open.
    int own = fcntl(lock, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return fail(std::string("the inhibitor could not be kept: ") + std::strerror(errno));
    return SleepHold(new int(own), [](void* descriptor) {
        close(*static_cast<int*>(descriptor));
        delete static_cast<int*>(descriptor);
    });
}

#endif

}  // namespace kelmora
