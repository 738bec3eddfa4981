// The step indicator, the busy texts and the re-read prompt.
#include "app/app_state.hpp"
#include "temp_folder.hpp"
#include "app/write_gate.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelmora;

TEST(AppState, StepNumberFirstConditionWins) {
    auto with = [](auto change) {
        AppState state;
        change(state);
        return state;
    };
    auto job = [](JobKind kind) { return JobSlot{kind, {}, nullptr, nullptr}; };
    struct Case { const char* what; AppState state; int want; };
    Case cases[] = {
        {"nothing", AppState{}, 1},
        {"loaded", with([](AppState& s) { s.loaded = LoadedAdapter{}; }), 2},
        {"loaded, backup refused", with([](AppState& s) {
             s.loaded = LoadedAdapter{};
             s.loaded->backup = fail(std::string("New image does not belong to this backup; nothing appended."));
         }), 1},
        {"review", with([](AppState& s) { s.loaded = LoadedAdapter{}; s.review = Review{}; }), 3},
        {"ok outcome over review", with([](AppState& s) { s.review = Review{}; s.outcome = Outcome{"Applied", true}; }), 6},
        {"failed outcome", with([](AppState& s) { s.loaded = LoadedAdapter{}; s.outcome = Outcome{"Not", false}; }), 2},
        {"replug wait", with([](AppState& s) { s.replug = ReplugWait{}; s.outcome = Outcome{"Applied", true}; }), 5},
        {"read job", with([&](AppState& s) { s.job = job(JobKind::read); s.replug = ReplugWait{}; }), 1},
        {"write job", with([&](AppState& s) { s.job = job(JobKind::write); }), 4},
        {"confirm job", with([&](AppState& s) { s.job = job(JobKind::confirm); }), 5},
    };
    for (const auto& c : cases) EXPECT_EQ(step_number(c.state), c.want) << c.what;
}

TEST(AppState, BusyTexts) {
    EXPECT_EQ(busy_text(JobKind::read), "Reading the adapter and saving a backup...");
    EXPECT_EQ(busy_text(JobKind::write), "Checking, writing and verifying. Do not unplug the adapter.");
    EXPECT_EQ(busy_text(JobKind::confirm), "Reading the adapter again to confirm the change...");
}

TEST(AppState, ReReadPromptBelongsToTheLoadedAdapter) {
    AppState state;
    state.review = Review{};
    state.confirm_ticked = true;
    set_reread_prompt(state, "Read again.");
    EXPECT_FALSE(state.loaded) << "a prompt without an adapter is dropped";
    EXPECT_FALSE(state.review);
    EXPECT_FALSE(state.confirm_ticked);

    state.loaded = LoadedAdapter{};
    set_reread_prompt(state, "Read again.");
    EXPECT_EQ(state.loaded->reread_prompt, "Read again.");
    EXPECT_FALSE(writing_allowed(state));
}

TEST(AppState, BackupsLiveBesideTheProgramByDefault) {
    // Started from another folder, as an elevated program is started in System32: the folder is
    // still the one the program's file sits in, never one relative to where it was started.
    TempFolder elsewhere;
    const auto started_in = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path);
    const auto folder = default_backup_folder();
    std::filesystem::current_path(started_in);
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder.filename(), "backups");
    const auto program = folder.parent_path() / "kelmora_app_tests";
    EXPECT_TRUE(std::filesystem::is_regular_file(program) || std::filesystem::is_regular_file(program.string() + ".exe"))
        << "the test program is not in " << folder.parent_path();
}

TEST(AppState, AnInstalledProgramKeepsItsBackupsInTheUsersDataFolder) {
    using std::filesystem::path;
    struct Case {
        const char* what;
        std::optional<path> executable;
        std::optional<path> user_data;
        path want;
    };
    const Case cases[] = {
        {"installed", path("/usr/bin/kelmora"), path("/home/ann/.local/share"),
         path("/home/ann/.local/share/kelmora/backups")},
        {"installed, no data folder", path("/usr/bin/kelmora"), std::nullopt, path("/usr/bin/backups")},
        {"own folder", path("/home/ann/tools/kelmora"), path("/home/ann/.local/share"),
         path("/home/ann/tools/backups")},
        {"a folder merely named like it", path("/usr-tools/kelmora"), path("/d"), path("/usr-tools/backups")},
        {"unknown path", std::nullopt, path("/d"), path("backups")},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_folder_for(c.executable, c.user_data), c.want) << c.what;
}
