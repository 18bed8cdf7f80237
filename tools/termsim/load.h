// The load generator: many terminals on one thread, each scanning at a
// steady rate, timing each scan until its price reply.
//
// runLoad() blocks for about `seconds` plus the connect and drain phases
// (each at most 10 s and 2 s) and sends traffic only to `host`.
#ifndef TIVALO_TERMSIM_LOAD_H
#define TIVALO_TERMSIM_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace tivalo::termsim {

struct LoadOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 6150;
    int terminals = 1;
    double rate = 1;  // scans a second per terminal; 0: idle terminals
    double seconds = 10;
    std::vector<std::string> codes;  // terminal text; empty: built-in codes
};

struct LoadResult {
    int terminals = 0;
    int connected = 0;  // terminals that completed the handshake
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t lost = 0;  // sent and never answered (a closed terminal's too)
    double p50_ms = 0;
    double p90_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    std::string error;  // empty when every terminal connected and stayed
};

LoadResult runLoad(const LoadOptions& options);

// The one-line JSON object of a result.
std::string loadJson(const LoadResult& result);

}  // namespace tivalo::termsim

#endif
