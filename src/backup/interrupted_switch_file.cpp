#include "backup/interrupted_switch_file.hpp"

#include "image/base64.hpp"
#include "image/sha256.hpp"
#include "planning/plan_document.hpp"
#include "history/kill_plan.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>
#include <vector>

namespace kelmora {

namespace {

constexpr std::string_view kInterruptedSuffix = ".rtl8159.interrupted.json";
constexpr uint32_t kFormat = 1;
constexpr std::string_view kNotReadBack = "Interrupted switch file did not read back identically.";

// The image the plan was made from: its final image with every planned dword as it was.
EfuseDump start_image(const ChangePlan& plan) {
    EfuseDump image = plan.after_image;
    for (const auto& write : plan.dwords) {
        auto bytes = le32_bytes(write.old_dword);
        std::copy(bytes.begin(), bytes.end(), image.begin() + 4 * static_cast<std::ptrdiff_t>(write.index));
    }
    return image;
}

std::string corrupt(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("Interrupted switch file {} cannot be used: {}", path_text(path), reason);
}

// The plan rebuilt from the file's contents, or why that is not possible.
Result<InterruptedSwitch> decode(const nlohmann::json& json) {
    auto text = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
    bool format_known = json.contains("format") && json["format"].is_number_unsigned() &&
                        json["format"].get<uint64_t>() == kFormat;
    if (!json.is_object() || !format_known || !text("interface_guid") || !text("image") ||
        !text("plan_sha256") || !json.contains("kill") || !json["kill"].is_array())
        return fail("it is not an interrupted switch record of this program.");
    std::vector<uint16_t> kill;
    for (const auto& offset : json["kill"]) {
        if (!offset.is_number_unsigned() || offset.get<uint64_t>() > std::numeric_limits<uint16_t>::max())
            return fail("a record offset is malformed.");
        kill.push_back(static_cast<uint16_t>(offset.get<uint64_t>()));
    }
    auto image = base64_decode(json["image"].get<std::string>());
    if (!image || image->size() != kEfuseSize) return fail("the image is malformed.");
    auto plan = plan_kill(*image, kill);
    if (!plan) return fail(plan.error());
    if (plan_hash(std::span(&*plan, 1)) != json["plan_sha256"].get<std::string>())
        return fail("the switch-back planned from it is not the one that was recorded.");
    return InterruptedSwitch{json["interface_guid"].get<std::string>(), std::move(*plan)};
}

Status reads_back_as(const std::filesystem::path& path, const InterruptedSwitch& record) {
    auto loaded = load_interrupted_switch(path);
    if (!loaded) return fail(loaded.error());
    if (!*loaded || loaded->value().interface_guid != record.interface_guid || loaded->value().plan != record.plan)
        return fail(std::string(kNotReadBack));
    return {};
}

}  // namespace

std::filesystem::path interrupted_switch_path(const std::filesystem::path& folder, std::string_view factory_mac) {
    return folder / fmt::format("{}{}", factory_mac, kInterruptedSuffix);
}

std::string encode_interrupted_switch(const InterruptedSwitch& record) {
    nlohmann::ordered_json json;
    json["format"] = kFormat;
    json["interface_guid"] = record.interface_guid;
    json["image"] = base64_encode(start_image(record.plan));
    json["kill"] = record.plan.requests.kill;
    json["plan_sha256"] = plan_hash(std::span(&record.plan, 1));
    return json.dump(2) + "\n";
}

Status save_interrupted_switch(const std::filesystem::path& path, const InterruptedSwitch& record) {
    std::string text = encode_interrupted_switch(record);
    return save_through_temporary(path, text_bytes(text),
                                  [&](const std::filesystem::path& written) { return reads_back_as(written, record); });
}

Result<std::optional<InterruptedSwitch>> load_interrupted_switch(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    auto record = decode(json);
    if (!record) return fail(corrupt(path, record.error()));
    return std::optional(std::move(*record));
}

Status remove_interrupted_switch(const std::filesystem::path& path) { return remove_entry(path); }

}  // namespace kelmora
