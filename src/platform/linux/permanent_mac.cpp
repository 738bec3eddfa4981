/*
 * Asks the kernel for an interface's permanent hardware address with one ioctl and returns it as
 * hex text. The request and the reply share one buffer: a header, then the address bytes.
 */
#include "platform/linux/permanent_mac.hpp"

#include "image/efuse.hpp"
#include "image/hex.hpp"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <span>

namespace kelmora {

namespace {

constexpr size_t kMaxAddressLength = 32;  // MAX_ADDR_LEN of the kernel


}  // namespace

Result<std::string> permanent_mac(const std::string& interface_name) {
    // The name must be shorter than IFNAMSIZ so that the zeroed ifr_name keeps a terminating null
    // after the copy.
    if (interface_name.empty() || interface_name.size() >= IFNAMSIZ)
        return fail(fmt::format("no interface named '{}'", interface_name));
    // The request's header is followed by room for the address the driver writes back.
    alignas(ethtool_perm_addr) uint8_t request[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
    auto* header = reinterpret_cast<ethtool_perm_addr*>(request);
    header->cmd = ETHTOOL_GPERMADDR;
    // Going in, size is the room available; coming back, it is the length of the address reported.
    header->size = kMaxAddressLength;
    ifreq interface{};
    std::memcpy(interface.ifr_name, interface_name.data(), interface_name.size());
    interface.ifr_data = reinterpret_cast<char*>(request);

    // The socket is only a handle for the ioctl; no traffic goes through it.
    int socket_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) return fail(std::strerror(errno));
    int answered = ioctl(socket_fd, SIOCETHTOOL, &interface);
    // Saved before close, which may overwrite errno.
    int error = errno;
    close(socket_fd);
    if (answered < 0) return fail(std::strerror(error));
    if (header->size != kMacLength) return fail(fmt::format("the driver reported a {}-byte address", header->size));
    return hex_compact(std::span<const uint8_t>(request + sizeof(ethtool_perm_addr), kMacLength));
}

}  // namespace kelmora
