#include "app/text_modes.hpp"
#include "core/proto.hpp"
#include "core/self_test.hpp"

#include <cstdlib>

namespace kelmora {

namespace {

std::optional<std::string> environment_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

int run_self_test_mode(std::ostream& out) {
    auto unlock = load_unlock_payload(environment_value(kUnlockPayloadVariable));
    auto lines = unlock ? run_self_test(*unlock) : fail(unlock.error());
    if (!lines) {
        out << "SELF-TEST FAILED: " << lines.error() << "\n";
        return 1;
    }
    for (const auto& line : *lines) out << "PASS: " << line << "\n";
    out << "SELF-TEST PASSED (offline, no device opened)\n";
    return 0;
}

}  // namespace kelmora
