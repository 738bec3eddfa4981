#pragma once
#include <array>
#include <optional>
#include <string>

namespace kelmora {

struct PreviewOptions {
    std::string dump_path;            // empty when "--preview" has no value
    double width = 1100;
    double height = 0;                // not greater than 0: automatic height
    std::string out = "preview.png";
    std::string state = "choose";
    std::optional<std::string> select;
    std::string tab = "safe";
    std::optional<std::array<std::string, 6>> mac_boxes;
    std::optional<std::string> custom;  // already reduced to at most 15 upper-case hex digits
    std::optional<std::string> backup;
    bool details = false;             // "--details": the Details section open, with the eFuse map
    bool duplicate = false;           // "--duplicate": a second adapter with the same MAC and serial
};

// "PREVIEW FAILED" reasons for option values outside their fixed sets, first one found.
std::optional<std::string> check_preview_choices(const PreviewOptions& options);

}  // namespace kelmora
