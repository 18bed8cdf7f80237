// A first-in first-out queue of at most `capacity` entries between the I/O
// thread (push) and the caller's thread (pop).
//
// When the queue is full a push drops the oldest entry and counts it, so a
// terminal that floods, or a caller that stops polling, costs bounded memory
// and the newest entries win. Every member is thread safe and never blocks
// longer than one move of an entry.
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

    void push(T value) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= capacity_) {
            entries_.pop_front();
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        entries_.push_back(std::move(value));
    }

    std::optional<T> pop() {
        std::lock_guard lock(mutex_);
        if (entries_.empty()) return std::nullopt;
        std::optional<T> value(std::move(entries_.front()));
        entries_.pop_front();
        return value;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t capacity() const { return capacity_; }
    // Entries dropped because the queue was full, since construction.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> entries_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tivalo::termlink

#endif
