#include "bus_peers.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include "bus/bus_types.h"

namespace tivalo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDriver[] = "org.freedesktop.DBus";
constexpr char kDriverPath[] = "/org/freedesktop/DBus";

// A bus connection of the process's own, closed with the object.
class Connection {
public:
    explicit Connection(const std::string& address) {
        // Each step runs only if the one before succeeded, so `r` ends as the first failure, a
        // negative errno. Being a bus client makes sd-bus say Hello, which gives the connection
        // its unique name.
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r < 0)
            throw std::runtime_error("cannot connect to " + address + ": " + std::strerror(-r));
    }
    ~Connection() { sd_bus_flush_close_unref(bus_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sd_bus* get() const { return bus_; }

    // Dispatches what came, then waits up to `ms` for more, until `until`.
    void runUntil(Clock::time_point until) const {
        while (Clock::now() < until) {
            // One call handles at most one message, so it repeats until nothing is left before any
            // waiting.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
            // Microseconds: a wait lasts at most 5 ms, then the clock is looked at again. The
            // check for a positive rest matters, as a negative one would turn into a huge unsigned
            // wait.
            if (left.count() > 0) sd_bus_wait(bus_, std::min<uint64_t>(left.count(), 5000));
        }
        // Takes what arrived during the last wait. With a deadline already past, as when listening
        // for 0 ms, this is the only dispatching done.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
    }

private:
    sd_bus* bus_ = nullptr;
};

// The outcome of one call: "" when answered, else the error's name.
std::string outcome(int r, const sd_bus_error& error) {
    if (r >= 0) return {};
    if (error.name) return error.name;
    return std::string("errno:") + std::strerror(-r);
}

// ---- the stand-in, in its child ----

struct StandIn {
    // Handed to both callbacks as their data pointer, so it must live as long as the child's loop
    // runs.
    BusStandIn::Reload reload;
    std::string self;
    std::set<std::string> peers;  // connections that joined after it
};

int onCall(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* standIn = static_cast<StandIn*>(data);
    // Null interface and member match any method call; returning 0 leaves other messages to
    // sd-bus, 1 says the call is dealt with.
    if (!sd_bus_message_is_method_call(call, nullptr, nullptr)) return 0;
    if (!sd_bus_message_is_method_call(call, kBusInterface, "Reload")) {
        sd_bus_reply_method_return(call, nullptr);
        return 1;
    }
    if (standIn->reload == BusStandIn::Reload::kCompletes) {
        sd_bus_reply_method_return(call, "su", "2026-03-01T10:00:00", 89u);
        return 1;
    }
    // The error with its second argument, the reason, as the service's.
    const sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(bus_error::kReloadFailed,
                                                       BusStandIn::kFailureText);
    sd_bus_message* reply = nullptr;
    // The error's message becomes the first string of the body and the append adds the second, so
    // the caller gets "ss".
    int r = sd_bus_message_new_method_error(call, &reply, &error);
    if (r >= 0) r = sd_bus_message_append(reply, "s", BusStandIn::kFailureReason);
    if (r >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
}

int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* standIn = static_cast<StandIn*>(data);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // Only unique names, which start with ':', stand for connections. A join comes as (":1.7", "",
    // ":1.7") and is inserted; a leave comes as (":1.7", ":1.7", "") and is erased.
    if (name[0] != ':' || standIn->self == name) return 0;
    if (newOwner[0] != '\0')
        standIn->peers.insert(name);
    else
        standIn->peers.erase(name);
    return 0;
}

void sendSignals(sd_bus* bus, const StandIn& standIn) {
    // "tas" takes a 64-bit number, then the array's length and its strings. The arguments are
    // variadic, so the number needs its exact width: uint64_t{1}, then 1 for one string.
    sd_bus_emit_signal(bus, kBusPath, kBusInterface, "LogLines", "tas", uint64_t{1}, 1,
                       "terminal 127.0.0.1 connected");
    for (const std::string& peer : standIn.peers) {
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_signal(bus, &message, kBusPath, kBusInterface,
                                          "ConfigReceived");
        // The destination makes it a unicast: the bus hands it to this peer alone, without the
        // peer having asked for it by a match.
        if (r >= 0) r = sd_bus_message_set_destination(message, peer.c_str());
        if (r >= 0) r = sd_bus_message_append(message, "ias", 7, 1, "192.168.0.10");
        if (r >= 0) sd_bus_send(bus, message, nullptr);
        sd_bus_message_unref(message);
    }
}

// The child's life; tells `ready` "" once it owns the name, or why not.
[[noreturn]] void runStandIn(const std::string& address, BusStandIn::Reload reload, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // One line is the whole report: "\n" alone means the name is owned, "!reason\n" that the setup
    // failed.
    const auto tell = [ready](const std::string& text) {
        const std::string line = text + "\n";
        if (::write(ready, line.data(), line.size()) < 0) ::_exit(3);
    };
    try {
        Connection connection(address);
        sd_bus* bus = connection.get();
        StandIn standIn{reload, {}, {}};
        const char* self = nullptr;
        sd_bus_get_unique_name(bus, &self);
        standIn.self = self ? self : "";
        // The object and the match come before the name, so that whoever sees the name owned finds
        // its calls answered and its joining noticed.
        int r = sd_bus_add_object(bus, nullptr, kBusPath, onCall, &standIn);
        if (r >= 0)
            r = sd_bus_match_signal(bus, nullptr, kDriver, kDriverPath, kDriver, "NameOwnerChanged",
                                    onOwnerChanged, &standIn);
        if (r < 0) {
            tell(std::string("!cannot set up the object: ") + std::strerror(-r));
            ::_exit(2);
        }
        // Without flags the request neither replaces an owner nor queues behind one, so success
        // means that the name is owned now.
        r = sd_bus_request_name(bus, kBusName, 0);
        if (r < 0) {
            tell(std::string("!cannot own the name: ") + std::strerror(-r));
            ::_exit(2);
        }
        tell("");
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < end) {
            sendSignals(bus, standIn);
            // Sets the 20 ms pace of the signals and is also when calls are answered and new peers
            // noted; a peer noted here gets its first unicast in the next round.
            connection.runUntil(Clock::now() + std::chrono::milliseconds(20));
        }
    } catch (const std::exception& e) {
        tell(std::string("!") + e.what());
    }
    ::_exit(0);
}

}  // namespace

BusStandIn::BusStandIn(std::string address, Reload reload)
    : address_(std::move(address)), reload_(reload) {}

BusStandIn::~BusStandIn() {
    // Without a child pid_ is still -1, and kill(-1) would signal every process the caller may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string BusStandIn::start() {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        ::close(fds[0]);
        // Does not return, so the child never runs on into the test's own code.
        runStandIn(address_, reload_, fds[1]);
    }
    ::close(fds[1]);
    // Kept before the wait, so that the destructor also ends a child whose start failed or timed
    // out.
    pid_ = pid;
    std::string line;
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The report may come in pieces. The parent has closed its write end, so a child that dies
    // first shows as end of file, not as a wait of the full 10 s.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd wait{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (line.find('\n') == std::string::npos)
        return "the stand-in ended or did not own the name within 10 s";
    line.erase(line.find('\n'));
    if (line.empty()) return {};
    // "!cannot own the name: x" is returned without its mark; the empty line of a success was
    // returned above.
    return line[0] == '!' ? line.substr(1) : line;
}

namespace {

struct Heard {
    std::string self;
    int broadcasts = 0;
    int unicasts = 0;
};

int onMessage(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* heard = static_cast<Heard*>(data);
    if (sd_bus_message_is_signal(message, kBusInterface, "LogLines")) ++heard->broadcasts;
    if (sd_bus_message_is_signal(message, kBusInterface, "ConfigReceived")) {
        const char* to = sd_bus_message_get_destination(message);
        // Counts only a signal addressed to this very connection; the same signal sent as a
        // broadcast has no destination and is passed over.
        if (to && heard->self == to) ++heard->unicasts;
    }
    return 0;
}

// The match only makes the bus deliver broadcasts. Counting is left to the filter, which also sees
// unicasts, so no signal counts twice.
int ignore(sd_bus_message*, void*, sd_bus_error*) { return 0; }

// Calls MEMBER of INTERFACE on DESTINATION's object; "" or the error.
std::string tryCall(sd_bus* bus, const char* destination, const char* interface,
                    const char* member) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r;
    // GetAll needs the interface's name as its argument; the others are sent with an empty body.
    if (std::strcmp(member, "GetAll") == 0)
        r = sd_bus_call_method(bus, destination, kBusPath, interface, member, &error, &reply, "s",
                               kBusInterface);
    else
        r = sd_bus_call_method(bus, destination, kBusPath, interface, member, &error, &reply,
                               nullptr);
    // Copied before the free, since the name belongs to the error.
    std::string result = outcome(r, error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
}

}  // namespace

BusReach reachService(const std::string& address, const std::vector<std::string>& methods,
                      int listenMs) {
    Connection connection(address);
    sd_bus* bus = connection.get();
    Heard heard;
    const char* self = nullptr;
    sd_bus_get_unique_name(bus, &self);
    heard.self = self ? self : "";
    int r = sd_bus_add_filter(bus, nullptr, onMessage, &heard);
    if (r >= 0)
        r = sd_bus_add_match(bus, nullptr,
                             (std::string("type='signal',interface='") + kBusInterface + "'").c_str(),
                             ignore, nullptr);
    if (r < 0) throw std::runtime_error(std::string("cannot listen: ") + std::strerror(-r));

    BusReach reach;
    for (const std::string& method : methods)
        reach.calls[method] = tryCall(bus, kBusName, kBusInterface, method.c_str());
    reach.calls["Introspect"] =
        tryCall(bus, kBusName, "org.freedesktop.DBus.Introspectable", "Introspect");
    reach.calls["GetAll"] = tryCall(bus, kBusName, "org.freedesktop.DBus.Properties", "GetAll");

    // By the owner's unique name: the rules follow the connection, not the
    // name a call uses.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    r = sd_bus_call_method(bus, kDriver, kDriverPath, kDriver, "GetNameOwner", &error, &reply, "s",
                           kBusName);
    // `owner` points into the reply, which therefore stays referenced until the call is over. The
    // "no owner: " prefix keeps a failed lookup from passing for an answered call.
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0)
        reach.calls["unique:Attach"] = tryCall(bus, owner, kBusInterface, "Attach");
    else
        reach.calls["unique:Attach"] = "no owner: " + outcome(r, error);
    sd_bus_error_free(&error);
    // Back to null, as the error is after its free, so both can serve the next call and the last
    // unref holds even if no reply comes.
    reply = sd_bus_message_unref(reply);

    // DBUS_NAME_FLAG_DO_NOT_QUEUE: a reply of 3 means the bus would let it
    // own the name, had the stand-in not got it first.
    uint32_t code = 0;
    r = sd_bus_call_method(bus, kDriver, kDriverPath, kDriver, "RequestName", &error, &reply, "su",
                           kBusName, 4u);
    if (r >= 0 && sd_bus_message_read(reply, "u", &code) >= 0)
        reach.own = std::to_string(code);
    else
        reach.own = outcome(r, error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);

    // Signals that came during the calls wait in the queue and are counted here too. At one round
    // every 20 ms, 400 ms leaves room for about twenty.
    connection.runUntil(Clock::now() + std::chrono::milliseconds(listenMs));
    reach.broadcasts = heard.broadcasts;
    reach.unicasts = heard.unicasts;
    return reach;
}

std::string toText(const BusReach& reach) {
    std::ostringstream text;
    // "-" stands for an empty result: the reader skips white space, line breaks included, and
    // would otherwise take the following line as the result.
    for (const auto& [name, result] : reach.calls)
        text << "call " << name << ' ' << (result.empty() ? "-" : result) << '\n';
    text << "own " << reach.own << '\n'
         << "broadcasts " << reach.broadcasts << '\n'
         << "unicasts " << reach.unicasts << '\n';
    return text.str();
}

BusReach fromText(const std::string& text) {
    BusReach reach;
    std::istringstream lines(text);
    std::string key;
    while (lines >> key) {
        if (key == "call") {
            std::string name, result;
            lines >> name;
            // Reads to the line's end because a result may hold blanks, as in "errno:Connection
            // timed out"; the call's name, read as one word, may not.
            std::getline(lines >> std::ws, result);
            reach.calls[name] = result == "-" ? "" : result;
        } else if (key == "own") {
            std::getline(lines >> std::ws, reach.own);
        } else if (key == "broadcasts") {
            lines >> reach.broadcasts;
        } else if (key == "unicasts") {
            lines >> reach.unicasts;
        }
    }
    return reach;
}

}  // namespace tivalo
