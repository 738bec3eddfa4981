#include "platform/os/random_source.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#endif

namespace kelmora {

namespace {

constexpr std::string_view kRandomSourceFailed = "The system's random source failed: {}";

}  // namespace

Status system_random_bytes(std::span<uint8_t> bytes) {
#ifdef _WIN32
    NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        auto code = fmt::format("0x{:08X}", static_cast<ULONG>(status));
        return fail(fmt::format(kRandomSourceFailed, code));
    }
#else
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(fmt::format(kRandomSourceFailed, std::strerror(errno)));
        filled += static_cast<size_t>(got);
    }
#endif
    return {};
}

}  // namespace kelmora
