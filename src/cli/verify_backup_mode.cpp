#include "cli/text_modes.hpp"

#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "backup/write_journal.hpp"
#include "image/identity.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kJournalFound =
    "Write journal: {}\n"
    "The write it records ({} step(s), plan sha256 {}) was not seen to its end. The next read of the adapter tells "
    "from its storage how far it came, records those steps in this backup and removes the journal; until then no "
    "change is written to the adapter.\n";

// Where the backup stands in the journaled write.
std::string backup_position(const WriteJournal& journal, std::span<const uint8_t> latest) {
    JournalFinding finding = reconcile_journal(journal, latest);
    switch (finding.verdict) {
        case JournalVerdict::NothingWritten: return "This backup holds none of its steps yet.\n";
        case JournalVerdict::StepsComplete:
            return fmt::format("This backup holds {} of its {} step(s).\n", finding.step, journal.steps.size());
        case JournalVerdict::CutInsideStep:
            return fmt::format("This backup's latest image was read with step {} cut part way.\n", finding.step);
        case JournalVerdict::Unrecognised: break;
    }
    return "This backup's latest image is no moment of that write.\n";
}

// A journal beside the backup is part of the adapter's record: a write that may have changed it.
// One that does not parse keeps every write to the adapter disabled, so it fails the check.
bool report_journal(const LoadedBackup& backup, std::ostream& out, std::ostream& err) {
    auto path = journal_path(backup.path.parent_path(), backup.file.adapter.factory_mac);
    auto journal = load_journal(path);
    if (!journal) {
        err << journal.error() << '\n';
        return false;
    }
    if (!*journal) return true;
    out << fmt::format(fmt::runtime(kJournalFound), path_text(path), (*journal)->steps.size(), (*journal)->plan_sha256)
        << backup_position(**journal, backup.latest_image);
    return true;
}

}  // namespace

int run_verify_backup_mode(const std::string& path, std::ostream& out, std::ostream& err) {
    auto loaded = load_backup(path_from_text(path));
    if (!loaded) {
        err << loaded.error() << '\n';
        return 1;
    }
    out << "Backup file OK: " << path << '\n'
        << "Factory MAC: " << mac_colon_form(loaded->file.adapter.factory_mac) << '\n'
        << "History events: " << loaded->file.history.size() << '\n';
    return report_journal(*loaded, out, err) ? 0 : 1;
}

}  // namespace kelmora
