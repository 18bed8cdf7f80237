// A queue of entries from many sources that hands them out in turn, between
// the I/O thread (push) and the caller's thread (pop).
//
// Each key (a terminal's socket number) has its own first-in first-out
// queue. pop() takes from the keys in turn, round robin: the key whose
// entry was taken goes to the back of the ring when it holds more, and a key
// that had nothing joins at the back with its first entry. So a key that
// floods delays every other key by at most one of its own entries per round.
// A key's entries stay until taken, whether or not its source is still
// there; a key that holds nothing costs nothing.
//
// Bounds, each drop counted in dropped():
// - a key holds at most `perKey` entries: a push beyond that drops that
//   key's oldest entry, and no other key's;
// - all keys together hold at most `total` entries: a push beyond that
//   drops the oldest entry of the key next in turn (which keeps its turn).
// push() tells whether the queue grew, so a caller counting entries held
// can ignore a push that only replaced one.
//
// Every member is thread safe and never blocks longer than one move of an
// entry; pop() on an empty queue is one atomic load and takes no lock, so a
// caller polling in a tight loop does not hold up the I/O thread.
#ifndef TIVALO_TERMLINK_FAIR_QUEUE_H
#define TIVALO_TERMLINK_FAIR_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tivalo::termlink {

template <typename T, typename Key = std::int32_t>
class FairQueue {
public:
    // A bound of 0 is taken as 1.
    FairQueue(std::size_t perKey, std::size_t total)
        : perKey_(perKey == 0 ? 1 : perKey), total_(total == 0 ? 1 : total) {}

    FairQueue(const FairQueue&) = delete;
    FairQueue& operator=(const FairQueue&) = delete;

    // Queues `value` as the newest entry of `key`. True when the queue holds
    // one entry more; false when an oldest entry was dropped to make room.
    bool push(Key key, T value) {
        std::lock_guard lock(mutex_);
        auto own = entries_.find(key);
        if (own != entries_.end() && own->second.size() >= perKey_) {
            own->second.pop_front();
            own->second.push_back(std::move(value));
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        bool grew = true;
        if (held_ >= total_) {
            dropOldestOfNextInTurn();
            grew = false;
        }
        std::deque<T>& queue = entries_[key];
        if (queue.empty()) ring_.push_back(Turn{key});
        queue.push_back(std::move(value));
        if (grew) ++held_;
        size_.store(held_, std::memory_order_release);
        return grew;
    }

    // The oldest entry of the key next in turn, or nothing when empty.
    std::optional<T> pop() {
        if (size_.load(std::memory_order_acquire) == 0) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (ring_.empty()) return std::nullopt;
        const Key key = ring_.front().key;
        ring_.pop_front();
        const auto own = entries_.find(key);
        std::optional<T> value(std::move(own->second.front()));
        own->second.pop_front();
        if (own->second.empty()) {
            entries_.erase(own);
        } else {
            ring_.push_back(Turn{key});
        }
        --held_;
        size_.store(held_, std::memory_order_release);
        return value;
    }

    // Entries held, all keys together.
    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t perKeyCapacity() const { return perKey_; }
    std::size_t capacity() const { return total_; }
    // Entries dropped by either bound, since construction.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // A key's place in the ring. A type of the library's own, not Key
    // itself: std's templates have default visibility, so a container of a
    // plain integer would be exported from the shared library with it.
    struct Turn {
        Key key;
    };

    // Under the lock, with at least one entry held.
    void dropOldestOfNextInTurn() {
        const auto victim = entries_.find(ring_.front().key);
        victim->second.pop_front();
        if (victim->second.empty()) {
            entries_.erase(victim);
            ring_.pop_front();
        }
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }

    const std::size_t perKey_;
    const std::size_t total_;
    // Guards what follows.
    mutable std::mutex mutex_;
    // The keys that hold at least one entry, each with its entries.
    std::unordered_map<Key, std::deque<T>> entries_;
    // Each key of entries_ once, the one next in turn first.
    std::deque<Turn> ring_;
    std::size_t held_ = 0;
    std::atomic<std::size_t> size_{0};  // held_, readable without the lock
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tivalo::termlink

#endif
