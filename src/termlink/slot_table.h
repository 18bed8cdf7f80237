// The table of connections: slots 0 to capacity-1 (at most 1022), each free,
// reserved by a connection still in its handshake, or holding a connected
// terminal with its socket number and address.
//
// A new connection takes the lowest free slot; only connected terminals are
// visible in fill() and find(). Thread safe, with one reader-writer lock:
// the readers (find, fill, sessions, connected) share it and never wait for
// one another, so a lookup never waits behind a pass over the slots; a
// writer (reserve, publish, release, clear) holds it alone only to change
// one slot and one entry of the socket index (reserve looks for the free
// slot as a reader first; publish allocates that one entry) and frees
// memory only after letting it go.
#ifndef TIVALO_TERMLINK_SLOT_TABLE_H
#define TIVALO_TERMLINK_SLOT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "termlink/slot_limits.h"

struct TTABSOCK;  // uFuncoesDLL.h

namespace tivalo::termlink {

class Session;

class SlotTable {
public:
    // capacity is cut to kUsableSlots.
    explicit SlotTable(std::size_t capacity);

    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Reserves the lowest free slot for `session`; nullopt when all are taken.
    // (With writers on several threads: the lowest one free when it looked.)
    std::optional<std::size_t> reserve(std::shared_ptr<Session> session);

    // Makes the terminal of a reserved slot visible under `socket` and its
    // IPv4 address (in_addr.s_addr form).
    void publish(std::size_t slot, std::int32_t socket, std::uint32_t address);

    // Frees the slot when `owner` holds it, dropping the table's reference.
    void release(std::size_t slot, const Session* owner);

    // The connected terminal with that socket number, or null.
    std::shared_ptr<Session> find(std::int32_t socket) const;

    // Writes the whole record: every slot (0 for free and reserved ones, and
    // for slots 1022 and 1023), and the number of connected terminals.
    void fill(TTABSOCK& table) const;

    // Every session holding a slot, reserved or connected.
    std::vector<std::shared_ptr<Session>> sessions() const;

    // Drops every session (the server's shutdown).
    void clear();

private:
    struct Slot {
        std::shared_ptr<Session> session;  // null: free
        std::int32_t socket = 0;           // 0: not yet connected
        std::uint32_t address = 0;
    };

    mutable std::shared_mutex mutex_;
    std::vector<Slot> slots_;
    std::unordered_map<std::int32_t, std::size_t> bySocket_;
};

}  // namespace tivalo::termlink

#endif
