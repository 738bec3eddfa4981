// What reading a capture costs in memory, measured: every allocation of this test program goes
// through the counting operator new below, which keeps the peak of the bytes in use.
#include "device/capture.hpp"
#include "image/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};

// Each block carries its size in front, so that a delete knows what it gives back.
constexpr size_t kSizeHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size + kSizeHeader);
    if (!block) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    size_t now = g_in_use += size;
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kSizeHeader;
}

void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kSizeHeader;
    g_in_use -= *static_cast<size_t*>(block);
    std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

// Every other replaceable form goes through the pair above. A form left out would come from the
// runtime (the sanitizer's own allocator, say) and its block would then be given back here
// without the size header: std::stable_sort's nothrow buffer is one such form.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }

using namespace kelmora;

namespace {

// The most the call had in use at once beyond what was in use before it.
template <class Call>
size_t peak_bytes_of(Call call) {
    size_t before = g_in_use.load();
    g_peak = before;
    call();
    return g_peak.load() - before;
}

// A reply's or an exchange's every byte may cost this many in memory, the capture's own
// vectors and their bookkeeping included: a small constant, whatever the file holds.
constexpr size_t kBytesPerFileByte = 32;

// One request of `request_size` bytes, sent `repeats` times and echoed back each time: the
// cheapest file for the most references, the shape that once grew with the square of its size.
Bytes repeated_request(size_t request_size, size_t repeats) {
    Capture capture;
    Bytes request(request_size, 0x5A);
    for (size_t i = 0; i < repeats; ++i)
        add_exchange(capture, request, {0, static_cast<uint32_t>(request.size()), request, "", i});
    return encode_capture(capture);
}

void put_varint(Bytes& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
}

// Made by hand, as the recorder never writes it: one long request, then only references to it
// (flags 0, request 0, no reply, no time step), four bytes each.
Bytes long_request_referenced(size_t request_size, size_t references) {
    std::string_view magic = "KELMORA CAPTURE\n";
    Bytes file(magic.begin(), magic.end());
    for (uint64_t value : {uint64_t{1}, uint64_t{0}, uint64_t{references + 1}, uint64_t{1}, uint64_t{request_size}})
        put_varint(file, value);  // version, fields, exchanges, the first one's flags (a new request), its length
    file.insert(file.end(), request_size, 0x5A);
    file.insert(file.end(), {0, 0});  // no reply, no time step
    for (size_t i = 0; i < references; ++i) file.insert(file.end(), {0, 0, 0, 0});
    Sha256Digest checksum = sha256(file);
    file.insert(file.end(), checksum.begin(), checksum.end());
    return file;
}

// Header fields with empty names and values, two bytes each.
Bytes empty_fields(size_t count) {
    Capture capture;
    capture.header.resize(count);
    return encode_capture(capture);
}

}  // namespace

TEST(CaptureMemory, ReadingAnyFileCostsASmallMultipleOfItsSize) {
    struct Case {
        const char* name;
        Bytes file;
        bool reads;
    };
    const Case cases[] = {
        {"the longest recorded request, 100,000 times", repeated_request(18, 100'000), true},
        {"a 20 KB request, referred to 20,000 times", long_request_referenced(20'000, 20'000), false},
        {"200,000 empty header fields", empty_fields(200'000), true},
    };
    for (const auto& c : cases) {
        bool decoded = false;
        size_t peak = peak_bytes_of([&] { decoded = decode_capture(c.file).has_value(); });
        EXPECT_EQ(decoded, c.reads) << c.name;
        EXPECT_LE(peak, kBytesPerFileByte * c.file.size()) << c.name << ": " << peak << " bytes for a file of "
                                                           << c.file.size();
    }
}

TEST(CaptureMemory, AWrongChecksumCostsNoParse) {
    Bytes file = repeated_request(18, 100'000);
    file.back() ^= 0x01;
    Result<Capture> decoded;
    size_t peak = peak_bytes_of([&] { decoded = decode_capture(file); });
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "The capture file is damaged: its checksum does not match.");
    EXPECT_LE(peak, 256u) << "only the message";
}
