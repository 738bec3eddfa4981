// Seeded random fault campaign: random plannable images, random change requests, and one random
// fault at a random adapter request in each run, in the manner of a fault-injecting programmer.
// Every run is checked against the rules a burnt eFuse must keep; a failing run names its seed,
// and `kelmora_fault_campaign --seed S --runs 1` repeats it exactly. `--check-coverage P` fails
// the campaign unless at least P% of its runs planned something and every fault kind fired.
#include "backup/backup_store.hpp"
#include "device/efuse_program.hpp"
#include "device/guard.hpp"
#include "device/simulated_adapter.hpp"
#include "history/interrupted_switch.hpp"
#include "history/propose_change.hpp"
#include "image/synthetic_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace kelmora {
namespace {

enum class FaultKind { BitFlip, IgnoredWrite, SilentWrite, PartialProgram, LostAck, DeviceGone, WrongSize };
constexpr FaultKind kFaultKinds[] = {FaultKind::BitFlip,  FaultKind::IgnoredWrite, FaultKind::SilentWrite, FaultKind::PartialProgram,
                                     FaultKind::LostAck, FaultKind::DeviceGone,   FaultKind::WrongSize};
constexpr std::string_view kFaultNames[] = {"bit flipped in a read reply", "write ignored", "write reports success, does nothing",
                                            "partial program", "acknowledgement lost", "device gone", "reply of the wrong size"};

using Random = std::mt19937_64;

size_t pick(Random& random, size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); }

// One change request as the editor would make it.
struct Request {
    std::string mac;  // empty: keep the MAC
    std::optional<std::string> custom;
    bool follows = false;
    bool none = false;
};

const std::string_view kCustomSerials[] = {"0123456789ABCDE", "KELMORA00000001", "ZZ9PLURALZALPHA"};

// Few MAC and serial values, so that later requests often go back to a stored one (switch-backs).
Request random_request(Random& random) {
    Request request;
    if (pick(random, 4) != 0) request.mac = fmt::format("88C9B34A71{:02X}", 0x0E + pick(random, 4));
    switch (pick(random, 4)) {
        case 0: break;
        case 1: request.follows = true; break;
        case 2: request.none = true; break;
        default: request.custom = std::string(kCustomSerials[pick(random, std::size(kCustomSerials))]); break;
    }
    return request;
}

Result<ChangeProposal> propose(const EfuseDump& image, const Request& request) {
    return propose_change(image, request.mac, request.custom, request.follows, request.none);
}

// The synthetic image, sometimes with a dead byte so records start on other alignments, after
// a few random changes that succeeded.
EfuseDump random_image(Random& random) {
    EfuseDump image = synthetic_image();
    if (pick(random, 2) == 0) image[0x23] = 0x00;
    for (size_t changes = pick(random, 5); changes > 0; --changes)
        if (auto proposal = propose(image, random_request(random)); proposal && !proposal->steps.empty())
            image = proposal->steps.back().after_image;
    return image;
}

bool is_data_write(uint32_t oid, std::span<const uint8_t> payload) {
    return oid == kOidRegisterWrite && payload.size() >= 2 && payload[0] == 0x00 && payload[1] == 0xDD;
}

bool is_program_request(uint32_t oid, std::span<const uint8_t> payload) {
    return oid == kOidRegisterWrite && payload.size() >= 8 && payload[0] == 0x04 && payload[1] == 0xDD &&
           (payload[7] & 0xFC) == 0x40;
}

struct ProgramSeen {
    int open;
    uint16_t index;
    bool operator==(const ProgramSeen&) const = default;
};

// Sits between the executor and the simulated adapter, counts requests and spoils one.
struct Injector {
    std::shared_ptr<SimulatedAdapter> model;
    FaultKind kind = FaultKind::BitFlip;
    uint64_t at = 0;  // the fault falls on this request among those of its sort (from 1); 0: none
    Random random{0};
    std::array<uint64_t, std::size(kFaultKinds)> seen{};  // requests of each sort so far
    int opens = 0;
    bool fired = false;
    bool gone = false;
    std::vector<ProgramSeen> programs;
    std::optional<uint32_t> stale_latch;  // what the data latch kept when a data write was dropped

    static bool applies(FaultKind sort, uint32_t oid, std::span<const uint8_t> payload) {
        switch (sort) {
            case FaultKind::BitFlip:
            case FaultKind::WrongSize: return oid == kOidRegisterRead;
            case FaultKind::IgnoredWrite:
            case FaultKind::SilentWrite:
            case FaultKind::LostAck: return oid == kOidRegisterWrite;
            case FaultKind::PartialProgram: return is_program_request(oid, payload);
            case FaultKind::DeviceGone: return true;
        }
        return false;
    }

    Result<uint32_t> forward(std::span<uint8_t> buffer, uint32_t oid, std::span<const uint8_t> payload) {
        if (is_program_request(oid, payload))
            programs.push_back({opens, static_cast<uint16_t>((payload[6] | payload[7] << 8) & kIndexMask)});
        return handle_request(*model, buffer);
    }

    Result<uint32_t> request(std::span<uint8_t> buffer) {
        if (gone) return fail("The device is gone.");
        uint32_t oid = buffer.size() >= 4 ? le32(buffer, 0) : 0;
        auto payload = buffer.subspan(std::min(buffer.size(), kOuterHeaderSize));
        for (FaultKind sort : kFaultKinds)
            if (applies(sort, oid, payload)) ++seen[static_cast<size_t>(sort)];
        if (fired || at == 0 || seen[static_cast<size_t>(kind)] != at || !applies(kind, oid, payload))
            return forward(buffer, oid, payload);
        fired = true;
        switch (kind) {
            case FaultKind::BitFlip: {
                auto count = forward(buffer, oid, payload);
                // The packet header and the value: the rest of the reply is padding nobody reads.
                constexpr size_t kMeaningful = kPacketHeaderSize + 8;
                if (count && *count >= kOuterHeaderSize + kMeaningful) {
                    size_t byte = kOuterHeaderSize + pick(random, kMeaningful);
                    buffer[byte] ^= static_cast<uint8_t>(1u << pick(random, 8));
                }
                return count;
            }
            case FaultKind::WrongSize: {
                auto count = forward(buffer, oid, payload);
                if (!count) return count;
                return pick(random, 2) == 0 ? *count - static_cast<uint32_t>(1 + pick(random, 8)) : *count + 1;
            }
            case FaultKind::IgnoredWrite: return fail("The request was not carried out.");
            case FaultKind::SilentWrite: {
                if (is_data_write(oid, payload)) stale_latch = model->program_latch;
                model->drop_writes = true;
                auto count = forward(buffer, oid, payload);
                model->drop_writes = false;
                return count;
            }
            case FaultKind::PartialProgram: {
                // Some of the bits the command would burn stay 1.
                uint16_t index = (payload[6] | payload[7] << 8) & kIndexMask;
                uint32_t burnt = dword_at(model->image, index) & ~model->program_latch;
                model->program_latch |= burnt & static_cast<uint32_t>(random());
                return forward(buffer, oid, payload);
            }
            case FaultKind::LostAck: {
                auto count = forward(buffer, oid, payload);
                if (!count) return count;
                return fail(std::string(kAckLost));
            }
            case FaultKind::DeviceGone: gone = true; return fail("The device is gone.");
        }
        return forward(buffer, oid, payload);
    }
};

struct Run {
    uint64_t seed = 0;
    EfuseDump start;
    Request request;
    ChangeProposal proposal;
    FaultKind kind = FaultKind::BitFlip;
    uint64_t at = 0;
    ExecutionResult result;
    EfuseDump end;
    std::vector<ProgramSeen> programs;
    std::optional<uint32_t> stale_latch;
};

std::shared_ptr<Injector> injector_on(const EfuseDump& start, const MacAddress& running) {
    auto injector = std::make_shared<Injector>();
    injector->model = std::make_shared<SimulatedAdapter>(simulated_adapter(start, kDefaultUnlockPayload));
    injector->model->keep_logs = false;
    std::copy(running.bytes.begin(), running.bytes.end(), injector->model->pla_mac.begin());
    return injector;
}

ExecutionResult execute(Injector& injector, const EfuseDump& start, const std::vector<ChangePlan>& steps,
                        const MacAddress& running) {
    DeviceAccess access{[&injector](const std::string&) -> DeviceResult<Transport> {
                            ++injector.opens;
                            if (injector.gone) return device_fail("The device is gone.", DeviceErrorKind::CallFailed);
                            return Transport([&injector](std::span<uint8_t> buffer) { return injector.request(buffer); });
                        },
                        kDefaultUnlockPayload};
    return execute_plans(access, "{GUID}", steps, start, running, {});
}

std::optional<Identity> identity_of_image(std::span<const uint8_t> image) {
    auto stream = check_plannable(image);
    if (!stream) return std::nullopt;
    return identity_of(stream->records);
}

bool same_setting(const Identity& a, const Identity& b) {
    return a.mac == b.mac && a.serial_index == b.serial_index && a.stored_serial == b.stored_serial;
}

// The image after a stop can be brought to the requested or the original identity: it is one,
// or the interrupted-switch rules finish the stopped switch, or a new proposal or the restore
// reaches one from it.
bool recoverable(const Run& run, const ChangePlan& stopped, const MacAddress& running) {
    auto now = identity_of_image(run.end);
    if (!now) return false;
    const Identity original = *identity_of_image(run.start);
    const Identity& requested = run.proposal.steps.back().after;
    auto reaches_target = [&](const EfuseDump& image) {
        auto id = identity_of_image(image);
        return id && (same_setting(*id, requested) || same_setting(*id, original));
    };
    if (reaches_target(run.end)) return true;
    if (!stopped.requests.kill.empty()) {
        if (auto rest = plan_finish_switch(run.end, switch_ranges(stopped), running); rest && reaches_target(rest->after_image))
            return true;
    }
    if (auto again = propose(run.end, run.request); again && !again->steps.empty() && reaches_target(again->steps.back().after_image))
        return true;
    auto restore = plan_restore_original(run.end, run.start);
    return restore && restore->proposal && reaches_target(restore->proposal->steps.back().after_image);
}

// A stopped append keeps its new records behind the old terminator, where the stream does not
// see them: the identity is still the one before the step.
bool invisible_append(const Run& run, const ChangePlan& stopped) {
    if (!stopped.requests.kill.empty()) return false;
    auto stream = parse_stream(run.end);
    return stream && stream->problems.empty() && same_setting(identity_of(stream->records), stopped.before);
}

// A data write the adapter acknowledges but does not apply leaves the previous dword's value in
// its data latch, and the program command burns that value instead. Reads of the data register
// return the result of the last read command, never the latch, so nothing can catch this before
// the burn: the tool must stop, never retrying, at the verification right after it, with every
// other dword as the plan left it.
bool burnt_with_stale_latch(const Run& run, int write_open) {
    if (!run.stale_latch || run.result.failure->error.kind != DeviceErrorKind::NeverRetry) return false;
    size_t done = run.result.completed.size();
    const ChangePlan& stopped = run.proposal.steps[done];
    EfuseDump expected = done == 0 ? run.start : run.proposal.steps[done - 1].after_image;
    std::vector<uint16_t> programmed;
    for (const ProgramSeen& program : run.programs)
        if (program.open == write_open) programmed.push_back(program.index);
    if (programmed.empty()) return false;
    for (uint16_t index : programmed) {
        auto write = std::ranges::find(stopped.dwords, index, &DwordWrite::index);
        if (write == stopped.dwords.end()) return false;
        uint32_t value = index == programmed.back() ? dword_at(expected, index) & *run.stale_latch : write->new_dword;
        std::ranges::copy(le32_bytes(value), expected.begin() + 4 * index);
    }
    return expected == run.end;
}

// A dword whose program command burnt only some of its bits holds bytes between old and new
// that no later plan can choose; the tool must stop with them, and a person decides. The same
// holds for a dword burnt with a stale data latch.
struct Judgement {
    std::vector<std::string> broken;
    bool half_burnt = false;   // stopped on a partly programmed dword that nothing can repair
    bool stale_latch = false;  // stopped on a dword burnt with the previous dword's data
};

Judgement judge(const Run& run, const MacAddress& running) {
    std::vector<std::string> broken;
    std::set<uint16_t> planned;
    for (const auto& step : run.proposal.steps)
        for (const auto& write : step.dwords) planned.insert(write.index);
    for (size_t i = 0; i < run.end.size() / 4; ++i)
        if (dword_at(run.end, static_cast<uint16_t>(i)) != dword_at(run.start, static_cast<uint16_t>(i)) && !planned.contains(static_cast<uint16_t>(i)))
            broken.push_back(fmt::format("dword {} changed outside the plan", i));
    for (size_t i = 0; i < run.programs.size(); ++i) {
        if (!planned.contains(run.programs[i].index)) broken.push_back(fmt::format("program command for unplanned dword {}", run.programs[i].index));
        for (size_t j = i + 1; j < run.programs.size(); ++j)
            if (run.programs[i] == run.programs[j]) broken.push_back(fmt::format("dword {} received two program commands", run.programs[i].index));
    }
    size_t done = run.result.completed.size();
    for (size_t i = 0; i < done; ++i)
        if (run.result.completed[i].readback != run.proposal.steps[i].after_image)
            broken.push_back(fmt::format("step {} reported complete with another image", i + 1));
    if (!run.result.failure) {
        if (run.end != run.proposal.steps.back().after_image) broken.push_back("success reported, but the eFuse is not the planned image");
        return {broken};
    }
    // Each step opens the device to write, then again to read back.
    int write_open = 2 * static_cast<int>(done) + 1;
    bool programmed = std::ranges::any_of(run.programs, [&](const ProgramSeen& p) { return p.open == write_open; });
    if (programmed && run.result.failure->error.kind != DeviceErrorKind::NeverRetry)
        broken.push_back("a failure after a program command may be retried");
    const ChangePlan& stopped = run.proposal.steps[done];
    bool at_step_boundary = run.end == run.start ||
        std::ranges::any_of(run.proposal.steps, [&](const ChangePlan& step) { return step.after_image == run.end; });
    Judgement judgement{broken};
    if (!at_step_boundary && !invisible_append(run, stopped) && !recoverable(run, stopped, running)) {
        judgement.half_burnt = run.kind == FaultKind::PartialProgram && plan_consistent(stopped, run.end);
        judgement.stale_latch = burnt_with_stale_latch(run, write_open);
        if (!judgement.half_burnt && !judgement.stale_latch)
            judgement.broken.push_back("the stopped image can be neither finished nor restored");
    }
    return judgement;
}

// The backup gains exactly one event per completed step.
std::optional<std::string> backup_violation(const Run& run, const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    auto created = record_read(folder, run.start, "3000", 0x2020);
    if (!created.backup) return "backup of the start image failed: " + created.backup.error();
    if (run.result.completed.empty()) return std::nullopt;
    auto update = record_steps(*created.backup, run.result.completed, std::string(64, 'a'));
    if (!update.backup) return "recording the completed steps failed: " + update.backup.error();
    auto loaded = load_backup(created.backup->path);
    if (!loaded) return "the backup no longer loads: " + loaded.error();
    size_t gained = loaded->file.history.size() - created.backup->file.history.size();
    if (gained != run.result.completed.size())
        return fmt::format("the backup gained {} events for {} completed steps", gained, run.result.completed.size());
    return std::nullopt;
}

struct Outcome {
    bool planned = false;
    std::vector<std::string> broken;
    FaultKind kind = FaultKind::BitFlip;
    bool fired = false;       // the injector spoilt the request it was set on
    bool stopped = false;     // the run ended with a failure rather than completing
    bool half_burnt = false;
    bool stale_latch = false;
};

Outcome campaign_run(uint64_t seed, const std::filesystem::path& folder) {
    Random random(seed);
    Run run;
    run.seed = seed;
    run.start = random_image(random);
    // A request that plans something from this image; most do.
    for (int tries = 0; tries < 8 && run.proposal.steps.empty(); ++tries) {
        run.request = random_request(random);
        auto proposal = propose(run.start, run.request);
        bool writes = proposal && !proposal->steps.empty() &&
                      std::ranges::none_of(proposal->steps, [](const ChangePlan& step) { return step.dwords.empty(); });
        if (writes) run.proposal = *proposal;
    }
    if (run.proposal.steps.empty()) return {};
    const MacAddress running = *MacAddress::parse_text(identity_of_image(run.start)->mac);

    // A clean run first: how many requests there are to choose the fault's moment from.
    auto clean = injector_on(run.start, running);
    ExecutionResult clean_result = execute(*clean, run.start, run.proposal.steps, running);
    if (clean_result.failure) return {true, {"the run without a fault failed: " + clean_result.failure->error.message}};

    run.kind = kFaultKinds[pick(random, std::size(kFaultKinds))];
    uint64_t sort_count = clean->seen[static_cast<size_t>(run.kind)];
    run.at = 1 + pick(random, sort_count);
    auto injector = injector_on(run.start, running);
    injector->kind = run.kind;
    injector->at = run.at;
    injector->random.seed(random());
    run.result = execute(*injector, run.start, run.proposal.steps, running);
    run.end = injector->model->image;
    run.programs = injector->programs;
    run.stale_latch = injector->stale_latch;

    Judgement judgement = judge(run, running);
    Outcome outcome{true, std::move(judgement.broken), run.kind, injector->fired, run.result.failure.has_value(),
                    judgement.half_burnt, judgement.stale_latch};
    if (auto backup = backup_violation(run, folder)) outcome.broken.push_back(*backup);
    for (auto& what : outcome.broken)
        what = fmt::format("seed {}: {} at its request {} of {}, {} step(s), {} completed{}: {}", seed, kFaultNames[static_cast<size_t>(run.kind)],
                           run.at, sort_count, run.proposal.steps.size(), run.result.completed.size(),
                           run.result.failure ? " (" + run.result.failure->error.message + ")" : "", what);
    return outcome;
}

std::optional<uint64_t> number_after(std::span<char*> args, std::string_view option) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != option) continue;
        uint64_t value = 0;
        std::string_view text = args[i + 1];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    return std::nullopt;
}

using FaultCounts = std::array<uint64_t, std::size(kFaultKinds)>;

// A planner that stopped proposing, or an injector that stopped firing, would let every seed
// pass: over a long enough range most runs must plan, and every fault kind must fire.
std::vector<std::string> coverage_gaps(uint64_t runs, uint64_t planned, const FaultCounts& fired, uint64_t min_planned_percent) {
    std::vector<std::string> gaps;
    if (planned * 100 < runs * min_planned_percent)
        gaps.push_back(fmt::format("only {} of {} runs had a plan, fewer than {}%", planned, runs, min_planned_percent));
    for (size_t k = 0; k < fired.size(); ++k)
        if (fired[k] == 0) gaps.push_back(fmt::format("the fault \"{}\" never fired", kFaultNames[k]));
    return gaps;
}

}  // namespace
}  // namespace kelmora

int main(int argc, char** argv) {
    using namespace kelmora;
    std::span<char*> args(argv, static_cast<size_t>(argc));
    uint64_t first_seed = number_after(args, "--seed").value_or(1);
    uint64_t runs = number_after(args, "--runs").value_or(1000);
    // For a range of seeds: at least this share of the runs plans, and every fault kind fires.
    std::optional<uint64_t> min_planned_percent = number_after(args, "--check-coverage");
    // A memory file system where there is one: the backups are flushed to disk on every save.
    auto base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    auto folder = base / fmt::format("kelmora-fault-campaign-{}", getpid());
    std::cout << "fault campaign: seeds " << first_seed << " to " << first_seed + runs - 1 << std::endl;
    uint64_t planned = 0, failed = 0, half_burnt = 0, stale_latch = 0;
    std::array<std::array<uint64_t, 2>, std::size(kFaultKinds)> endings{};  // per kind: completed, stopped
    FaultCounts fired{};
    for (uint64_t seed = first_seed; seed < first_seed + runs; ++seed) {
        Outcome outcome = campaign_run(seed, folder);
        planned += outcome.planned;
        half_burnt += outcome.half_burnt;
        stale_latch += outcome.stale_latch;
        if (outcome.planned) ++endings[static_cast<size_t>(outcome.kind)][outcome.stopped];
        if (outcome.fired) ++fired[static_cast<size_t>(outcome.kind)];
        if (!outcome.broken.empty()) ++failed;
        for (const auto& what : outcome.broken) std::cout << what << '\n';
    }
    std::filesystem::remove_all(folder);
    for (size_t k = 0; k < endings.size(); ++k)
        std::cout << fmt::format("  {}: fired in {} runs, {} stopped, {} completed all the same\n", kFaultNames[k], fired[k],
                                 endings[k][1], endings[k][0]);
    std::cout << "  stopped on a partly programmed dword that no plan can repair: " << half_burnt << '\n';
    std::cout << "  stopped on a dword burnt with the previous dword's data (a data write acknowledged, not applied): "
              << stale_latch << '\n';
    std::cout << "fault campaign: " << runs << " runs (" << planned << " with a plan), " << failed << " with violations\n";
    std::vector<std::string> gaps;
    if (min_planned_percent) gaps = coverage_gaps(runs, planned, fired, *min_planned_percent);
    for (const auto& gap : gaps) std::cout << "fault campaign: " << gap << '\n';
    return failed == 0 && gaps.empty() ? 0 : 1;
}
