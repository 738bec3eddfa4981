#pragma once
#include "cli/adapter_modes.hpp"

#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"

#include <sstream>

namespace kelmora {

struct TextRun {
    int code = -1;
    std::string out, err;
};

// The text modes on a machine with simulated adapters, a backup folder of their own and a
// clock that moves a quarter second each time it is read, so that polls and the replug
// timeout pass without sleeping.
struct TextModes {
    Flow flow;
    std::function<void(AppState&, std::chrono::steady_clock::duration)> hand;  // none: nobody replugs
    std::function<bool()> stop_requested = [] { return false; };
    std::chrono::steady_clock::duration replug_timeout = std::chrono::minutes(10);

    TextModes() = default;
    explicit TextModes(std::function<Platform(std::shared_ptr<SimulatedMachine>)> platform) : flow(std::move(platform)) {}

    TextRun run(RunMode mode, AdapterOptions options = {}) {
        std::ostringstream out, err;
        TerminalSession session;
        session.state = new_app_state(flow.platform_for(flow.machine), ticking_clock(), flow.folder, {});
        session.out = &out;
        session.err = &err;
        session.tick = std::chrono::milliseconds(0);
        session.replug_timeout = replug_timeout;
        session.stop_requested = stop_requested;
        session.during_replug_wait = hand;
        int code = mode == RunMode::List   ? run_list_mode(session)
                   : mode == RunMode::Read ? run_read_mode(session, options)
                                           : run_write_mode(session, options);
        return {code, out.str(), err.str()};
    }

    // Unplugs the device as the wait starts and plugs it back in once a poll has seen it gone.
    void replug_by_hand(std::shared_ptr<SimulatedDevice> device) {
        auto unplugged = std::make_shared<bool>(false);
        hand = [machine = flow.machine, device, unplugged](AppState&, std::chrono::steady_clock::duration waited) {
            if (waited < std::chrono::seconds(3) && !*unplugged) {
                unplug(*device);
                *unplugged = true;
            } else if (waited >= std::chrono::seconds(3) && *unplugged) {
                plug_in(*machine, *device);
                *unplugged = false;
            }
        };
    }

    static Clock ticking_clock() {
        auto now = std::make_shared<MonotonicTime>();
        return [now] { return *now += std::chrono::milliseconds(250); };
    }
};

inline AdapterOptions write_options(std::optional<std::string> mac, std::optional<std::string> select = std::nullopt,
                                    std::optional<std::string> custom = std::nullopt) {
    AdapterOptions options;
    options.mac = std::move(mac);
    options.select = std::move(select);
    options.custom = std::move(custom);
    return options;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The 16 digits the dry run's last line ends with.
inline std::string confirm_digits(const TextRun& dry) {
    auto lines = lines_of(dry.out);
    return lines.empty() ? "" : lines.back().substr(lines.back().size() - kConfirmDigits);
}

}  // namespace kelmora
