/*
 * Turns a count of held entries into writes and reads of an eventfd. The methods that count and
 * descriptor() take the mutex first; raise() and drain() expect it held and must not lock it
 * again, as std::mutex is not recursive.
 */
#include "termlink/ready_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tivalo::termlink {

ReadySignal::~ReadySignal() {
    if (fd_ >= 0) ::close(fd_);
}

int ReadySignal::descriptor() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return fd_;
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        if (!failureReported_) {
            failureReported_ = true;
            std::fprintf(stderr, "termlink: cannot make the event descriptor: %s\n",
                         std::strerror(errno));
        }
        return -1;
    }
    // added() writes nothing while fd_ is -1, so entries counted before the descriptor existed are
    // signalled here; otherwise a waiter would sleep although entries are held.
    if (pending_ >= 1) raise();
    return fd_;
}

void ReadySignal::added() {
    std::lock_guard lock(mutex_);
    if (++pending_ == 1 && fd_ >= 0) raise();
}

void ReadySignal::removed() {
    std::lock_guard lock(mutex_);
    if (--pending_ == 0 && fd_ >= 0) drain();
}

void ReadySignal::reset() {
    std::lock_guard lock(mutex_);
    const bool wasRaised = pending_ >= 1;
    pending_ = 0;
    if (wasRaised && fd_ >= 0) drain();
}

std::int64_t ReadySignal::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void ReadySignal::raise() {
    // The eventfd's value is 0 here (it is 1 only while the count is at
    // least 1), so the write cannot overflow it and never blocks.
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReadySignal::drain() {
    std::uint64_t value = 0;
    // Without EFD_SEMAPHORE one read takes the whole value and leaves 0.
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

}  // namespace tivalo::termlink
