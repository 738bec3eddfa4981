#pragma once
#include "backup/backup_file.hpp"
#include "image/synthetic_image.hpp"

#include <initializer_list>

// Readable backup fixtures: the synthetic image, records appended to it, and a valid file
// built from images with the store's own record builders.
namespace backup_fixtures {

using namespace kelmora;

constexpr const char* kFirstStamp = "2026-11-09T16:41:20Z";
constexpr const char* kLaterStamp = "2026-11-10T09:47:45Z";

inline EfuseDump with_bytes(EfuseDump image, size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return image;
}

// The synthetic image (MAC 88C9B34A710E, stream end 0x23) with a newer MAC record appended.
inline EfuseDump image_with_mac_0f() {
    return with_bytes(synthetic_image(), 0x23, {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0F});
}

inline Event read_event(const EfuseDump& image, const char* stamp) {
    return *make_event(image, stamp, kEventRead, nullptr, std::nullopt);
}

// A valid file: one read of `first`, and a second read when `last` differs.
inline BackupFile valid_backup(const EfuseDump& first, const EfuseDump& last) {
    BackupFile file;
    file.adapter = *make_adapter_info(first, "3000", 0x2020);
    file.first_image = make_stored_image(first, kFirstStamp, "first full read by this app");
    file.last_image = make_stored_image(last, first == last ? kFirstStamp : kLaterStamp, std::nullopt);
    file.history.push_back(read_event(first, kFirstStamp));
    if (first != last) file.history.push_back(read_event(last, kLaterStamp));
    return file;
}

}  // namespace backup_fixtures
