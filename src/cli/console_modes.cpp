#include "cli/console_modes.hpp"

namespace kelmora {

bool attaches_to_console(RunMode mode) {
    switch (mode) {
        case RunMode::SelfTest:
        case RunMode::Help:
        case RunMode::Version:
        case RunMode::Preview:
        case RunMode::Report:
        case RunMode::Plan:
        case RunMode::VerifyBackup:
        case RunMode::Replay:
        case RunMode::List:
        case RunMode::Read:
        case RunMode::Write: return true;
        case RunMode::Simulate:
        case RunMode::Window: return false;
    }
    return false;
}

}  // namespace kelmora
