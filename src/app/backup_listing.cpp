#include "app/backup_listing.hpp"

#include <thread>

namespace kelmora {

namespace {

void finish(BackupListingWorker& worker, std::optional<BackupListingCache> cache) {
    {
        std::lock_guard guard(worker.lock);
        worker.cache = std::move(cache);
        worker.done = true;
    }
    worker.finished.notify_all();
}

}  // namespace

void start_backup_listing(AppState& state) {
    auto worker = std::make_shared<BackupListingWorker>();
    auto body = [worker, folder = state.backup_folder, redraw = state.request_redraw] {
        std::optional<BackupListingCache> cache;
        try {
            cache.emplace();
            list_backups(folder, *cache);
        } catch (const std::exception&) {
            // The window then lists the folder itself when it first needs it.
            cache.reset();
        }
        finish(*worker, std::move(cache));
        if (redraw) redraw();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return;  // no worker: the first use lists the folder itself
    }
    state.backup_listing_worker = std::move(worker);
}

bool backup_listing_ready(const AppState& state) {
    const auto& worker = state.backup_listing_worker;
    if (!worker) return true;
    std::lock_guard guard(worker->lock);
    return worker->done;
}

BackupListingCache& backup_listing_cache(AppState& state) {
    if (auto worker = std::move(state.backup_listing_worker)) {
        std::unique_lock guard(worker->lock);
        worker->finished.wait(guard, [&] { return worker->done; });
        if (worker->cache) state.backup_listing = std::move(*worker->cache);
    }
    return state.backup_listing;
}

}  // namespace kelmora
