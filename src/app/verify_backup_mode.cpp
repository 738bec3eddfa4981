#include "app/text_modes.hpp"

namespace kelmora {

int run_verify_backup_mode(const std::string&, std::ostream&, std::ostream& err) {
    err << "Backup verification is not available in this build yet.\n";
    return 1;
}

}  // namespace kelmora
