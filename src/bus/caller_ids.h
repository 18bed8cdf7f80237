// The user id of each caller on the bus, asked of the bus once per caller
// without waiting (org.freedesktop.DBus.GetConnectionUnixUser) and kept
// until the caller leaves.
#ifndef TIVALO_BUS_CALLER_IDS_H
#define TIVALO_BUS_CALLER_IDS_H

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace tivalo {

// GUI thread only.
class CallerIds : public QObject {
    Q_OBJECT
public:
    // The caller's uid, -1 when the bus did not tell it.
    using Ready = std::function<void(qint64 uid)>;

    explicit CallerIds(QObject* parent = nullptr) : QObject(parent) {}

    // Calls `ready` with the uid of `caller` on `bus`: at once when it is
    // known, else once the bus has answered (from the event loop).
    void withUid(const QDBusConnection& bus, const QString& caller, Ready ready);
    // The caller left the bus: what waited for its uid is dropped.
    void forget(const QString& caller);
    // The bus went away: every uid is forgotten, and the answers still to
    // come are ignored (their `ready` is never called).
    void clear();

private:
    QHash<QString, qint64> known_;
    QHash<QString, std::vector<Ready>> waiting_;
    quint64 round_ = 0;  // one more at each clear()
};

}  // namespace tivalo

#endif
