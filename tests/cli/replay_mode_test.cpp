// kelmora --replay: what it prints and its exit codes.
#include "cli/text_modes.hpp"

#include "app/capture_fixture.hpp"
#include "backup/capture_store.hpp"
#include "backup/files.hpp"
#include "links.hpp"
#include "platform/os/process_id.hpp"
#include "device/capture.hpp"
#include "image/efuse.hpp"
#include "image/synthetic_image.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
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
    capture_fixture::own_request(capture, 3)[8] ^= 0x10;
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
    auto jobless = decode_capture(read_file_bytes(fixture("read")).value()).value();
    std::erase_if(jobless.header, [](const CaptureField& field) { return field.first == "job"; });
    ASSERT_TRUE(save_through_temporary(temp.path / "jobless.kcap", encode_capture(jobless), {}));
    ASSERT_TRUE(save_through_temporary(temp.path / "huge.kcap", Bytes(kMaxCaptureBytes + 1, 0), {}));
    struct Case {
        std::filesystem::path path;
        std::string want;
    };
    const Case cases[] = {
        {temp.path / "cut.kcap",
         path_text(temp.path / "cut.kcap") + ": The capture file is damaged: its checksum does not match.\n"},
        {temp.path / "jobless.kcap",
         path_text(temp.path / "jobless.kcap") + ": The capture's header is damaged: job is missing or wrong.\n"},
        {temp.path / "huge.kcap",
         path_text(temp.path / "huge.kcap") + ": larger than 8 MiB, so not a Kelmora capture file.\n"},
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

// The recording holds more than the replayed job asked for: the line after the divergence says
// why the job stopped asking.
TEST(ReplayMode, ADivergenceShowsWhyTheJobEnded) {
    TempFolder temp;
    auto capture = decode_capture(read_file_bytes(fixture("mac-change")).value()).value();
    for (auto& exchange : capture.exchanges) {
        auto request = exchange_request(capture, exchange);
        if (request.size() == 14 && le32(request, 0) == kOidRegisterRead && le16(request, 8) == kRegPlaMac)
            exchange.reply.at(kPacketDataOffset + 5) ^= 0x01;  // the running MAC's last byte
    }
    ASSERT_TRUE(save_through_temporary(temp.path / "other.kcap", encode_capture(capture), {}));
    ReplayRun run = replay(temp.path / "other.kcap");
    EXPECT_EQ(run.exit_code, 1);
    auto lines = run.out.substr(0, run.out.size() - 1);
    auto divergence = lines.substr(0, lines.find('\n'));
    auto ended = lines.substr(divergence.size() + 1);
    EXPECT_TRUE(divergence.starts_with("REPLAY DIVERGED at request ")) << run.out;
    EXPECT_TRUE(divergence.ends_with(", got nothing (the job ended)")) << run.out;
    EXPECT_TRUE(ended.starts_with("The replayed job ended with: ") && ended.contains("MAC")) << run.out;
}

// The scratch folder's path is in the shared temporary folder, where anyone may have put
// something first: the replay refuses, and what is there stays as it was.
TEST(ReplayMode, AnythingAtTheScratchPathIsRefusedAndLeftAlone) {
    TempFolder temp;
    auto scratch = std::filesystem::temp_directory_path() / fmt::format("kelmora-replay-{}", current_process_id());
    std::filesystem::create_directory(temp.path / "theirs");
    std::ofstream(temp.path / "theirs" / "keep.txt") << "theirs";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> plant;
    };
    const Case cases[] = {
        {"a link to a folder", [&] { return make_link(scratch, temp.path / "theirs", true); }},
        {"a file", [&]() -> std::optional<std::string> { std::ofstream(scratch) << "theirs"; return std::nullopt; }},
        {"a folder", [&]() -> std::optional<std::string> {
             std::filesystem::create_directory(scratch);
             std::ofstream(scratch / "keep.txt") << "theirs";
             return std::nullopt;
         }},
    };
    for (const auto& c : cases) {
        if (auto why = c.plant()) {
            std::cout << c.name << " skipped: " << *why << '\n';
            continue;
        }
        ReplayRun run = replay(fixture("mac-change"));
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.err, path_text(scratch) + ": something is already there; a folder of this run's own is needed.\n")
            << c.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(scratch))) << c.name;
        EXPECT_TRUE(std::filesystem::exists(temp.path / "theirs" / "keep.txt")) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path / "theirs"), {}), 1) << c.name;
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);  // the link itself, or what was planted
    }
}

// A chip that needs many status polls for every command makes a capture past the 1 MiB that
// dumps and backups are held to; it saves and replays all the same.
TEST(ReplayMode, ACaptureOverOneMebibyteSavesAndReplays) {
    TempFolder backups;
    Capture capture = capture_fixture::read_capture(synthetic_image(), 50);
    Bytes file = encode_capture(capture);
    ASSERT_GT(file.size(), size_t{1} << 20);
    auto saved = save_capture(backups.path, file, "read", "88C9B34A710E");
    ASSERT_TRUE(saved) << saved.error();
    ReplayRun run = replay(*saved);
    EXPECT_EQ(run.exit_code, 0) << run.err << run.out.substr(0, 300);
    EXPECT_TRUE(run.out.starts_with(fmt::format("REPLAY MATCHED {} requests\n", capture.exchanges.size()))) << run.out.substr(0, 300);
}
