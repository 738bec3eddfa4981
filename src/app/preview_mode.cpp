#include "app/text_modes.hpp"

#include "image/efuse.hpp"
#include "backup/files.hpp"

namespace kelmora {

int run_preview_mode(const PreviewOptions& options, std::ostream& out) {
    auto failed = [&](const std::string& reason) {
        out << "PREVIEW FAILED: " << reason << '\n';
        return 1;
    };
    auto image = read_file_bytes(path_from_text(options.dump_path));
    if (!image) return failed(image.error());
    if (auto stream = parse_stream(*image); !stream) return failed(stream.error());
    if (auto reason = check_preview_choices(options)) return failed(*reason);
    return failed("preview rendering is not available in this build yet");
}

}  // namespace kelmora
