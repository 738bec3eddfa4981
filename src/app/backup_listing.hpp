#pragma once
#include "app/app_state.hpp"
#include "backup/backed_up_adapters.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelmora {

// The first listing of the backups folder, made on a thread of its own: with thousands of
// backup files it takes most of a second, which the window must not stand still for.
struct BackupListingWorker {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<BackupListingCache> cache;  // none when the worker could not make it
};

// Starts the first listing of the state's backups folder on a worker.
void start_backup_listing(AppState& state);

// Whether the first listing is there (or none was started). Until then the buttons that draw
// a new unique value stay disabled, so that no press waits for it.
bool backup_listing_ready(const AppState& state);

// The window's listing cache, holding the first listing once it is done (waiting for the
// worker when it still runs). Passed to list_backups and backed_up_values, it reads only the
// backup files that changed since.
BackupListingCache& backup_listing_cache(AppState& state);

}  // namespace kelmora
