#include "cli/text_modes.hpp"

#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "image/identity.hpp"

namespace kelmora {

int run_verify_backup_mode(const std::string& path, std::ostream& out, std::ostream& err) {
    auto loaded = load_backup(path_from_text(path));
    if (!loaded) {
        err << loaded.error() << '\n';
        return 1;
    }
    out << "Backup file OK: " << path << '\n'
        << "Factory MAC: " << mac_colon_form(loaded->file.adapter.factory_mac) << '\n'
        << "History events: " << loaded->file.history.size() << '\n';
    return 0;
}

}  // namespace kelmora
