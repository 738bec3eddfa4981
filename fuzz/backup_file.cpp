// Any text as a backup file: the reader and every check of the validator. A file that loads
// must encode to a text that reads back as the same file and encodes to the same bytes again.
#include "backup/backup_file.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmora;
    auto file = parse_backup(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    if (!validate_backup("fuzz.rtl8159.json", *file)) return 0;
    std::string encoded = encode_backup(*file);
    auto again = parse_backup(encoded);
    if (!again || *again != *file || !validate_backup("fuzz.rtl8159.json", *again)) std::abort();
    if (encode_backup(*again) != encoded) std::abort();
    return 0;
}
