#pragma once
#include "app/app_state.hpp"

namespace kelmora::ui {

constexpr float kGridMinColumn = 110;
constexpr float kGridSpacingX = 12;
constexpr float kGridSpacingY = 8;

// What the adapter is: name, MAC, USB serial, serial mode, factory MAC (grid "now").
void draw_facts_grid(const LoadedAdapter& loaded);
// The backup file's state and its recorded writes (grid "backup-info").
void draw_backup_grid(const LoadedAdapter& loaded);

struct BackupButtons {
    bool open_folder = false;
    bool restore_original = false;
};
BackupButtons draw_backup_buttons(bool writing_allowed);

// The content of the "Details" section: the storage records of the loaded image and the log.
void draw_details(const AppState& state);

}  // namespace kelmora::ui
