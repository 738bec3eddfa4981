#include "app/practice.hpp"
#include "app/practice_test_write.hpp"
#include "app/window_setup.hpp"
#include "cli/adapter_modes.hpp"
#include "cli/command_line.hpp"
#include "cli/console_modes.hpp"
#include "cli/text_modes.hpp"
#include "cli/usage.hpp"
#include "cli/windows/console.hpp"
#include "device/proto.hpp"
#include "platform/os/program_arguments.hpp"
#include "platform/os/sleep_hold.hpp"
#include "platform/os/stop_requests.hpp"
#include "platform/os/terminal.hpp"
#ifdef _WIN32
#include "platform/windows/windows_platform.hpp"
#else
#include "platform/linux/linux_platform.hpp"
#endif

#ifdef KELMORA_WINDOW
#include "backup/files.hpp"
#include "preview/preview.hpp"
#include "platform/os/process_id.hpp"
#include "platform/os/window_system.hpp"
#include "ui/simulation_row.hpp"
#include "ui/window_mode.hpp"
#endif

#include <cstdlib>
#include <iostream>

namespace {

std::optional<std::string> environment_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

using namespace kelmora;

// The machine's adapters: through the Realtek driver on Windows, over USB on Linux.
Platform machine_platform() {
#ifdef _WIN32
    Platform platform = windows_platform();
#else
    Platform platform = linux_platform(this_linux_machine());
#endif
    platform.hold_off_sleep = hold_off_sleep;
    return platform;
}

int run_text_adapter_mode(TerminalSession& session, RunMode mode, const AdapterOptions& options) {
    switch (mode) {
        case RunMode::List: return run_list_mode(session);
        case RunMode::Read: return run_read_mode(session, options);
        default: return run_write_mode(session, options, [] { hold_stop_requests(); });
    }
}

// --list, --read and --write: the window's state without a window, on this machine's adapters
// or, with --simulate, on practice mode's simulated one, which a simulated hand replugs.
int run_adapter_mode(RunMode mode, const AdapterOptions& options) {
    if (options.usage_error) {
        std::cerr << *options.usage_error << "\n";
        return kExitUsage;
    }
    auto unlock_setting = environment_value(kUnlockPayloadVariable);
    TerminalSession session;
    session.out = &std::cout;
    session.err = &std::cerr;
    session.progress_line = error_stream_is_terminal();
    session.stop_requested = stop_requested;
    if (!options.simulate) {
        session.state = window_app_state(
            new_app_state(machine_platform(), steady_clock(), default_backup_folder(), {}), unlock_setting);
        return run_text_adapter_mode(session, mode, options);
    }
    auto practice = start_practice(options.simulate_dump,
                                   load_unlock_payload(unlock_setting).value_or(kDefaultUnlockPayload));
    if (!practice) {
        std::cerr << practice.error() << "\n";
        return kExitRefused;
    }
    session.state = window_app_state(practice_app_state(*practice, {}), unlock_setting);
    session.during_replug_wait = [&](AppState& state, auto waited) { practice_replug_by_hand(*practice, state, waited); };
    return run_text_adapter_mode(session, mode, options);
}

#ifdef KELMORA_WINDOW

constexpr std::string_view kCaptureVariable = "KELMORA_CAPTURE";

// Window mode ignores what it does not know, but names each unknown option in the log.
void log_unknown_options(AppState& state, const std::vector<std::string>& args) {
    for (const auto& argument : unknown_options(args)) add_log(state, unknown_option_line(argument));
}

int run_window_mode(const std::vector<std::string>& args) {
    AppState state = new_app_state(machine_platform(), steady_clock(), default_backup_folder(), wake_window);
    state = window_app_state(std::move(state), environment_value(kUnlockPayloadVariable));
    log_unknown_options(state, args);
    return ui::run_window(state, {}, std::cerr);
}

// The fabricated state is complete before the window opens; the window ends the run.
int run_preview_window(const PreviewOptions& options) {
    auto folder = preview_folder(current_process_id());
    if (!folder) return preview_failed(std::cout, folder.error());
    auto preview = build_preview(options, *folder, wake_window);
    if (!preview) {
        remove_scratch_folder(*folder);
        return preview_failed(std::cout, preview.error());
    }
    ui::PreviewHook hook;
    hook.settings = preview->settings;
    hook.width = static_cast<float>(preview->width);
    hook.height = static_cast<float>(preview->height);
    hook.out = &std::cout;
    int code = ui::run_window(preview->state, {}, std::cerr, &hook);
    // The made-up adapter's backup is of no use once the picture is taken.
    remove_scratch_folder(*folder);
    return code;
}

int run_practice_mode(const std::optional<std::string>& dump, const std::vector<std::string>& args) {
    auto unlock_setting = environment_value(kUnlockPayloadVariable);
    auto practice = start_practice(dump, load_unlock_payload(unlock_setting).value_or(kDefaultUnlockPayload));
    if (!practice) {
        std::cerr << practice.error() << "\n";
        return 1;
    }
    AppState state = window_app_state(practice_app_state(*practice, wake_window), unlock_setting);
    // Test switches: the simulated adapter's jobs keep captures as a real adapter's do; a slow
    // write starts by itself.
    state.platform.capture_traffic = environment_value(kCaptureVariable).has_value();
    auto test_write = start_test_write_switch(state, environment_value(kSlowWriteVariable));
    log_unknown_options(state, args);
    ui::PageOptions options{.simulated = true, .simulation_row = [&] {
                                if (test_write) drive_test_write(*test_write, state);
                                ui::draw_simulation_row(*practice, state);
                            }};
    int code = ui::run_window(state, options, std::cerr);
    if (!test_write) remove_practice_folder(*practice);
    return code;
}

#else

int run_window_mode(const std::vector<std::string>&) {
    std::cerr << "The window is not available in this build yet; use --self-test, --report, --plan or "
                 "--verify-backup.\n";
    return 1;
}

int run_practice_mode(const std::optional<std::string>&, const std::vector<std::string>& args) {
    return run_window_mode(args);
}

int run_preview_window(const kelmora::PreviewOptions& options) { return kelmora::run_preview_mode(options, std::cout); }

#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace kelmora;
    std::vector<std::string> args = program_arguments(argc, argv);
    CommandLine line = parse_command_line(args);
    if (attaches_to_console(line.mode)) attach_parent_console();
    switch (line.mode) {
        case RunMode::SelfTest: return run_self_test_mode(environment_value(kUnlockPayloadVariable), std::cout);
        case RunMode::Help: std::cout << kUsageText; return 0;
        case RunMode::Version: std::cout << kVersionLine << "\n"; return 0;
        case RunMode::Preview: return run_preview_window(line.preview);
        case RunMode::Report: return run_report_mode(line.file, std::cout, std::cerr);
        case RunMode::Plan: return run_plan_mode(line.plan, std::cout, std::cerr);
        case RunMode::VerifyBackup: return run_verify_backup_mode(line.file, std::cout, std::cerr);
        case RunMode::Replay: return run_replay_mode(line.file, std::cout, std::cerr);
        case RunMode::List:
        case RunMode::Read:
        case RunMode::Write: return run_adapter_mode(line.mode, line.adapter);
        case RunMode::Simulate: return run_practice_mode(line.simulate_dump, args);
        case RunMode::Window: break;
    }
    return run_window_mode(args);
}
