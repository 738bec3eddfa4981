/*
 * Tests the tab, then the selection, then the state against fixed word lists and returns the
 * reason for the first mismatch, so a wrong tab hides a wrong state.
 */
#include "preview/preview_options.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace kelmora {

std::optional<std::string> check_preview_choices(const PreviewOptions& options) {
    auto one_of = [](const std::string& value, std::initializer_list<std::string_view> choices) {
        return std::find(choices.begin(), choices.end(), value) != choices.end();
    };
    if (!one_of(options.tab, {"safe", "advanced"})) return "unknown tab " + options.tab;
    // An absent selection passes, and the editor's serial choice is then left alone.
    if (options.select && !one_of(*options.select, {"follow", "custom", "zeros", "none"}))
        return "unknown selection " + *options.select;
    if (!one_of(options.state, {"choose", "review", "done"})) return "unknown state " + options.state;
    return std::nullopt;
}

}  // namespace kelmora
