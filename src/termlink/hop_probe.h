// Marks of a scan's way through the library, for the benchmark that times
// each hop of it (bench/termlink). A session holds one HopMarks and makes
// its marks through it. In the shipped library (TERMLINK_HOP_PROBE not
// defined) HopMarks is empty and every mark an inline call that does
// nothing, so the library pays nothing for them. In the benchmark's own
// copy of the library (termlink_core_hops) the marks reach the functions of
// namespace hops, which the program linked with that copy defines; they run
// on the thread that makes the mark, with the session's send lock held for
// the marks of the output.
#ifndef TIVALO_TERMLINK_HOP_PROBE_H
#define TIVALO_TERMLINK_HOP_PROBE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tivalo::termlink {

namespace hops {

using Stamp = std::chrono::steady_clock::time_point;

#ifdef TERMLINK_HOP_PROBE
// A BARCODE of terminal `socket`, from a read that completed at `readAt`,
// was put in the inbox at `queuedAt`. I/O thread.
void barcodeQueued(std::int32_t socket, Stamp readAt, Stamp queuedAt);

// A PRICE frame for `socket` was taken for sending; it ends at byte `end`
// of the connection's output (counted from its first byte).
void priceTaken(std::int32_t socket, std::uint64_t end);

// The kernel took the connection's output up to byte `total` at `at`.
void outputWritten(std::int32_t socket, std::uint64_t total, Stamp at);
#endif

}  // namespace hops

#ifdef TERMLINK_HOP_PROBE

// One session's marks. readDone and barcodeQueued: I/O thread; the output
// marks under the session's send lock.
class HopMarks {
public:
    void readDone() { readAt_ = std::chrono::steady_clock::now(); }
    void barcodeQueued(std::int32_t socket) {
        hops::barcodeQueued(socket, readAt_, std::chrono::steady_clock::now());
    }
    // `bytes` of output were taken for sending; `price` when they are a
    // PRICE frame.
    void outputTaken(std::int32_t socket, std::size_t bytes, bool price) {
        taken_ += bytes;
        if (price) hops::priceTaken(socket, taken_);
    }
    void outputWritten(std::int32_t socket, std::size_t bytes) {
        if (bytes == 0) return;
        written_ += bytes;
        hops::outputWritten(socket, written_, std::chrono::steady_clock::now());
    }

private:
    hops::Stamp readAt_;         // the read being handled
    std::uint64_t taken_ = 0;    // bytes taken for sending
    std::uint64_t written_ = 0;  // bytes the kernel took
};

#else

class HopMarks {
public:
    void readDone() {}
    void barcodeQueued(std::int32_t) {}
    void outputTaken(std::int32_t, std::size_t, bool) {}
    void outputWritten(std::int32_t, std::size_t) {}
};

#endif

}  // namespace tivalo::termlink

#endif
