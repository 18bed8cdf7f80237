// The two ends of the console's name on a test's own bus, without the
// service: a stand-in that owns the name, and a caller that tries every way
// of reaching it. Both speak sd-bus on connections of their own, so the
// caller also runs in a child that has become another account.
#ifndef TIVALO_TESTS_PACKAGE_BUS_PEERS_H
#define TIVALO_TESTS_PACKAGE_BUS_PEERS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tivalo {

// Owns br.com.tivalo.BuscaPreco1 in a child process (forked, no exec),
// answers every method call to its object (Reload as told; any other one
// with an empty reply) and, once it owns the name, sends every 20 ms the
// broadcast signal LogLines and, to every connection that joined the bus
// after it, the unicast signal ConfigReceived. Ends with the object, and by
// itself after 120 s or when the test process ends.
class BusStandIn {
public:
    enum class Reload { kCompletes, kFails };
    // The box text and the reason of the failed reload's error reply.
    static constexpr char kFailureText[] = "Falha ao atualizar a lista de produtos";
    static constexpr char kFailureReason[] = "the database server cannot be reached";

    BusStandIn(std::string address, Reload reload);
    ~BusStandIn();
    BusStandIn(const BusStandIn&) = delete;
    BusStandIn& operator=(const BusStandIn&) = delete;

    // Starts the child and waits until it owns the name; "" or why not.
    std::string start();

private:
    std::string address_;
    Reload reload_;
    pid_t pid_ = -1;
};

// What one connection got when it tried the name.
struct BusReach {
    // Each call tried, by a name of its own: "" when it was answered, else
    // the error's name (org.freedesktop.DBus.Error.AccessDenied: the bus
    // refused it).
    std::map<std::string, std::string> calls;
    // RequestName of the service's name: the bus driver's reply code, or
    // the error's name.
    std::string own;
    int broadcasts = 0;  // LogLines received
    int unicasts = 0;    // ConfigReceived received
};

// Connects to `address`, listens to the interface's signals, calls each of
// `methods` on the service's object by its name (with no arguments: the
// bus decides before the owner sees a call), Attach by the owner's unique
// name, Introspect and Properties.GetAll, asks to own the name, then
// listens for `listenMs`. Throws std::runtime_error when it cannot connect.
BusReach reachService(const std::string& address, const std::vector<std::string>& methods,
                      int listenMs = 400);

// The same as text, one "key value" a line, and back: the report of a
// caller run in a child.
std::string toText(const BusReach& reach);
BusReach fromText(const std::string& text);

}  // namespace tivalo

#endif
