// A backup save or append killed (SIGKILL) at random moments: the file on disk must always be
// the complete old backup or the complete new one, and load. Linux only: it forks.
#ifdef __linux__
#include "backup/backup_store.hpp"

#include "backup_fixtures.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

using namespace kelmora;
using namespace backup_fixtures;
namespace fs = std::filesystem;

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr int kKills = 200;  // each fork and save costs ten times more; the Release run does the thousand
#else
constexpr int kKills = 1000;
#endif

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t entries_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The old backup and the one step it is about to take: a whole new file, or an appended event.
struct Save {
    const char* name;
    BackupFile old_file;
    std::function<bool(const fs::path& path)> run;  // in the child
};

std::vector<Save> saves() {
    const EfuseDump first = synthetic_image();
    const EfuseDump later = image_with_mac_0f();
    BackupFile appended_to = valid_backup(first, first);
    return {
        {"save", valid_backup(first, first), [=](const fs::path& path) { return save_backup(path, valid_backup(first, later)).has_value(); }},
        {"append", appended_to, [=](const fs::path& path) {
             auto loaded = load_backup(path);
             return loaded && append_event(*loaded, read_event(later, kLaterStamp), later).has_value();
         }},
    };
}

// A process kill leaves the system's cache as it was, so a memory file system shows the same
// and lets a thousand saves with their flushes run in seconds.
struct KillFolder {
    fs::path path;
    KillFolder() {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("kelmora-killed-save-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~KillFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

pid_t start_child(const Save& save, const fs::path& path) {
    pid_t child = fork();
    if (child == 0) _exit(save.run(path) ? 0 : 3);
    return child;
}

// Waits for the child; returns whether a signal ended it.
bool reap(const Save& save, pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << save.name << ": the save itself failed";
    }
    return WIFSIGNALED(status);
}

// Kills the child after `delay` unless it ended first; returns whether the kill came first.
bool run_and_kill(const Save& save, const fs::path& path, std::chrono::microseconds delay) {
    pid_t child = start_child(save, path);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    return reap(save, child);
}

// How long a whole child run takes when nobody kills it (the median, as a loaded machine
// stretches some runs): the range the kill moments cover.
std::chrono::microseconds full_run_time(const Save& save, const fs::path& path) {
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 11; ++i) {
        EXPECT_TRUE(save_backup(path, save.old_file));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(reap(save, start_child(save, path)));
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    std::ranges::nth_element(times, times.begin() + 5);
    return times[5];
}

}  // namespace

TEST(KilledSave, TheFileIsAlwaysTheWholeOldOrTheWholeNewBackup) {
    std::mt19937 random(17);
    for (const auto& save : saves()) {
        KillFolder temp;
        const fs::path path = backup_path(temp.path, "88C9B34A710E");
        // The new text is what an uninterrupted run leaves.
        ASSERT_TRUE(save_backup(path, save.old_file));
        const std::string old_text = file_text(path);
        auto span = full_run_time(save, path);
        const std::string new_text = file_text(path);
        ASSERT_NE(old_text, new_text);

        // Where each kill left things: before anything was written, with the save's own files
        // beside the old backup, or after the new one was in place.
        int kills = 0, old_clean = 0, old_with_leftovers = 0, replaced = 0;
        std::uniform_int_distribution<long> moment(0, span.count());
        for (int attempt = 0; kills < kKills && attempt < 20 * kKills; ++attempt) {
            for (const auto& entry : fs::directory_iterator(temp.path)) fs::remove(entry.path());
            std::ofstream(path, std::ios::binary) << old_text;
            if (!run_and_kill(save, path, std::chrono::microseconds(moment(random)))) continue;
            ++kills;
            std::string text = file_text(path);
            ASSERT_TRUE(text == old_text || text == new_text) << save.name << ": a mixed or partial file after kill " << kills;
            auto loaded = load_backup(path);
            ASSERT_TRUE(loaded) << save.name << ": " << loaded.error();
            if (text == new_text) {
                ++replaced;
            } else if (entries_in(temp.path) > 1) {
                ++old_with_leftovers;
            } else {
                ++old_clean;
            }
        }
        std::cout << "killed " << save.name << ": " << kills << " kills over " << span.count() << " us; old file "
                  << old_clean << ", old file beside a partial save " << old_with_leftovers << ", new file " << replaced << '\n';
        EXPECT_EQ(kills, kKills);
        EXPECT_GT(old_with_leftovers, 0) << "no kill landed inside the save";
        EXPECT_GT(replaced, 0) << "no kill landed after the new file was in place";
    }
}
#endif
