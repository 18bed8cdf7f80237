// What the terminals sent, waiting for the caller's poll: four bounded
// queues (when one is full its oldest entry is dropped and counted).
// Filled by the I/O thread; emptied by the caller's thread.
#ifndef TIVALO_TERMLINK_INBOX_H
#define TIVALO_TERMLINK_INBOX_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "termlink/bounded_queue.h"
#include "termlink/protocol.h"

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

struct InboxLimits {
    std::size_t barcodes = 4096;
    std::size_t cards = 1024;
    std::size_t configs = 64;
    std::size_t responses = 4096;
};

struct Inbox {
    explicit Inbox(const InboxLimits& limits)
        : barcodes(limits.barcodes),
          cards(limits.cards),
          configs(limits.configs),
          responses(limits.responses) {}

    BoundedQueue<BarcodeEvent> barcodes;
    BoundedQueue<CardEvent> cards;
    BoundedQueue<ConfigEvent> configs;
    BoundedQueue<ResponseEvent> responses;
};

}  // namespace tivalo::termlink

#endif
