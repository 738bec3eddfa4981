#include "app/write_gate.hpp"

namespace kelmora {

namespace {

// A file clock can be coarse (two seconds on FAT, the system timer's tick on NTFS): a file
// rewritten within one tick keeps its time. So a stamp is trusted only once the file has been
// left alone for longer than that.
constexpr auto kStampSettled = std::chrono::seconds(3);

bool backup_still_on_disk(const LoadedAdapter& loaded, const LoadedBackup& backup) {
    // Stamped before the comparison: a write in between changes the stamp, so it is compared again.
    auto stamp = file_stamp(backup.path);
    if (stamp && loaded.backup_unchanged_at == stamp) return true;
    loaded.backup_unchanged_at.reset();
    if (!backup_unchanged(backup, loaded.image)) return false;
    if (stamp && std::filesystem::file_time_type::clock::now() - stamp->written > kStampSettled)
        loaded.backup_unchanged_at = stamp;
    return true;
}

}  // namespace

std::optional<WriteRefusal> write_refusal(const AppState& state) {
    if (state.job) return WriteRefusal::JobRunning;
    if (state.replug) return WriteRefusal::ReplugWait;
    if (!state.loaded) return WriteRefusal::NothingLoaded;
    if (state.loaded->reread_prompt) return WriteRefusal::RereadPrompt;
    if (state.loaded->identity_disagreement) return WriteRefusal::IdentityDisagreement;
    if (state.loaded->cut_write) return WriteRefusal::CutWrite;
    if (state.loaded->journal_problem) return WriteRefusal::JournalKept;
    const LoadedBackup* backup = loaded_backup(state);
    if (!backup) return WriteRefusal::NoValidBackup;
    // Last: it reads the backup file whenever its stamp has changed.
    if (!backup_still_on_disk(*state.loaded, *backup)) return WriteRefusal::BackupChanged;
    return std::nullopt;
}

bool writing_allowed(const AppState& state) { return !write_refusal(state); }

}  // namespace kelmora
