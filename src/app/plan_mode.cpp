#include "app/text_modes.hpp"

namespace kelmora {

int run_plan_mode(const PlanOptions&, std::ostream&, std::ostream& err) {
    err << "Planning from the command line is not available in this build yet.\n";
    return 1;
}

}  // namespace kelmora
