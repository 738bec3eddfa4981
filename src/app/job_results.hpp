#pragma once
#include "app/app_state.hpp"

namespace kelmora {

// What the finished job's message changes in the state; kind is the job's kind.
void handle_job_message(AppState& state, JobKind kind, JobMessage message, const AdapterEntry& entry = {});

// Makes the image the loaded adapter, with everything derived from it, and resets the editor.
Status load_read_result(AppState& state, const AdapterEntry& entry, EfuseDump image, const MacAddress& running_mac,
                        uint16_t tcr_version, Result<LoadedBackup> backup);

}  // namespace kelmora
