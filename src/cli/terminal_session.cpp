#include "cli/terminal_session.hpp"

#include "app/frame.hpp"
#include "views/page_model.hpp"

#include <fmt/format.h>

#include <cmath>
#include <thread>

namespace kelmora {

namespace {

// "\rReading the adapter and saving a backup... 42%"; the line is redrawn only when it changes.
struct ProgressLine {
    std::optional<std::string> shown;

    void draw(TerminalSession& session) {
        if (!session.progress_line || !session.state.job) return;
        const JobSlot& job = *session.state.job;
        float fraction = job_progress_fraction(job.progress->load(std::memory_order_relaxed));
        auto line = fmt::format("{} {:3}%", busy_text(job.kind), static_cast<int>(std::lround(fraction * 100)));
        if (line == shown) return;
        *session.err << '\r' << line << std::flush;
        shown = std::move(line);
    }

    void end(TerminalSession& session) {
        if (shown) *session.err << '\n';
        shown.reset();
    }
};

}  // namespace

void show_new_log_lines(TerminalSession& session) {
    const auto& log = session.state.log;
    for (; session.log_lines_shown < log.size(); ++session.log_lines_shown)
        *session.err << log[session.log_lines_shown] << '\n';
    session.err->flush();
}

std::optional<JobEnd> finish_job(TerminalSession& session) {
    show_new_log_lines(session);
    ProgressLine progress;
    std::optional<JobEnd> end;
    while (session.state.job && !end) {
        wait_until_sent_for(*session.state.job->channel, session.tick);
        progress.draw(session);  // also once the message is there, so the line shows where the job ended
        end = receive_job_message(session.state);
    }
    progress.end(session);
    show_new_log_lines(session);
    return end;
}

ReplugEnd wait_for_replug(TerminalSession& session) {
    AppState& state = session.state;
    const MonotonicTime start = state.clock();
    std::string_view shown;
    ProgressLine progress;
    while (state.replug || state.job) {
        auto waited = state.clock() - start;
        if (session.stop_requested()) {
            progress.end(session);
            return ReplugEnd::stopped;
        }
        // A confirming read that has started is let finish: it only reads.
        if (waited >= session.replug_timeout && !state.job) return ReplugEnd::timed_out;
        if (state.replug && !state.job) {
            if (session.during_replug_wait) session.during_replug_wait(state, waited);
            if (auto text = replug_wait_text(*state.replug); text != shown) {
                *session.err << text << '\n';
                shown = text;
            }
        }
        if (state.job) {
            wait_until_sent_for(*state.job->channel, session.tick);
            progress.draw(session);
        }
        frame_update(state);
        if (!state.job) progress.end(session);
        show_new_log_lines(session);
        if (!state.job) std::this_thread::sleep_for(session.tick);
    }
    progress.end(session);
    show_new_log_lines(session);
    return ReplugEnd::confirmed;
}

}  // namespace kelmora
