/*
 * Takes a loopback TCP port through one socket, owned from construction to destruction. The
 * constructor's steps run in order, and the first to fail leaves its reason in error_ and port_ at
 * 0; the destructor still closes a descriptor that was opened.
 */
#include "held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tivalo::test {

HeldPort::HeldPort(For use) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    const int on = 1;
    // Has to come before bind, which is where the kernel looks at the option.
    if (use == For::kListener && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error_ = std::string("SO_REUSEADDR: ") + std::strerror(errno);
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error_ = std::string("bind to 127.0.0.1:0: ") + std::strerror(errno);
        return;
    }
    if (use == For::kInUse && ::listen(fd_, SOMAXCONN) != 0) {
        error_ = std::string("listen: ") + std::strerror(errno);
        return;
    }
    // The bind asked for port 0, so the kernel picked the number; this call overwrites address
    // with it.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error_ = std::string("getsockname: ") + std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tivalo::test
