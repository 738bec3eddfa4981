#include "cli/text_modes.hpp"

#include "image/efuse.hpp"
#include "backup/files.hpp"
#include "planning/append_planner.hpp"
#include "planning/plan_cost.hpp"
#include "planning/plan_document.hpp"
#include "history/history.hpp"
#include "history/propose_change.hpp"
#include "history/switch_back_notes.hpp"
#include "app/app_state.hpp"
#include "backup/backed_up_adapters.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

// The dump's effective MAC, so that a serial-only request keeps it; absent when the dump cannot be read
// as a stream (the planner then names the problem).
std::optional<std::string> current_mac(const EfuseDump& image) {
    auto stream = parse_stream(image);
    if (!stream) return std::nullopt;
    return identity_of(stream->records).mac;
}

// A MAC with the dump's maker part that the dump never stored and no backed-up adapter had; the
// backup files that could not be read are named, since their values were not avoided.
Result<MacAddress> unique_mac_for(const UniqueMacSource& source, const EfuseDump& image, std::ostream& err) {
    auto history = value_history(image, ValueKind::Mac);
    if (!history) return fail(history.error());
    auto current = MacAddress::parse_text(history->current);
    if (!current) return fail(current.error());
    std::vector<std::string> taken{history->current};
    for (const auto& entry : history->entries) taken.push_back(entry.value);
    BackupListingCache nothing_read_yet;
    auto backed_up = backed_up_values(source.backup_folder.value_or(default_backup_folder()), nothing_read_yet);
    if (auto line = unreadable_backups_line(backed_up.unreadable)) err << *line << '\n';
    taken.insert(taken.end(), backed_up.macs.begin(), backed_up.macs.end());
    return unique_mac(MacMode::Safe, *current, taken, source.random);
}

Result<PlanRequest> plan_request(const PlanOptions& options, const UniqueMacSource& unique, const EfuseDump& image,
                                 std::ostream& err) {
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
    // Drawn last, so that the line naming it is printed only for a request that is otherwise whole.
    if (options.mac == kUniqueMacValue) {
        auto mac = unique_mac_for(unique, image, err);
        if (!mac) return fail(mac.error());
        err << fmt::format("New unique MAC: {}\n", mac->display());
        request.mac = mac->canonical();
    }
    return request;
}

}  // namespace

int run_plan_mode(const PlanOptions& options, std::ostream& out, std::ostream& err, const UniqueMacSource& unique) {
    auto image = read_file_bytes(path_from_text(options.dump_path));
    if (!image) {
        err << image.error() << '\n';
        return 1;
    }
    auto request = plan_request(options, unique, *image, err);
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
