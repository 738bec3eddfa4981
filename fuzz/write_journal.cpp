// Any text as a write journal: the reader, and the steps it plans again from the start image.
// A journal that parses must encode to a text that reads back as the same journal and encodes
// to the same bytes again, and its own images must be told apart as the moments of its write.
#include "backup/write_journal.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmora;
    auto journal = parse_journal(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!journal) return 0;
    std::string encoded = encode_journal(*journal);
    auto again = parse_journal(encoded);
    if (!again || *again != *journal || encode_journal(*again) != encoded) std::abort();
    if (reconcile_journal(*journal, journal->start_image).verdict != JournalVerdict::NothingWritten) std::abort();
    for (size_t k = 1; k <= journal->steps.size(); ++k) {
        JournalFinding finding = reconcile_journal(*journal, journal->steps[k - 1].after_image);
        if (finding.verdict != JournalVerdict::StepsComplete || finding.step != k) std::abort();
    }
    return 0;
}
