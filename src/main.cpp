#include "app/command_line.hpp"
#include "app/text_modes.hpp"
#include "app/windows/console.hpp"
#include "device/proto.hpp"
#include "platform/program_arguments.hpp"

#include <cstdlib>
#include <iostream>

namespace {

std::optional<std::string> environment_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelmora;
    std::vector<std::string> args = program_arguments(argc, argv);
    CommandLine line = parse_command_line(args);
    attach_parent_console();
    switch (line.mode) {
        case RunMode::SelfTest: return run_self_test_mode(environment_value(kUnlockPayloadVariable), std::cout);
        case RunMode::Preview: return run_preview_mode(line.preview, std::cout);
        case RunMode::Report: return run_report_mode(line.file, std::cout, std::cerr);
        case RunMode::Plan: return run_plan_mode(line.plan, std::cout, std::cerr);
        case RunMode::VerifyBackup: return run_verify_backup_mode(line.file, std::cout, std::cerr);
        case RunMode::Window: break;
    }
    std::cerr << "The window is not available in this build yet; use --self-test, --report, --plan or "
                 "--verify-backup.\n";
    return 1;
}
