#include "cli/text_modes.hpp"

#include "image/efuse.hpp"
#include "backup/files.hpp"

namespace kelmora {

int run_report_mode(const std::string& dump_path, std::ostream& out, std::ostream& err) {
    auto image = read_file_bytes(path_from_text(dump_path));
    if (!image) {
        err << image.error() << '\n';
        return 1;
    }
    if (auto stream = parse_stream(*image); !stream) {
        err << stream.error() << '\n';
        return 1;
    }
    out << dump_report(*image) << '\n';
    return 0;
}

}  // namespace kelmora
