#pragma once
#include "app/app_state.hpp"

namespace kelmora {

constexpr std::string_view kNotValidAnyMore =
    "The backup file or the adapter state is not valid any more, so nothing was written. Read the adapter again.";

// "Review & write...": the editor's planned steps go to the review.
void open_review(AppState& state);

void cancel_review(AppState& state);

// "Write now": hashes the reviewed steps and starts the write job, if writing is still allowed.
void write_now(AppState& state);

// "Restore original...": a review back to the backup's first MAC and serial setting.
void restore_original(AppState& state);

}  // namespace kelmora
