#pragma once
#include "cli/command_line.hpp"
#include "cli/terminal_session.hpp"

namespace kelmora {

// The exit codes of --list, --read and --write; --help, the manual page and the README give the
// same table.
enum ExitCode : int {
    kExitDone = 0,            // done, or the change printed without --confirm
    kExitRefused = 1,         // refused or failed, nothing written
    kExitUsage = 2,           // the command line cannot be used as given
    kExitNotConfirmed = 3,    // written, but the adapter was not seen back with the change in time
    kExitStoppedPartWay = 4,  // the write stopped part way: never run it again
};

// One line per plugged-in adapter (name, where it is, running MAC, USB serial, duplicate marks),
// with the reason under an adapter this process cannot open, then the count line.
int run_list_mode(TerminalSession& session);

// Reads the adapter, saves or extends its backup, and prints the report and the backup's path.
int run_read_mode(TerminalSession& session, const AdapterOptions& options);

// Reads the adapter as --read does and plans the change as the window's editor does, then
// prints the review. Without --confirm it stops there and prints the command that writes
// exactly this change; with the confirmed plan hash it writes, waits for the replug and
// confirms the change. `hold_stop_requests` is called just before the write starts.
int run_write_mode(TerminalSession& session, const AdapterOptions& options,
                   const std::function<void()>& hold_stop_requests = {});

// How a write job that stopped ends the run: part way (something may be programmed) or with
// nothing written.
ExitCode stopped_write_code(const JobEnd& end);

// The command that writes the change under review: the program, --write, the adapter, the
// change with the MAC spelled out, --simulate when given, and --confirm with the hash's first
// 16 digits; words quoted for the shell where they need it.
std::string confirm_command(const AdapterOptions& options, const AppState& state, const std::string& plan_hash);

}  // namespace kelmora
