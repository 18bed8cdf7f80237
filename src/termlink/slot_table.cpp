/*
 * Keeps connections in a fixed number of slots, beside an index from socket number to slot.
 * reserve() puts a session in a slot with socket 0, publish() sets the number and its index entry
 * together, and release() or clear() undoes both. Slots and index change under the same exclusive
 * lock, so lookups see them in step.
 */
#include "termlink/slot_table.h"

#include <algorithm>
#include <cstring>

#include "termlink/uFuncoesDLL.h"

namespace tivalo::termlink {

// fill() writes every slot into the caller's record.
static_assert(kUsableSlots <= kMaxSlots, "TTABSOCK holds every slot");
static_assert(TERMLINK_MAX_SLOTS == kMaxSlots && TERMLINK_USABLE_SLOTS == kUsableSlots,
              "the C header tells the table's slots");

SlotTable::SlotTable(std::size_t capacity)
    : slots_(std::min<std::size_t>(capacity, kUsableSlots)) {
    // Buckets for every slot up front, so publish() does not rehash under the exclusive lock.
    bySocket_.reserve(slots_.size());
}

std::optional<std::size_t> SlotTable::reserve(std::shared_ptr<Session> session) {
    for (;;) {
        std::size_t freeSlot = 0;
        {
            std::shared_lock lock(mutex_);
            while (freeSlot < slots_.size() && slots_[freeSlot].session) ++freeSlot;
            if (freeSlot == slots_.size()) return std::nullopt;
        }
        std::unique_lock lock(mutex_);
        // Another writer may have taken it meanwhile: then look again.
        if (!slots_[freeSlot].session) {
            // The session is moved only once the slot is won; a lost race leaves it intact for the
            // next pass, which starts again from slot 0.
            slots_[freeSlot] = Slot{std::move(session), 0, 0};
            return freeSlot;
        }
    }
}

void SlotTable::publish(std::size_t slot, std::int32_t socket, std::uint32_t address) {
    std::unique_lock lock(mutex_);
    // Socket 0 marks a slot as not yet connected, so it cannot serve as a number here.
    if (slot >= slots_.size() || !slots_[slot].session || socket <= 0) return;
    slots_[slot].socket = socket;
    slots_[slot].address = address;
    bySocket_[socket] = slot;
}

void SlotTable::release(std::size_t slot, const Session* owner) {
    // Destroyed after the lock is let go.
    std::shared_ptr<Session> dropped;
    // Locals die in reverse order: declared before the lock, the extracted node is freed after the
    // unlock.
    decltype(bySocket_)::node_type entry;
    std::unique_lock lock(mutex_);
    // A late or repeated release must not free a slot that has since gone to another session.
    if (slot >= slots_.size() || slots_[slot].session.get() != owner) return;
    if (slots_[slot].socket != 0) entry = bySocket_.extract(slots_[slot].socket);
    dropped = std::move(slots_[slot].session);
    slots_[slot] = Slot{};
}

std::shared_ptr<Session> SlotTable::find(std::int32_t socket) const {
    std::shared_lock lock(mutex_);
    const auto it = bySocket_.find(socket);
    return it == bySocket_.end() ? nullptr : slots_[it->second].session;
}

void SlotTable::fill(TTABSOCK& table) const {
    // Also clears entries past the capacity: with 100 slots, 100 to 1023 stay 0.
    std::memset(&table, 0, sizeof table);
    std::shared_lock lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        table.TabSock[i] = slots_[i].socket;
        table.TabUID[i] = slots_[i].address;
    }
    // Counts index entries, so reserved slots are left out.
    table.NumSockConec = static_cast<std::int32_t>(bySocket_.size());
}

std::vector<std::shared_ptr<Session>> SlotTable::sessions() const {
    std::vector<std::shared_ptr<Session>> out;
    out.reserve(slots_.size());
    std::shared_lock lock(mutex_);
    for (const Slot& slot : slots_) {
        if (slot.session) out.push_back(slot.session);
    }
    return out;
}

void SlotTable::clear() {
    // Made before the lock is taken; after the swap they hold what is
    // dropped, destroyed after the lock is let go.
    std::vector<Slot> slots(slots_.size());
    decltype(bySocket_) index;
    index.reserve(slots.size());
    std::unique_lock lock(mutex_);
    // The replacement has as many slots, all free, so the capacity is unchanged.
    slots.swap(slots_);
    index.swap(bySocket_);
}

}  // namespace tivalo::termlink
