// A stand-in for the terminal library in handler tests: it records every
// call and plays back scripted queues. Link termlink_fake in place of
// termlink. Single-threaded, like the console.
#ifndef TIVALO_TESTS_FAKE_TERMLINK_H
#define TIVALO_TESTS_FAKE_TERMLINK_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "termlink/uFuncoesDLL.h"

namespace fake_termlink {

// One recorded call: the function name, its integer arguments in order and
// its text arguments (each up to its NUL, as the bytes sent).
struct Call {
    std::string name;
    std::vector<std::int64_t> ints;
    std::vector<std::string> texts;
    std::optional<TConfigTerminal> config;  // bMandaConfig's record
    // The whole line buffers (101 bytes each, every byte) of bSendProdPrice
    // and bSendDisplayMsg.
    std::vector<std::string> buffers = {};
};

struct Barcode {
    std::int32_t sock = 0;
    std::int32_t extra = 0;
    std::string buffer;  // copied to the start of the 1024-byte buffer (byte 0 included)
    std::int32_t len = 0;
};

struct CardCode {
    std::int32_t sock = 0;
    std::string buffer;  // copied to the start of the buffer
    std::int32_t value = 0;
};

struct Response {
    std::int32_t sock = 0;
    std::int32_t code = 0;
};

// The whole scripted state. Reset between tests.
struct State {
    std::uint32_t version = 255;
    std::deque<std::int32_t> startResults;  // tc_startserver results; empty: 1
    // What tc_lasterror tells (not recorded as a call).
    std::string lastError;
    std::deque<Barcode> barcodes;
    std::deque<CardCode> cards;
    std::deque<TConfigTerminal> configs;
    std::deque<Response> responses;
    TTABSOCK table{};  // what GetTabConectados writes
    // When set, what TCinet_ntoa writes instead of the dotted address: these
    // bytes as they are, at most 21, with no NUL added.
    std::optional<std::string> address;
    // What tc_eventfd returns (not recorded as a call): -1, no descriptor,
    // unless a test gives one of its own.
    int eventFd = -1;
    // What the queue calls (bReceiveBarcode, bReceiveCardCode,
    // GetResponseCtr) return when they dequeue and when their queue is
    // empty. The library's "true" is a nonzero low byte, so 0x101 is true
    // and 0x100 false.
    std::int32_t trueResult = 1;
    std::int32_t falseResult = 0;
    std::vector<Call> calls;
};

State& state();
void reset();

// Helpers for tests.
std::vector<Call> callsNamed(const std::string& name);
int countCalls(const std::string& name);
// A table with the given sockets in the given slots and NumSockConec =
// `count` (-1: the number of sockets given). Address of slot i: 10.0.0.(i+1),
// in the byte order TCinet_ntoa expects (first octet in the lowest byte).
struct Slot {
    int slot;
    std::int32_t sock;
};
TTABSOCK makeTable(const std::vector<Slot>& slots, int count = -1);

}  // namespace fake_termlink

#endif
