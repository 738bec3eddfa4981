#include "cli/text_modes.hpp"

#include "backup/files.hpp"
#include "preview/preview.hpp"
#include "platform/os/process_id.hpp"

namespace kelmora {

int run_preview_mode(const PreviewOptions& options, std::ostream& out) {
    auto folder = preview_folder(current_process_id());
    if (!folder) return preview_failed(out, folder.error());
    auto preview = build_preview(options, *folder, [] {});
    remove_scratch_folder(*folder);
    if (!preview) return preview_failed(out, preview.error());
    return preview_failed(out, "the window is not available in this build yet");
}

}  // namespace kelmora
