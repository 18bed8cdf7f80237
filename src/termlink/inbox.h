// What the terminals sent, waiting for the caller's poll: four bounded
// queues (when one is full its oldest entry is dropped and counted). The
// barcodes wait in one queue per terminal, taken in turn (fair_queue.h);
// card codes, configuration replies and response codes each in one queue,
// oldest first (bounded_queue.h). Filled by the I/O thread; emptied by the
// caller's thread. Every push and pop goes through Inbox, so the ready
// signal (ready_signal.h) follows the entries held.
#ifndef TIVALO_TERMLINK_INBOX_H
#define TIVALO_TERMLINK_INBOX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "termlink/bounded_queue.h"
#include "termlink/fair_queue.h"
#include "termlink/protocol.h"
#include "termlink/ready_signal.h"
#include "termlink/slot_limits.h"

namespace tivalo::termlink {

struct BarcodeEvent {
    std::int32_t socket = 0;
    std::string text;
};

struct CardEvent {
    std::int32_t socket = 0;
    std::int32_t value = 0;
    std::string text;
};

struct ConfigEvent {
    std::int32_t socket = 0;
    wire::TerminalConfig config;
};

struct ResponseEvent {
    std::int32_t socket = 0;
    std::int32_t code = 0;
};

// Barcodes waiting from one terminal, by default.
inline constexpr std::size_t kBarcodesPerTerminal = 16;

struct InboxLimits {
    // Barcodes waiting from one terminal; one more drops its oldest.
    std::size_t barcodesPerTerminal = kBarcodesPerTerminal;
    // Barcodes waiting from all terminals together, those gone included
    // (each slot's share); one more drops the oldest of the terminal next
    // in turn.
    std::size_t barcodes = kUsableSlots * kBarcodesPerTerminal;
    std::size_t cards = 1024;
    std::size_t configs = 64;
    std::size_t responses = 4096;
};

class Inbox {
public:
    // `signal` (null: none) follows the entries held, all queues together.
    Inbox(const InboxLimits& limits, ReadySignal* signal)
        : signal_(signal),
          barcodes_(limits.barcodesPerTerminal, limits.barcodes),
          cards_(limits.cards),
          configs_(limits.configs),
          responses_(limits.responses) {}

    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // I/O thread.
    void push(BarcodeEvent event) {
        const std::int32_t socket = event.socket;
        gained(barcodes_.push(socket, std::move(event)));
    }
    void push(CardEvent event) { gained(cards_.push(std::move(event))); }
    void push(ConfigEvent event) { gained(configs_.push(std::move(event))); }
    void push(ResponseEvent event) { gained(responses_.push(std::move(event))); }

    // The caller's thread. Nothing queued: one atomic load, no lock.
    std::optional<BarcodeEvent> takeBarcode() { return taken(barcodes_.pop()); }
    std::optional<CardEvent> takeCard() { return taken(cards_.pop()); }
    std::optional<ConfigEvent> takeConfig() { return taken(configs_.pop()); }
    std::optional<ResponseEvent> takeResponse() { return taken(responses_.pop()); }

    // Sizes and drop counts.
    const FairQueue<BarcodeEvent>& barcodes() const { return barcodes_; }
    const BoundedQueue<CardEvent>& cards() const { return cards_; }
    const BoundedQueue<ConfigEvent>& configs() const { return configs_; }
    const BoundedQueue<ResponseEvent>& responses() const { return responses_; }

private:
    void gained(bool grew) {
        if (grew && signal_ != nullptr) signal_->added();
    }
    template <typename Event>
    std::optional<Event> taken(std::optional<Event> event) {
        if (event && signal_ != nullptr) signal_->removed();
        return event;
    }

    ReadySignal* const signal_;
    FairQueue<BarcodeEvent> barcodes_;
    BoundedQueue<CardEvent> cards_;
    BoundedQueue<ConfigEvent> configs_;
    BoundedQueue<ResponseEvent> responses_;
};

}  // namespace tivalo::termlink

#endif
