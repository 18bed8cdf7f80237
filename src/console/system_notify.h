// What the service tells the service manager (systemd's notify protocol):
// that it is ready, how it is doing, that it is alive, that it stops.
#ifndef TIVALO_CONSOLE_SYSTEM_NOTIFY_H
#define TIVALO_CONSOLE_SYSTEM_NOTIFY_H

#include <QString>
#include <chrono>
#include <functional>

namespace tivalo {

// Through libsystemd's sd_notify, to the socket NOTIFY_SOCKET names; nothing
// at all when it names none (the service started by hand). GUI thread only.
class SystemNotifier {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Reads whether the manager watches the service (WATCHDOG_USEC and
    // WATCHDOG_PID, sd_watchdog_enabled). `now`: the steady clock when
    // empty.
    explicit SystemNotifier(Now now = {});

    // READY=1 and STATUS=status, once: later calls send the status alone.
    void ready(const QString& status);
    // STATUS=status, when it differs from the last one sent.
    void status(const QString& status);
    // WATCHDOG=1, when the manager watches the service and a quarter of its
    // interval has passed since the last: called from every poll tick, so a
    // poll that stops for the whole interval gets the service restarted.
    void alive();
    // Before READY=1, while the start waits (for the database): at most
    // every kExtendEvery, EXTEND_TIMEOUT_USEC of kExtendBy, so that the
    // manager's start timeout (TimeoutStartSec) does not end a start that
    // waits for as long as it must. Nothing once ready or stopping.
    void stillStarting();
    // STOPPING=1; no WATCHDOG=1 is sent after it.
    void stopping();

    static constexpr std::chrono::seconds kExtendEvery{10};
    static constexpr std::chrono::seconds kExtendBy{30};

    bool watched() const { return interval_.count() > 0; }

private:
    void send(const QString& state);

    Now now_;
    std::chrono::microseconds interval_{0};
    Clock::time_point lastAlive_{};
    bool aliveSent_ = false;
    Clock::time_point lastExtend_{};
    bool extendSent_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    QString status_;
};

}  // namespace tivalo

#endif
