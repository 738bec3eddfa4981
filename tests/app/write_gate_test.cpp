// Each reason the write gate refuses, named on its own, on an otherwise writable adapter.
#include "app/write_gate.hpp"
#include "app/flow_fixture.hpp"
#include "app/journal.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kelmora;

TEST(WriteGate, NamesTheFirstReasonItRefuses) {
    struct Case {
        const char* what;
        void (*change)(AppState&);
        std::optional<WriteRefusal> want;
    };
    const Case cases[] = {
        {"a freshly read adapter", [](AppState&) {}, std::nullopt},
        {"a job runs", [](AppState& s) { s.job = JobSlot{JobKind::read, {}, nullptr, nullptr}; }, WriteRefusal::JobRunning},
        {"waiting for the replug", [](AppState& s) { s.replug = ReplugWait{}; }, WriteRefusal::ReplugWait},
        {"nothing loaded", [](AppState& s) { s.loaded.reset(); }, WriteRefusal::NothingLoaded},
        {"a re-read prompt", [](AppState& s) { set_reread_prompt(s, "Read again."); }, WriteRefusal::RereadPrompt},
        {"the identity disagrees", [](AppState& s) { s.loaded->identity_disagreement = "Storage and chip differ."; },
         WriteRefusal::IdentityDisagreement},
        {"both: the prompt is named first",
         [](AppState& s) {
             s.loaded->identity_disagreement = "Storage and chip differ.";
             set_reread_prompt(s, "Read again.");
         },
         WriteRefusal::RereadPrompt},
        {"a write cut inside a step, its notice not yet seen",
         [](AppState& s) { s.loaded->cut_write = CutWrite{"The last write was cut off.", "journal"}; },
         WriteRefusal::CutWrite},
        {"the cut notice seen",
         [](AppState& s) {
             s.loaded->cut_write = CutWrite{"The last write was cut off.", "journal"};
             acknowledge_cut_write(s);
         },
         std::nullopt},
        {"a write journal kept", [](AppState& s) { s.loaded->journal_problem = "The journal is kept."; },
         WriteRefusal::JournalKept},
        {"no valid backup", [](AppState& s) { s.loaded->backup = std::unexpected("Backup damaged."); },
         WriteRefusal::NoValidBackup},
        {"the backup file changed on disk",
         [](AppState& s) { std::ofstream(s.loaded->backup->path, std::ios::binary) << "{}"; },
         WriteRefusal::BackupChanged},
    };
    for (const auto& c : cases) {
        Flow flow;
        flow.add(synthetic_image(), "Ethernet 3");
        flow.start_and_read();
        c.change(flow.state);
        EXPECT_EQ(write_refusal(flow.state), c.want) << c.what;
        EXPECT_EQ(writing_allowed(flow.state), !c.want) << c.what;
    }
}
