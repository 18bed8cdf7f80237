// The descriptor behind tc_eventfd: a Linux eventfd that is readable while
// the inbox holds at least one entry and not readable once it holds none.
//
// The queues report each entry they gain (added(), after the push) and each
// one taken (removed(), after the pop); a push that dropped an oldest entry
// to make room gains none and is not reported. A count kept under a mutex
// follows them, and the descriptor changes only when the count crosses
// between 0 and 1: one write when it becomes 1, one read (which empties the
// eventfd) when it becomes 0. So the descriptor is readable exactly while
// the count is at least 1, whatever order the two threads' reports take.
// The count may go to -1 for a moment, when a caller pops an entry before
// its push has been reported; the report then brings it back to 0 without
// a write. Once every report is in, the count is the number of entries
// held; a report still on its way only delays a change of the descriptor
// by that report, so a caller that has emptied the queues and waits on the
// descriptor is woken by the next entry.
//
// Only crossings make system calls: a push into a queue that already held
// something, a pop that leaves something, and a poll of an empty queue
// (which reports nothing) make none.
//
// Thread safe. The count is kept from construction; the eventfd is made at
// the first descriptor() and stays open until the signal is destroyed.
#ifndef TIVALO_TERMLINK_READY_SIGNAL_H
#define TIVALO_TERMLINK_READY_SIGNAL_H

#include <cstdint>
#include <mutex>

namespace tivalo::termlink {

class ReadySignal {
public:
    ReadySignal() = default;
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    // The eventfd (EFD_NONBLOCK | EFD_CLOEXEC), made at the first call and
    // readable at once when entries are already held; the same one at every
    // later call. -1 when it cannot be made: the reason goes to stderr the
    // first time, and the next call tries again.
    int descriptor();

    void added();    // one entry more
    void removed();  // one entry fewer

    // Forgets every entry (the queues that held them are gone): the count
    // becomes 0 and the descriptor is no longer readable.
    void reset();

    // The count, for tests.
    std::int64_t pending() const;

private:
    void raise();  // under the lock, with fd_ open
    void drain();  // under the lock, with fd_ open

    mutable std::mutex mutex_;  // guards what follows
    std::int64_t pending_ = 0;
    int fd_ = -1;
    bool failureReported_ = false;
};

}  // namespace tivalo::termlink

#endif
