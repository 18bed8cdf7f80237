/*
 * Answers who a bus caller is from known_, or asks the bus and queues the callbacks in waiting_
 * until the answer comes. Calls for the same caller meanwhile share the one question, and forget()
 * and clear() drop both uid and queue.
 */
#include "bus/caller_ids.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tivalo {

void CallerIds::withUid(const QDBusConnection& bus, const QString& caller, Ready ready) {
    if (const auto found = known_.constFind(caller); found != known_.constEnd()) {
        ready(*found);
        return;
    }
    std::vector<Ready>& waiting = waiting_[caller];
    waiting.push_back(std::move(ready));
    if (waiting.size() > 1) return;  // asked already

    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    ask << caller;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    // Remembered with the question, since a restarted bus may give the same caller name to someone
    // else.
    const quint64 round = round_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, caller, round] {
                watcher->deleteLater();
                // A caller that left meanwhile is not kept, nor served.
                if (round != round_ || !waiting_.contains(caller)) return;
                const QDBusPendingReply<uint> reply = *watcher;
                const qint64 uid = reply.isError() ? -1 : static_cast<qint64>(reply.value());
                // Taken out before the loop: a callback may come back to withUid(), forget() or
                // clear() and change waiting_.
                std::vector<Ready> ready = std::move(waiting_[caller]);
                waiting_.remove(caller);
                // A failed lookup is not kept, so the caller's next call asks again.
                if (uid >= 0) known_.insert(caller, uid);
                for (const Ready& r : ready) r(uid);
            });
}

void CallerIds::forget(const QString& caller) {
    known_.remove(caller);
    waiting_.remove(caller);
}

void CallerIds::clear() {
    known_.clear();
    waiting_.clear();
    ++round_;
}

}  // namespace tivalo
