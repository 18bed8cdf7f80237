// hold_port SECONDS: holds a loopback port where nothing listens (HeldPort)
// for a script's test. Prints the port and a line break, then keeps it for
// SECONDS (the script ends it sooner), so it always stops by itself. Exits
// 1, saying why, when no port could be had.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "held_port.h"

int main(int argc, char** argv) {
    const int seconds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: hold_port SECONDS\n");
        return 2;
    }
    const tivalo::test::HeldPort held;
    if (held.port() == 0) {
        std::fprintf(stderr, "hold_port: %s\n", held.error().c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(held.port()));
    std::fflush(stdout);
    unsigned left = static_cast<unsigned>(seconds);
    while (left > 0) left = ::sleep(left);  // a handled signal wakes it early
    return 0;
}
