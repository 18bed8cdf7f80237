/*
 * Chooses the console's start mode in two steps, so that the choice itself touches neither bus nor
 * lock. startConsole gathers the facts, bus first and lock second, and decideStart maps them to a
 * mode, its tests running in order of precedence.
 */
#include "console/console_start.h"

#include <QDBusMessage>

#include "bus/bus_types.h"
#include "common/qt/log_output.h"

namespace tivalo {

namespace {

// A bus that does not answer within this is taken for none.
constexpr int kAskTimeoutMs = 3000;

}  // namespace

StartDecision decideStart(const StartFacts& facts) {
    if (facts.busConnected && facts.nameOwned) return {StartDecision::kAttach, {}};
    if (facts.lock.state != InstanceLock::Result::kTakenByOther)
        return {StartDecision::kStandalone, {}};
    if (facts.busConnected && facts.lock.otherMode == QLatin1String(InstanceLock::kServiceMode))
        return {StartDecision::kWaitForService, {}};
    // Also reached with the bus connected when the holder could not be read: otherMode is then
    // empty and matches no mode.
    return {StartDecision::kRefuse, Wording(InstanceLock::alreadyRunningText(facts.lock),
                                            InstanceLock::alreadyRunningShown(facts.lock))};
}

StartDecision startConsole(const QDBusConnection& bus, const QString& settingsPath) {
    StartFacts facts;
    facts.busConnected = bus.isConnected();
    if (facts.busConnected) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QString::fromLatin1(kBusName);
        // An error reply, a timeout included, leaves nameOwned false, so the start falls through
        // to the lock.
        const QDBusMessage reply = bus.call(ask, QDBus::Block, kAskTimeoutMs);
        facts.nameOwned = reply.type() == QDBusMessage::ReplyMessage &&
                          !reply.arguments().isEmpty() && reply.arguments().constFirst().toBool();
    }
    // A lock won here lasts until the process ends, so an attaching window must not take it.
    if (!facts.nameOwned) {
        facts.lock = InstanceLock::acquire(settingsPath,
                                           QString::fromLatin1(InstanceLock::kWindowMode));
        // Also set on a held lock whose pid could not be written; the start still goes on
        // standalone.
        if (!facts.lock.why.isEmpty()) writeLogLine(LogPriority::kWarning, facts.lock.why);
    }
    const StartDecision decision = decideStart(facts);
    if (decision.mode == StartDecision::kRefuse)
        writeLogLine(LogPriority::kError, decision.refusal.logged);
    return decision;
}

}  // namespace tivalo
