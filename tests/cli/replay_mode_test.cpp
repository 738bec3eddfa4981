// kelmora --replay: what it prints and its exit codes.
#include "cli/text_modes.hpp"

#include "backup/files.hpp"
#include "device/capture.hpp"
#include "image/efuse.hpp"
#include "image/synthetic_image.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace kelmora;

namespace {

struct ReplayRun {
    int exit_code;
    std::string out;
    std::string err;
};

ReplayRun replay(const std::filesystem::path& path) {
    std::ostringstream out, err;
    int code = run_replay_mode(path.string(), out, err);
    return {code, out.str(), err.str()};
}

std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(KELMORA_CAPTURE_FIXTURES) / (std::string(name) + ".kcap");
}

}  // namespace

TEST(ReplayMode, AMatchingReadPrintsTheCountAndTheDumpsReport) {
    ReplayRun run = replay(fixture("read"));
    auto capture = decode_capture(read_file_bytes(fixture("read")).value());
    ASSERT_TRUE(capture);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, fmt::format("REPLAY MATCHED {} requests\n{}\n", capture->exchanges.size(),
                                   dump_report(synthetic_image())));
    EXPECT_EQ(run.err, "");
}

TEST(ReplayMode, AChangedRequestPrintsTheDivergenceAndExits1) {
    TempFolder temp;
    auto capture = decode_capture(read_file_bytes(fixture("mac-change")).value()).value();
    capture.exchanges[3].request[8] ^= 0x10;
    ASSERT_TRUE(save_through_temporary(temp.path / "changed.kcap", encode_capture(capture), {}));
    ReplayRun run = replay(temp.path / "changed.kcap");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.starts_with("REPLAY DIVERGED at request 4: expected ")) << run.out;
}

TEST(ReplayMode, AFileThatIsNoCaptureIsRefusedWithTheReason) {
    TempFolder temp;
    Bytes cut = read_file_bytes(fixture("read")).value();
    cut.resize(cut.size() / 3);
    ASSERT_TRUE(save_through_temporary(temp.path / "cut.kcap", cut, {}));
    struct Case {
        std::filesystem::path path;
        std::string want;
    };
    const Case cases[] = {
        {temp.path / "cut.kcap",
         path_text(temp.path / "cut.kcap") + ": The capture file is damaged: it ends too early.\n"},
        {temp.path / "missing.kcap", ""},
    };
    for (const auto& c : cases) {
        ReplayRun run = replay(c.path);
        EXPECT_EQ(run.exit_code, 1) << c.path;
        EXPECT_EQ(run.out, "") << c.path;
        if (!c.want.empty()) {
            EXPECT_EQ(run.err, c.want);
        }
        EXPECT_FALSE(run.err.empty()) << c.path;
    }
}
