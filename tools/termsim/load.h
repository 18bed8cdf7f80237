// The load generator: many terminals on one thread, each scanning at a
// steady rate, timing each scan until its price reply.
//
// A run has phases: connect (at most 10 s), then an optional burst, then
// --seconds of scanning at the rate, then a drain (at most 2 s) in which
// the replies still due may arrive. runLoad() blocks for all of them and
// sends traffic only to `host`.
//
// A price reply names no barcode: a terminal's k-th reply is taken as the
// answer to its k-th scan. When the server drops scans of a terminal (its
// queue for one terminal is bounded and loses the oldest), the replies to
// the later ones count for the earlier ones, later than they were, and the
// last scans count as lost.
//
// The burst: once every terminal is connected, `burst` scans spread over
// the terminals (terminal i of T sends burst / T, one more for the first
// burst % T) go out as fast as the server's flood limit (termlink::
// kFrameBurst frames at once, then kFrameRate a second per connection)
// allows with a margin: each terminal keeps its own bucket of kBudgetFrames
// refilled at kBudgetPerSecond, from which every frame it writes is taken
// (HELLO, PONG, rate scans too), and writes its burst scans only from what
// the bucket holds. So a burst of up to about kBudgetFrames a terminal goes
// out at once, and the rest at kBudgetPerSecond. The burst
// ends when the last terminal's last burst scan has been written to its
// socket; the scanning at the rate starts then. The burst's scans count in
// sent, answered, lost and the percentiles like any other.
//
// Recovery after a burst (recoveredMs): E is the end of the burst. Every
// scan sent in the scanning phase (all sent at or after E) is taken by its
// send time with its scan-to-reply time, a scan never answered as infinitely
// late. Windows [E + k * 10 ms, E + k * 10 ms + 1 s) for k = 0, 1, ... with a
// start before the end of the scanning phase; a window counts only when it
// holds at least one scan. Its p99 is the nearest-rank one (as p99Ms: the
// ceil(0.99 n)-th smallest of its n times). recoveredMs is k * 10 for the
// first window whose p99 is under 10 ms: from then on a scan sent got its
// reply in time again. -1 when no window is, which includes a run with
// rate 0 (no scan after the burst to tell).
//
// Response codes (`responses`): through the scanning phase every terminal
// also sends response codes (1 to 255 in turn), every 100 ms as many as its
// frame bucket holds beyond a few kept for its scans and PONGs:
// kBudgetFrames at first, then about kBudgetPerSecond a terminal, under the
// server's flood limit. They get no reply; `responses` counts the ones written. They stop
// with the scanning phase, and also with --rate 0.
//
// Card codes (`cardRate`): through the scanning phase every terminal also
// sends card codes of `cardLength` bytes (value 1) at cardRate a second,
// spread over the terminals as the scans are, beside its scans at `rate`
// (0: cards only); each code differs from the one before. They get no
// reply; `cards` counts the ones written. Their frames count against the
// server's flood limit like any other: a terminal that sends more than
// termlink::kFrameRate frames a second in all is closed.
//
// Stamps (`keepStamps`): every answered scan's terminal (the socket number
// its WELCOME gave), its place among that terminal's scans (0, 1, ...), the
// moment it was written and the moment the read that brought its reply
// completed, on the steady clock (CLOCK_MONOTONIC, which the processes of
// one machine share): a program on the server's side can then match its own
// stamps of the same scan.
#ifndef TIVALO_TERMSIM_LOAD_H
#define TIVALO_TERMSIM_LOAD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "termlink/protocol.h"
#include "termlink/server_limits.h"
#include "termlink/settings.h"

namespace tivalo::termsim {

// The most scans a burst may have.
constexpr std::uint64_t kMaxBurst = 1000000;
// The longest card code a terminal may send (bytes of terminal text).
constexpr std::size_t kMaxCardLength = termlink::wire::kMaxCardText;
// A terminal's own frame budget: a bucket of kBudgetFrames refilled at
// kBudgetPerSecond, three quarters of the server's flood limit, a margin
// for timing jitter.
constexpr double kBudgetFrames = 0.75 * termlink::kFrameBurst;
constexpr double kBudgetPerSecond = 0.75 * termlink::kFrameRate;
// The p99 a window needs for the run to count as recovered.
constexpr double kRecoveredP99Ms = 10;

// The two lines a scan of one code must get back (terminal text).
struct ExpectedReply {
    std::string line1;
    std::string line2;
};

struct LoadOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = termlink::kDefaultPort;
    int terminals = 1;
    double rate = 1;  // scans a second per terminal; 0: idle terminals
    double seconds = 10;
    std::uint64_t burst = 0;         // scans sent at once before the rate; 0: none
    bool responses = false;          // response codes beside the scans, as above
    double cardRate = 0;             // card codes a second per terminal, as above; 0: none
    std::size_t cardLength = 16;     // bytes of each card code, 1 to kMaxCardLength
    std::vector<std::string> codes;  // terminal text; empty: built-in codes
    // Empty, or one entry for each of `codes`: the reply each code must get
    // (nullopt: any). A reply that differs from the one its scan expects
    // counts in `wrong`.
    std::vector<std::optional<ExpectedReply>> replies;
    bool keepStamps = false;  // LoadResult::stamps, as above
};

// One answered scan, as above; times in nanoseconds of the steady clock.
struct ScanStamp {
    std::int32_t socket = 0;
    std::uint64_t number = 0;
    std::int64_t sentNs = 0;
    std::int64_t repliedNs = 0;
};

struct LoadResult {
    int terminals = 0;
    int connected = 0;  // terminals that completed the handshake
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t lost = 0;  // sent and never answered (a closed terminal's too)
    // Replies whose lines differ from what their scan's code expects; -1
    // when no code has an expected reply.
    long long wrong = -1;
    double p50Ms = 0;
    double p90Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    // With a burst only: its size, the time from its first scan to the end
    // of its writing, and the recovery above (-1: never within the run).
    std::uint64_t burst = 0;
    double burstMs = 0;
    long long recoveredMs = -1;
    // With `responses` only: the response codes sent.
    bool responding = false;
    std::uint64_t responses = 0;
    // With card codes only: the card codes sent.
    bool carding = false;
    std::uint64_t cards = 0;
    std::string error;              // empty when every terminal connected and stayed
    std::vector<ScanStamp> stamps;  // with keepStamps only, in the order of the replies
};

LoadResult runLoad(const LoadOptions& options);

// One scan of the scanning phase for the recovery: its send time (any
// origin) and its scan-to-reply time, negative when it was never answered.
struct TimedScan {
    std::int64_t sentNs = 0;
    std::int64_t latencyNs = -1;
};

// The recovery time as above, with E at `burstEndNs` and the scanning
// phase ending at `scanEndNs` (same origin as the scans'); the scans in
// any order.
long long recoveredMs(std::vector<TimedScan> scans, std::int64_t burstEndNs,
                      std::int64_t scanEndNs);

// The one-line JSON object of a result; "wrong" follows the other keys
// when codes had expected replies, "burst", "burst_ms" and
// "recovered_ms" when the run had a burst, "responses" when it sent
// response codes, and "cards" when it sent card codes.
std::string loadJson(const LoadResult& result);
// The same result for a reader: two lines, a third on the burst when the
// run had one, one on the response codes when it sent them and a last one
// on the card codes when it sent them (no line break at the end).
std::string loadText(const LoadResult& result);

}  // namespace tivalo::termsim

#endif
