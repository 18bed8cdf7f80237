/*
 * Turns the service's state into sd_notify messages and holds back those that would repeat or come
 * too often. Becoming ready ends the requests for more start time; stopping ends those and the
 * watchdog messages, while status texts still go out.
 */
#include "console/system_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace tivalo {

SystemNotifier::SystemNotifier(Now now)
    : now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) interval_ = std::chrono::microseconds(usec);
}

void SystemNotifier::send(const QString& state) { sd_notify(0, state.toUtf8().constData()); }

void SystemNotifier::ready(const QString& status) {
    if (ready_) {
        this->status(status);
        return;
    }
    ready_ = true;
    // Kept so that a status() call with the same text sends nothing.
    status_ = status;
    send(QStringLiteral("READY=1\nSTATUS=") + status);
}

void SystemNotifier::status(const QString& status) {
    if (status == status_) return;
    status_ = status;
    send(QStringLiteral("STATUS=") + status);
}

void SystemNotifier::alive() {
    if (!watched() || stopping_) return;
    const Clock::time_point now = now_();
    // With an interval of 60 s, a call less than 15 s after the last message sends nothing.
    if (aliveSent_ && now - lastAlive_ < interval_ / 4) return;
    aliveSent_ = true;
    lastAlive_ = now;
    send(QStringLiteral("WATCHDOG=1"));
}

void SystemNotifier::stillStarting() {
    if (ready_ || stopping_) return;
    const Clock::time_point now = now_();
    if (extendSent_ && now - lastExtend_ < kExtendEvery) return;
    extendSent_ = true;
    lastExtend_ = now;
    // The manager counts the 30 s from this message, so asking every 10 s leaves room for a late
    // call.
    send(QStringLiteral("EXTEND_TIMEOUT_USEC=%1")
             .arg(std::chrono::duration_cast<std::chrono::microseconds>(kExtendBy).count()));
}

void SystemNotifier::stopping() {
    if (stopping_) return;
    stopping_ = true;
    send(QStringLiteral("STOPPING=1"));
}

}  // namespace tivalo
