// Any bytes as an eFuse dump: the record-stream parser with the dump report, the plannability
// check, the identity and the value histories. Nothing may crash or read out of bounds.
#include "history/history.hpp"
#include "image/efuse.hpp"
#include "image/identity.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmora;
    std::span<const uint8_t> image(data, size);
    auto stream = parse_stream(image);
    std::string report = dump_report(image);
    if (!stream) return 0;
    if (report != dump_report(image, *stream)) std::abort();  // the two forms of the report agree
    Identity identity = identity_of(stream->records);
    (void)identity_json(identity);
    (void)check_plannable(image);
    for (ValueKind kind : {ValueKind::Mac, ValueKind::Serial}) {
        (void)value_history(image, kind);
        (void)history_rows(image, kind, {});
    }
    return 0;
}
