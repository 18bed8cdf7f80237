// A first-in first-out queue of at most `capacity` entries between the I/O
// thread (push) and the caller's thread (pop).
//
// When the queue is full a push drops the oldest entry and counts it, so a
// terminal that floods, or a caller that stops polling, costs bounded memory
// and the newest entries win; push() tells whether the queue grew, so a
// caller counting entries held can ignore a push that only replaced one.
// Every member is thread safe and never blocks
// longer than one move of an entry; pop() on an empty queue takes no lock,
// so a caller polling in a tight loop does not hold up the I/O thread.
#ifndef TIVALO_TERMLINK_BOUNDED_QUEUE_H
#define TIVALO_TERMLINK_BOUNDED_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tivalo::termlink {

template <typename T>
class BoundedQueue {
public:
    // capacity 0 is taken as 1.
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // True when the queue holds one entry more; false when the oldest was
    // dropped to make room.
    bool push(T value) {
        std::lock_guard lock(mutex_);
        const bool grew = entries_.size() < capacity_;
        if (!grew) {
            entries_.pop_front();
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        entries_.push_back(std::move(value));
        size_.store(entries_.size(), std::memory_order_release);
        return grew;
    }

    std::optional<T> pop() {
        if (size_.load(std::memory_order_acquire) == 0) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (entries_.empty()) return std::nullopt;
        std::optional<T> value(std::move(entries_.front()));
        entries_.pop_front();
        size_.store(entries_.size(), std::memory_order_release);
        return value;
    }

    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    // Entries dropped because the queue was full, since construction.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> entries_;
    std::atomic<std::size_t> size_{0};  // entries_.size(), readable without the lock
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tivalo::termlink

#endif
