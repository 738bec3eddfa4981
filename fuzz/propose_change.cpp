// A change request on a plannable image, both from the fuzzer's bytes:
//   byte 0     request: bits 0-1 MAC (0 keep, else the next six bytes), bits 2-3 serial
//              (0 keep, 1 follows the MAC, 2 none, 3 the custom serial below)
//   bytes 1-6  MAC; bytes 7-21 custom serial; the rest: the dump's first bytes, the others 0xFF.
// Every proposal must keep the rules a one-time-programmable eFuse needs: its dword writes, in
// execution order, turn only 1 bits to 0, each image on the way still parses, the last one is
// the step's after-image, and planning the step again from its image gives the same plan hash.
#include "device/efuse_program.hpp"
#include "history/propose_change.hpp"
#include "image/efuse.hpp"
#include "image/hex.hpp"
#include "image/identity.hpp"
#include "planning/plan_document.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace kelmora;

constexpr size_t kHeader = 22;

[[noreturn]] void broken(const char* rule) {
    std::fprintf(stderr, "invariant broken: %s\n", rule);
    std::abort();
}

void check_step(const EfuseDump& before, const ChangePlan& step) {
    std::vector<uint16_t> planned, order = step.execution_order;
    for (const auto& w : step.dwords) planned.push_back(w.index);
    std::ranges::sort(order);
    if (order != planned) broken("the execution order covers exactly the planned dwords");
    EfuseDump image = before;
    for (uint16_t index : step.execution_order) {
        const DwordWrite& w = *std::ranges::find(step.dwords, index, &DwordWrite::index);
        if (dword_at(image, index) != w.old_dword) broken("each dword's old value is the image's");
        if ((w.new_dword & ~w.old_dword) != 0) broken("only 1 to 0 bit changes");
        if ((w.old_dword & w.program_dword) != w.new_dword) broken("programming gives the new value");
        auto bytes = le32_bytes(w.new_dword);
        std::ranges::copy(bytes, image.begin() + 4 * size_t{index});
        auto stream = parse_stream(image);
        if (!stream || !stream->problems.empty()) broken("every image on the way parses");
    }
    if (image != step.after_image) broken("the writes give the after-image");
    auto again = recompute_step(before, step);
    if (!again || plan_hash(std::span(&*again, 1)) != plan_hash(std::span(&step, 1))) broken("the step plans again to the same hash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    EfuseDump image(kEfuseSize, 0xFF);
    std::copy_n(data + kHeader, std::min(size - kHeader, image.size()), image.begin());
    if (!check_plannable(image)) return 0;

    std::string mac = (data[0] & 3) == 0 ? "" : hex_compact(std::span(data + 1, 6));
    std::optional<std::string> custom;
    int serial = (data[0] >> 2) & 3;
    if (serial == 3) custom = std::string(reinterpret_cast<const char*>(data + 7), 15);
    auto proposal = propose_change(image, mac, custom, serial == 1, serial == 2);
    if (!proposal) return 0;

    EfuseDump current = image;
    for (const auto& step : proposal->steps) {
        check_step(current, step);
        current = step.after_image;
    }
    if (!proposal->steps.empty() && !check_plannable(current)) broken("the changed image is plannable");
    (void)plan_document(proposal->steps);
    return 0;
}
