#include "core/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelmora {

Result<Bytes> read_file_bytes(const std::filesystem::path& path) {
    auto error = [&] { return fail(path.string() + ": " + std::strerror(errno)); };
    errno = 0;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return error();
    Bytes bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    bool failed = std::ferror(file);
    if (failed && errno == 0) errno = EIO;
    std::fclose(file);
    if (failed) return error();
    return bytes;
}

}  // namespace kelmora
