// Any argument list (arguments separated by NUL bytes) through the command-line parser and
// the checks of the preview choices.
#include "cli/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmora;
    std::vector<std::string> args{"kelmora"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    CommandLine line = parse_command_line(args);
    if (line.mode == RunMode::Preview) (void)check_preview_choices(line.preview);
    (void)unknown_options(args);
    return 0;
}
