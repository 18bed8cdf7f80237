// Marks of a scan's way through the library, for the benchmark that times
// each hop of it (bench/termlink). They exist only in a build of the
// library with TERMLINK_HOP_PROBE defined (the benchmark's own copy,
// termlink_core_hops); the shipped library has none, and pays nothing for
// them. The program linked with that copy defines the functions; they run
// on the thread that makes the mark, with the session's send lock held for
// the two marks of the output.
#ifndef TIVALO_TERMLINK_HOP_PROBE_H
#define TIVALO_TERMLINK_HOP_PROBE_H

#ifdef TERMLINK_HOP_PROBE

#include <chrono>
#include <cstdint>

namespace tivalo::termlink::hops {

using Stamp = std::chrono::steady_clock::time_point;

// A BARCODE of terminal `socket`, from a read that completed at `readAt`,
// was put in the inbox at `queuedAt`. I/O thread.
void barcodeQueued(std::int32_t socket, Stamp readAt, Stamp queuedAt);

// A PRICE frame for `socket` was taken for sending; it ends at byte `end`
// of the connection's output (counted from its first byte).
void priceTaken(std::int32_t socket, std::uint64_t end);

// The kernel took the connection's output up to byte `total` at `at`.
void outputWritten(std::int32_t socket, std::uint64_t total, Stamp at);

}  // namespace tivalo::termlink::hops

#endif
#endif
