// How the window starts: attached to the service running on this PC, on its
// own over the settings file, or not at all.
#ifndef TIVALO_CONSOLE_CONSOLE_START_H
#define TIVALO_CONSOLE_CONSOLE_START_H

#include <QDBusConnection>
#include <QString>

#include "common/qt/wording.h"
#include "console/instance_lock.h"

namespace tivalo {

// What decides the start: whether the system bus answered, whether the
// service's name has an owner there, and (asked only when it has none) the
// settings file's instance lock as the window's acquire left it.
struct StartFacts {
    bool busConnected = false;
    bool nameOwned = false;
    InstanceLock::Result lock;
};

struct StartDecision {
    enum Mode {
        kAttach,           // the service serves: the window attaches
        kStandalone,       // the window runs the terminals itself, as ever
        kWaitForService,   // the service holds the lock and is starting
        kRefuse,           // another window runs on this settings file
    };
    Mode mode = kStandalone;
    Wording refusal;  // kRefuse: the log's line and the box's text
};

// The name has an owner → attach; else the lock taken (or unavailable, as
// ever) → standalone; held by the service and the bus there → wait for the
// service; held by another window, or by the service with no bus to reach
// it → the refusal.
StartDecision decideStart(const StartFacts& facts);

// Gathers the facts and decides: asks `bus` whether the service's name has
// an owner (a blocking call, before any window runs; a bus that is not
// connected, e.g. no socket, is not asked), and only when it has none takes
// the settings file's lock for the window. The lock's log lines are written
// as the window's start has always written them.
StartDecision startConsole(const QDBusConnection& bus, const QString& settingsPath);

}  // namespace tivalo

#endif
