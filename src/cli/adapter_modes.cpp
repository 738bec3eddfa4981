#include "cli/adapter_modes.hpp"

#include "app/editor.hpp"
#include "app/frame.hpp"
#include "app/journal.hpp"
#include "app/review_actions.hpp"
#include "app/unique_values.hpp"
#include "app/write_gate.hpp"
#include "backup/backup_migrate.hpp"
#include "image/hex.hpp"
#include "planning/plan_document.hpp"
#include "views/duplicates.hpp"
#include "views/page_model.hpp"
#include "views/review_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace {

constexpr std::string_view kNoAdapter = "No RTL8159 adapter is plugged in.";
constexpr std::string_view kNameOne = "Several adapters are plugged in. Name one of them (the second column):";
constexpr std::string_view kNothingToChange = "Nothing to change: the adapter already has these values.";
constexpr std::string_view kNeverAgain =
    "Never run this write again. Read the adapter first (kelmora --read {}) to see what it holds now.";
constexpr std::string_view kUnconfirmed =
    "The change was written and recorded in the backup, but the adapter was not seen back with it {}. Plug it in "
    "and run kelmora --read to see what it reports.";

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The window's start: old backup folders converted, the adapters listed.
bool start(TerminalSession& session) {
    for (const auto& result : migrate_old_backups(session.state.backup_folder))
        add_log(session.state, migration_log_line(result));
    bool listed = poll_adapters(session.state, true);
    show_new_log_lines(session);
    return listed;
}

// The columns of --list: name, where it is, running MAC, USB serial, duplicate marks.
std::vector<std::array<std::string, 5>> list_rows(const AppState& state) {
    std::vector<std::array<std::string, 5>> rows;
    for (const auto& entry : state.adapters)
        rows.push_back({entry.friendly_name, entry.guid, mac_colon_form(entry.mac),
                        real_usb_serial(entry).value_or("none"), duplicate_marks(state, entry)});
    return rows;
}

void print_list(const TerminalSession& session) {
    const AppState& state = session.state;
    auto rows = list_rows(state);
    std::array<size_t, 5> widths{};
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < rows[r].size(); ++i) line += fmt::format("{:<{}}  ", rows[r][i], widths[i]);
        while (line.ends_with(' ')) line.pop_back();
        *session.out << line << '\n';
        const auto& access = state.platform.access_problem;
        if (auto problem = access ? access(state.adapters[r].guid) : std::nullopt) *session.out << "    " << *problem << '\n';
    }
    *session.out << adapter_count_line(state.adapters.size()) << '\n';
}

// The adapter named, or the only one plugged in; otherwise the exit code, after saying why.
std::expected<AdapterEntry, ExitCode> chosen_adapter(TerminalSession& session, const std::optional<std::string>& name) {
    const auto& adapters = session.state.adapters;
    if (name) {
        auto found = std::ranges::find_if(adapters, [&](const AdapterEntry& entry) {
            return same_text_ignoring_case(entry.guid, *name);
        });
        if (found != adapters.end()) return *found;
        *session.err << fmt::format("No adapter {} is plugged in.", *name) << '\n';
    } else if (adapters.size() == 1) {
        return adapters.front();
    } else if (adapters.empty()) {
        *session.err << kNoAdapter << '\n';
        return std::unexpected(kExitRefused);
    } else {
        *session.err << kNameOne << '\n';
        print_list(session);
        return std::unexpected(kExitUsage);
    }
    print_list(session);
    return std::unexpected(kExitRefused);
}

// The read job as the window runs it for a picked adapter; the backup is saved or extended
// when its result is handled. True when the adapter is loaded.
bool read_adapter(TerminalSession& session, const AdapterEntry& entry) {
    pick_adapter(session.state, entry);
    finish_job(session);
    return session.state.loaded.has_value();
}

// The page's lines after a read that the log does not hold.
void print_page_lines(const TerminalSession& session) {
    const AppState& state = session.state;
    if (state.notice) *session.out << *state.notice << '\n';
    if (auto reread = reread_button(state))
        for (const auto& line : reread->lines) *session.out << line << '\n';
    if (state.error) *session.err << *state.error << '\n';
}

std::expected<AdapterEntry, ExitCode> read_chosen_adapter(TerminalSession& session, const AdapterOptions& options) {
    if (!start(session)) return std::unexpected(kExitRefused);
    auto entry = chosen_adapter(session, options.adapter);
    if (!entry) return entry;
    if (!read_adapter(session, *entry)) {
        print_page_lines(session);
        return std::unexpected(kExitRefused);
    }
    return entry;
}

// The change of the command line typed into the editor, as the window's user would.
Status set_change(AppState& state, const AdapterOptions& options) {
    if (options.mac == kUniqueMacValue) {
        new_unique_mac(state);
        if (state.error) return fail(*state.error);
    } else if (options.mac) {
        auto mac = MacAddress::parse_text(*options.mac);
        if (!mac) return fail(mac.error());
        apply_value(state, ValueKind::Mac, mac->canonical());
    }
    if (options.select == "follow") apply_value(state, ValueKind::Serial, "follows MAC");
    if (options.select == "zeros") apply_value(state, ValueKind::Serial, "zeros");
    if (options.select == "none") apply_value(state, ValueKind::Serial, "none");
    if (options.select == "custom") apply_value(state, ValueKind::Serial, "custom " + upper(options.custom.value_or("")));
    return {};
}

// What the page shows when no change may be written now.
std::string refusal_line(const AppState& state, WriteRefusal refusal) {
    switch (refusal) {
        case WriteRefusal::RereadPrompt: return *state.loaded->reread_prompt;
        case WriteRefusal::IdentityDisagreement: return *state.loaded->identity_disagreement;
        case WriteRefusal::CutWrite: return state.loaded->cut_write->notice;
        case WriteRefusal::JournalKept: return *state.loaded->journal_problem;
        case WriteRefusal::NoValidBackup: return backup_line(*state.loaded).text;
        default: return std::string(kNotValidAnyMore);
    }
}

// The editor's proposal under review, or the reason there is none.
Status open_change_review(AppState& state) {
    if (auto refusal = write_refusal(state)) return fail(refusal_line(state, *refusal));
    open_review(state);
    if (state.review) return {};
    auto proposal = plan_editor_change(state);
    if (!proposal) return fail(proposal.error());
    return fail(std::string(kNothingToChange));
}

void print_review(const TerminalSession& session, const std::string& hash) {
    for (const auto& line : review_text(review_view(*session.state.review))) *session.out << line << '\n';
    *session.out << "plan sha256 " << hash << '\n';
}

std::string shell_word(const std::string& word) {
    auto plain = [](unsigned char c) { return std::isalnum(c) || std::string_view("_-./:=@%+,{}").contains(c); };
    if (!word.empty() && std::ranges::all_of(word, plain)) return word;
#ifdef _WIN32
    return "\"" + word + "\"";
#else
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

ExitCode write_and_confirm(TerminalSession& session, const std::string& adapter,
                           const std::function<void()>& hold_stop_requests) {
    AppState& state = session.state;
    if (hold_stop_requests) hold_stop_requests();
    state.confirm_ticked = true;
    // Every job's thread is started without the stop signals: the write runs to its end and is
    // recorded first.
    write_now(state);
    if (!state.job) {
        print_page_lines(session);
        return kExitRefused;
    }
    auto end = finish_job(session);
    if (!end || end->stop) {
        print_page_lines(session);
        ExitCode code = end ? stopped_write_code(*end) : kExitStoppedPartWay;
        if (code == kExitStoppedPartWay) *session.err << fmt::format(fmt::runtime(kNeverAgain), adapter) << '\n';
        return code;
    }
    if (!state.replug) {
        print_page_lines(session);
        *session.err << fmt::format(fmt::runtime(kUnconfirmed), "(it cannot be recognised after a replug)") << '\n';
        return kExitNotConfirmed;
    }
    *session.out << kReplugHeading << std::endl;
    ReplugEnd replug = session.stop_requested() ? ReplugEnd::stopped : wait_for_replug(session);
    if (replug == ReplugEnd::stopped) {
        *session.err << fmt::format(fmt::runtime(kUnconfirmed), "(the wait was stopped)") << '\n';
        return kExitNotConfirmed;
    }
    if (replug == ReplugEnd::timed_out) {
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(session.replug_timeout).count();
        *session.err << fmt::format(fmt::runtime(kUnconfirmed), fmt::format("within {} minutes", minutes)) << '\n';
        return kExitNotConfirmed;
    }
    print_page_lines(session);
    if (!state.outcome) return kExitNotConfirmed;
    *session.out << state.outcome->text << '\n';
    return state.outcome->ok ? kExitDone : kExitNotConfirmed;
}

}  // namespace

ExitCode stopped_write_code(const JobEnd& end) {
    bool may_have_programmed = end.wrote || (end.stop && end.stop->kind == DeviceErrorKind::NeverRetry);
    return may_have_programmed ? kExitStoppedPartWay : kExitRefused;
}

std::string confirm_command(const AdapterOptions& options, const AppState& state, const std::string& plan_hash) {
    std::vector<std::string> words{options.program, "--write", state.loaded->entry.guid};
    if (auto request = editor_request(state)) words.insert(words.end(), {"--mac", request->mac});
    if (options.select) words.insert(words.end(), {"--select", *options.select});
    if (options.select == "custom") words.insert(words.end(), {"--custom", upper(options.custom.value_or(""))});
    if (options.simulate) words.push_back("--simulate");
    if (options.simulate && options.simulate_dump) words.push_back(*options.simulate_dump);
    words.insert(words.end(), {"--confirm", plan_hash.substr(0, kConfirmDigits)});
    std::string command;
    for (const auto& word : words) command += (command.empty() ? "" : " ") + shell_word(word);
    return command;
}

int run_list_mode(TerminalSession& session) {
    // The list is the result here: the log's count line would only repeat its last line.
    bool listed = poll_adapters(session.state, true);
    if (!listed) show_new_log_lines(session);
    if (!listed) return kExitRefused;
    print_list(session);
    return kExitDone;
}

int run_read_mode(TerminalSession& session, const AdapterOptions& options) {
    auto entry = read_chosen_adapter(session, options);
    if (!entry) return entry.error();
    const LoadedAdapter& loaded = *session.state.loaded;
    *session.out << dump_report(loaded.image, loaded.stream) << '\n';
    BackupLine backup = backup_line(loaded);
    *session.out << (backup.ok ? "Backup: " + backup.path : backup.text) << '\n';
    print_page_lines(session);
    // A terminal has no button to press: the read that prints the notice of a cut write is
    // where its user sees it.
    if (const CutWrite* cut = cut_write_notice(session.state)) {
        *session.out << cut->notice << '\n';
        acknowledge_cut_write(session.state);
    }
    return backup.ok ? kExitDone : kExitRefused;
}

int run_write_mode(TerminalSession& session, const AdapterOptions& options,
                   const std::function<void()>& hold_stop_requests) {
    auto entry = read_chosen_adapter(session, options);
    if (!entry) return entry.error();
    AppState& state = session.state;
    Status reviewed = set_change(state, options);
    show_new_log_lines(session);
    if (reviewed) reviewed = open_change_review(state);
    if (!reviewed) {
        *session.err << reviewed.error() << '\n';
        return kExitRefused;
    }
    std::string hash = plan_hash(state.review->steps);
    print_review(session, hash);
    if (!options.confirm) {
        *session.out << "Nothing written. To write exactly this change run: " << confirm_command(options, state, hash)
                     << '\n';
        return kExitDone;
    }
    std::string planned = hash.substr(0, kConfirmDigits);
    if (lower(*options.confirm) != planned) {
        *session.err << fmt::format("The change planned now is not the one confirmed (planned now {}, confirmed {}). "
                                    "Nothing written.",
                                    planned, *options.confirm)
                     << '\n';
        return kExitRefused;
    }
    return write_and_confirm(session, entry->guid, hold_stop_requests);
}

}  // namespace kelmora
