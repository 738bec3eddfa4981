#include "cli/text_modes.hpp"

#include "image/efuse.hpp"
#include "backup/files.hpp"
#include "planning/append_planner.hpp"
#include "planning/plan_cost.hpp"
#include "planning/plan_document.hpp"
#include "history/switch_back.hpp"

namespace kelmora {

namespace {

// The dump's effective MAC, so that a serial-only request keeps it; absent when the dump cannot be read
// as a stream (the planner then names the problem).
std::optional<std::string> current_mac(const EfuseDump& image) {
    auto stream = parse_stream(image);
    if (!stream) return std::nullopt;
    return identity_of(stream->records).mac;
}

Result<PlanRequest> plan_request(const PlanOptions& options, const EfuseDump& image) {
    PlanRequest request;
    request.mac = options.mac ? options.mac : current_mac(image);
    std::string select = options.select.value_or("");
    if (options.custom && select != "custom") return fail("--custom is only used with --select custom");
    if (select == "follow") {
        request.serial_follows_mac = true;
    } else if (select == "custom") {
        if (!options.custom) return fail("--select custom needs --custom SERIAL");
        request.serial = options.custom;
    } else if (select == "zeros") {
        request.serial = std::string(kSerialDigits, '0');
    } else if (select == "none") {
        request.serial_none = true;
    } else if (options.select) {
        return fail("unknown selection " + select);
    }
    return request;
}

}  // namespace

int run_plan_mode(const PlanOptions& options, std::ostream& out, std::ostream& err) {
    auto image = read_file_bytes(path_from_text(options.dump_path));
    if (!image) {
        err << image.error() << '\n';
        return 1;
    }
    auto request = plan_request(options, *image);
    if (!request) {
        err << request.error() << '\n';
        return 1;
    }
    // The same proposal the editor would make: a free switch-back where one exists.
    auto proposal = propose_change(*image, request->mac.value_or(""), request->serial, request->serial_follows_mac,
                                   request->serial_none);
    if (!proposal) {
        err << proposal.error() << '\n';
        return 1;
    }
    const auto& steps = proposal->steps;
    out << plan_document(steps) << '\n';
    if (proposal->description) err << *proposal->description << '\n';
    err << plan_cost_line(steps) << '\n';
    if (auto notes = switch_back_notes(*image, steps)) err << *notes << '\n';
    err << "plan sha256 " << plan_hash(steps) << '\n';
    return 0;
}

}  // namespace kelmora
