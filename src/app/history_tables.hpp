#pragma once
#include "app/app_state.hpp"
#include "history/history.hpp"

#include <vector>

namespace kelmora {

// The rows of both History tables, computed once per read from the image and its backup.
struct HistoryTables {
    std::vector<HistoryRow> mac;
    std::vector<HistoryRow> serial;
};
Result<HistoryTables> history_tables(std::span<const uint8_t> image, const LoadedBackup* backup);

}  // namespace kelmora
