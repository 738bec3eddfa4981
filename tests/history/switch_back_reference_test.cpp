// The fast switch-back search against the straightforward one kept in reference_switch_back.cpp:
// on every image the tests and the fuzz corpora hold, and on seeded random histories, both must
// give the same plans (records, dword order, notes, plan hash) or the same refusals.
#include "history/reference_switch_back.hpp"
#include "history/history_fixtures.hpp"
#include "planning/plan_document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace kelmora;
using namespace kelmora::history_fixtures;

namespace {

constexpr size_t kRandomHistories = 2000;
constexpr unsigned kSeed = 30;
constexpr size_t kFuzzHeader = 22;  // the propose_change target's request bytes before the dump

const std::vector<std::string> kMacs{"88C9B34A710E", "88C9B34A710F", "88C9B34A7110", "88C9B34A720F", "02C9B34A7111", "88C9B34A7101"};
const std::vector<std::string> kSerials{"0123456789ABCDE", "1123456789ABCDE", "000000000000000", "FEDCBA987654321"};

std::string plan_text(const Result<ChangePlan>& plan) { return plan ? plan_hash(std::span(&*plan, 1)) : "refused: " + plan.error(); }

void expect_same_plan(const Result<ChangePlan>& fast, const Result<ChangePlan>& slow, const std::string& what) {
    EXPECT_EQ(fast.has_value(), slow.has_value()) << what;
    if (fast && slow) {
        EXPECT_EQ(*fast, *slow) << what;
    } else if (!fast && !slow) {
        EXPECT_EQ(fast.error(), slow.error()) << what;
    }
    EXPECT_EQ(plan_text(fast), plan_text(slow)) << what;
}

void expect_same_proposal(std::span<const uint8_t> image, const PlanRequest& request, const std::string& what) {
    std::string mac = request.mac.value_or("");
    auto fast = propose_change(image, mac, request.serial, request.serial_follows_mac, request.serial_none);
    auto slow = reference::propose_change(image, mac, request.serial, request.serial_follows_mac, request.serial_none);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << what;
    if (!fast) {
        EXPECT_EQ(fast.error(), slow.error()) << what;
        return;
    }
    EXPECT_EQ(*fast, *slow) << what;
    EXPECT_EQ(plan_hash(fast->steps), plan_hash(slow->steps)) << what;
    EXPECT_EQ(switch_back_notes(image, fast->steps), reference::switch_back_notes(image, slow->steps)) << what;
}

void expect_same_rows(std::span<const uint8_t> image, const std::string& what) {
    std::vector<std::string> mac_extras{kMacs[1], kMacs[3], kMacs[5]};
    std::vector<std::string> serial_extras{"none", "zeros", "custom " + kSerials[0], "custom " + kSerials[3]};
    for (auto [kind, extras] : {std::pair{ValueKind::Mac, mac_extras}, std::pair{ValueKind::Serial, serial_extras}}) {
        auto fast = history_rows(image, kind, extras);
        auto slow = reference::history_rows(image, kind, extras);
        ASSERT_EQ(fast.has_value(), slow.has_value()) << what;
        if (fast) {
            EXPECT_EQ(*fast, *slow) << what;
        } else {
            EXPECT_EQ(fast.error(), slow.error()) << what;
        }
    }
}

// Every switchable record alone, and all of them together.
void expect_same_kills(std::span<const uint8_t> image, const std::string& what) {
    auto stream = parse_stream(image);
    if (!stream) return;
    std::vector<uint16_t> all;
    for (const auto& record : stream->records) {
        if (record.kind == RecordKind::Dead || !is_mac_or_serial_record(record)) continue;
        all.push_back(record.offset);
        std::vector<uint16_t> one{record.offset};
        expect_same_plan(plan_kill(image, one), reference::plan_kill(image, one), what + " kill " + hex4(record.offset));
    }
    if (!all.empty()) expect_same_plan(plan_kill(image, all), reference::plan_kill(image, all), what + " kill all");
}

void expect_same_everywhere(std::span<const uint8_t> image, const std::string& what) {
    expect_same_rows(image, what);
    expect_same_kills(image, what);
    expect_same_proposal(image, {kMacs[0], kSerials[0], false, false}, what);
    expect_same_proposal(image, {kMacs[1], std::nullopt, true, false}, what);
    expect_same_proposal(image, {kMacs[2], std::nullopt, false, true}, what);
}

EfuseDump with_filler(const EfuseDump& image, size_t length) {
    size_t end = parse_stream(image)->end;
    return end + length < kNormalStreamEnd - 64 ? filled_to(image, end + length) : image;
}

// A random walk through changes an adapter can live through: new MACs and serial settings,
// switch-backs to earlier values, filler records that move the alignment of what follows, and
// now and then a switch-back stopped part-way (only some of its dwords written).
EfuseDump random_history(std::mt19937& random) {
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    EfuseDump image = pick(2) ? aligned_image() : synthetic_image();
    size_t steps = 1 + pick(14);
    for (size_t step = 0; step < steps; ++step) {
        switch (pick(7)) {
        case 0:
        case 1: {
            auto plan = plan_append(image, {kMacs[pick(kMacs.size())], std::nullopt, false, false});
            if (plan) image = plan->after_image;
            break;
        }
        case 2: {
            PlanRequest request{std::nullopt, std::nullopt, false, false};
            size_t which = pick(kSerials.size() + 2);
            if (which < kSerials.size()) request.serial = kSerials[which];
            request.serial_follows_mac = which == kSerials.size();
            request.serial_none = which == kSerials.size() + 1;
            if (auto plan = plan_append(image, request)) image = plan->after_image;
            break;
        }
        case 3:
            image = with_filler(image, 4 + pick(6));
            break;
        case 4:
        case 5: {
            auto back = find_switch_back(image, kMacs[pick(kMacs.size())], std::nullopt);
            if (back) image = back->after_image;
            break;
        }
        default: {
            auto back = find_switch_back(image, std::nullopt, pick(2) ? "follows MAC" : "custom " + kSerials[pick(kSerials.size())]);
            if (back) image = programmed(image, *back, pick(back->execution_order.size() + 1));
            break;
        }
        }
    }
    return image;
}

Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A long run of one target grows only that target's folder, so a folder may be missing: it holds no inputs.
std::vector<std::filesystem::path> corpus(const std::string& target) {
    std::vector<std::filesystem::path> files;
    std::filesystem::path folder = std::filesystem::path(KELMORA_FUZZ_CORPUS) / target;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The bench's worst case, built small: many changes of both kinds with some switched back.
EfuseDump crowded_image() {
    EfuseDump image = aligned_image();
    for (unsigned k = 0; k < 12; ++k) {
        image = mac_changed(image, "88C9B34A71" + hex2(0x10 + 2 * k));
        image = serial_changed(image, "0123456789AB" + hex2(0xC0 + k) + "E");
        auto back = k % 3 == 2 ? find_switch_back(image, "88C9B34A71" + hex2(0x10 + 2 * (k - 1)), std::nullopt) : std::nullopt;
        if (back) image = back->after_image;
    }
    return filled_to(std::move(image), kNormalStreamEnd - 40);
}

TEST(SwitchBackReference, FixtureImagesGiveTheSameAnswers) {
    std::vector<std::pair<std::string, EfuseDump>> images{
        {"synthetic", synthetic_image()},
        {"aligned", aligned_image()},
        {"unaligned change", mac_changed(synthetic_image(), kMacs[1])},
        {"two changes", mac_changed(mac_changed(aligned_image(), kMacs[1]), kMacs[2])},
        {"custom twice", serial_changed(serial_changed(aligned_image(), kSerials[0]), kSerials[1])},
        {"crowded", crowded_image()},
        {"blank", EfuseDump(kEfuseSize, 0xFF)},
    };
    for (const auto& [name, image] : images) expect_same_everywhere(image, name);
}

TEST(SwitchBackReference, FuzzCorporaGiveTheSameAnswers) {
    auto streams = corpus("record_stream"), proposals = corpus("propose_change");
    ASSERT_FALSE(streams.empty() && proposals.empty()) << "no fuzz inputs under " KELMORA_FUZZ_CORPUS;
    for (const auto& path : streams) {
        Bytes bytes = file_bytes(path);
        expect_same_rows(bytes, path.filename().string());
        EfuseDump image(kEfuseSize, 0xFF);
        std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
        expect_same_everywhere(image, path.filename().string());
    }
    for (const auto& path : proposals) {
        Bytes bytes = file_bytes(path);
        if (bytes.size() < kFuzzHeader) continue;  // the target passes over inputs too short for a request
        EfuseDump image(kEfuseSize, 0xFF);
        std::copy_n(bytes.begin() + kFuzzHeader, std::min(bytes.size() - kFuzzHeader, image.size()), image.begin());
        // The request as the fuzz target reads it from the first bytes.
        PlanRequest request{(bytes[0] & 3) ? std::optional(hex_compact(std::span(bytes).subspan(1, 6))) : std::nullopt,
                            std::nullopt, false, false};
        int serial = (bytes[0] >> 2) & 3;
        if (serial == 3) request.serial = std::string(bytes.begin() + 7, bytes.begin() + kFuzzHeader);
        request.serial_follows_mac = serial == 1;
        request.serial_none = serial == 2;
        expect_same_proposal(image, request, path.filename().string());
        expect_same_everywhere(image, path.filename().string());
    }
}

TEST(SwitchBackReference, RandomHistoriesGiveTheSameAnswers) {
    std::mt19937 random(kSeed);
    for (size_t n = 0; n < kRandomHistories && !HasFailure(); ++n) {
        EfuseDump image = random_history(random);
        std::string what = "history " + std::to_string(n);
        expect_same_rows(image, what);
        expect_same_proposal(image, {kMacs[random() % kMacs.size()], kSerials[random() % kSerials.size()], false, false}, what);
        if (n % 10 == 0) expect_same_kills(image, what);
    }
}

}  // namespace
