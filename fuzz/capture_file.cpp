// Any bytes as a capture file. The checksum is made right first (the input with its last 32
// bytes replaced by the SHA-256 of the rest), or nearly every input would stop at it and the
// reader behind it would go untried. A capture that reads must encode to a file that reads
// back as the same exchanges; the header's first fields read from any bytes at all.
#include "device/capture.hpp"
#include "image/sha256.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace kelmora;

bool same_exchanges(const Capture& a, const Capture& b) {
    auto same = [&](const CaptureExchange& x, const CaptureExchange& y) {
        return std::ranges::equal(exchange_request(a, x), exchange_request(b, y)) && x.returned == y.returned &&
               x.reply == y.reply && x.error == y.error && x.elapsed_us == y.elapsed_us;
    };
    return a.header == b.header && std::ranges::equal(a.exchanges, b.exchanges, same);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)capture_header_start(std::span(data, size));
    constexpr size_t kChecksumSize = std::tuple_size_v<Sha256Digest>;
    if (size < kChecksumSize) return 0;
    Bytes file(data, data + size);
    Sha256Digest checksum = sha256(std::span(file).first(size - kChecksumSize));
    std::ranges::copy(checksum, file.end() - kChecksumSize);
    auto capture = decode_capture(file);
    if (!capture) return 0;
    auto again = decode_capture(encode_capture(*capture));
    if (!again || !same_exchanges(*capture, *again)) std::abort();
    return 0;
}
