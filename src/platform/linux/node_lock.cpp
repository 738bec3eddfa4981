#include "platform/linux/node_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace kelmora {

namespace {

struct LockedFile {
    int fd = -1;
    explicit LockedFile(int opened) : fd(opened) {}
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() { close(fd); }  // closing the last descriptor of the open releases the lock
};

}  // namespace

Result<std::optional<NodeLock>> lock_node(const std::filesystem::path& node) {
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("{}: {}", node.string(), std::strerror(errno)));
    auto file = std::make_shared<LockedFile>(fd);
    int locked = 0;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) return std::optional<NodeLock>(std::move(file));
    if (errno == EWOULDBLOCK) return std::optional<NodeLock>();
    return fail(fmt::format("{}: {}", node.string(), std::strerror(errno)));
}

}  // namespace kelmora
