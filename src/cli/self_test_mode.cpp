#include "cli/text_modes.hpp"
#include "device/proto.hpp"
#include "device/self_test.hpp"

namespace kelmora {

int run_self_test_mode(const std::optional<std::string>& unlock_setting, std::ostream& out) {
    auto unlock = load_unlock_payload(unlock_setting);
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
