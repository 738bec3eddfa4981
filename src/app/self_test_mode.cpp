#include "app/text_modes.hpp"

namespace kelmora {

int run_self_test_mode(std::ostream& out) {
    out << "SELF-TEST FAILED: the self-test is not available in this build yet\n";
    return 1;
}

}  // namespace kelmora
