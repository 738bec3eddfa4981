// What every mode that reads a dump or a backup file does with input that is neither.
#include "cli/text_modes.hpp"
#include "backup/backup_store.hpp"
#include "backup/files.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace kelmora;
using namespace backup_fixtures;

namespace {

struct Mode {
    const char* name;
    std::function<int(const std::string&, std::ostream&)> run;  // returns the exit code; all text goes to the stream
};

std::vector<Mode> reading_modes() {
    return {
        {"--report", [](const std::string& path, std::ostream& out) { return run_report_mode(path, out, out); }},
        {"--plan", [](const std::string& path, std::ostream& out) { return run_plan_mode({path, "88:C9:B3:4A:71:0F", {}, {}}, out, out); }},
        {"--verify-backup", [](const std::string& path, std::ostream& out) { return run_verify_backup_mode(path, out, out); }},
        {"--preview", [](const std::string& path, std::ostream& out) {
             PreviewOptions options;
             options.dump_path = path;
             return run_preview_mode(options, out);
         }},
    };
}

void expect_refused_as_too_large(const std::string& path) {
    for (const auto& mode : reading_modes()) {
        std::ostringstream out;
        EXPECT_EQ(mode.run(path, out), 1) << mode.name;
        EXPECT_NE(out.str().find(path + ": larger than 1 MiB, so neither an eFuse dump nor a backup file."), std::string::npos)
            << mode.name << "\n  got: " << out.str();
    }
}

}  // namespace

TEST(InputFiles, AFileLargerThanOneMebibyteIsRefusedByEveryMode) {
    TempFolder temp;
    auto path = (temp.path / "large.bin").string();
    // A real dump followed by zeros: only the size tells it from one.
    const EfuseDump image = synthetic_image();
    std::string dump(image.begin(), image.end());
    std::ofstream(path, std::ios::binary) << dump << std::string(kMaxReadBytes + 1 - dump.size(), '\xFF');
    expect_refused_as_too_large(path);

    std::filesystem::resize_file(path, kMaxReadBytes);
    auto read = read_file_bytes(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), kMaxReadBytes) << "a file of exactly the limit is read whole";
}

#ifndef _WIN32
TEST(InputFiles, AnEndlessDeviceIsRefusedInsteadOfReadForever) {
    expect_refused_as_too_large("/dev/zero");
}
#endif

TEST(InputFiles, ABackupFileWithANulAfterTheObjectIsCorrupt) {
    TempFolder temp;
    auto path = backup_path(temp.path, "88C9B34A710E");
    const std::string text = encode_backup(valid_backup(synthetic_image(), image_with_mac_0f()));
    // What a power loss leaves: the file's length written, its last block not.
    for (std::string tail : {std::string(1, '\0'), std::string(4096, '\0'), std::string("\0}", 2), std::string("\n\0", 2)}) {
        std::ofstream(path, std::ios::binary) << text << tail;
        std::ostringstream out, err;
        EXPECT_EQ(run_verify_backup_mode(path.string(), out, err), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(err.str().starts_with("Backup file is corrupt: trailing characters")) << err.str();
        EXPECT_FALSE(load_backup(path)) << "the store refuses it as well";
    }
}
