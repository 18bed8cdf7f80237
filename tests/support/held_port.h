// A loopback TCP port where nothing listens, for as long as the object
// lives: a socket bound to 127.0.0.1 and never listening holds it, so no
// other program can take the port meanwhile and every connection to it is
// refused. Held for a listener, the port is kept the same way for a program
// that is given it and binds it with SO_REUSEADDR (as the terminal server
// does): that program alone can then listen on it. Held in use, the socket
// listens and never accepts: the port is taken for any other listener, and
// a client's connection completes (the kernel queues it) and then hears
// nothing, as from a server that accepts and never answers.
#ifndef TIVALO_TESTS_SUPPORT_HELD_PORT_H
#define TIVALO_TESTS_SUPPORT_HELD_PORT_H

#include <cstdint>
#include <string>

namespace tivalo::test {

class HeldPort {
public:
    enum class For { kNothing, kListener, kInUse };

    // Binds a TCP socket to 127.0.0.1:0 (with SO_REUSEADDR for a listener;
    // listening, in use).
    // port() is 0 when that failed; error() then says why.
    explicit HeldPort(For use = For::kNothing);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace tivalo::test

#endif
