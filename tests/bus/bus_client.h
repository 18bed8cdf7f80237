// A window's side of the console's bus, for the tests: a connection of its
// own to the test's bus, calls whose answer is waited for with the event
// loop running (the service answers from the same thread), and the
// signals it receives.
#ifndef TIVALO_TESTS_BUS_BUS_CLIENT_H
#define TIVALO_TESTS_BUS_BUS_CLIENT_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "bus/bus_types.h"
#include "pump_until.h"

namespace tivalo::test {

class BusClient : public QObject {
    Q_OBJECT
public:
    BusClient(const QString& address, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(address, name)) {
        for (const char* signal : {"LogLines", "TerminalsChanged", "InstantTextChanged",
                                   "ConfigReceived", "RowFound", "ProductsReplaced",
                                   "ReloadEnded", "ServerState"}) {
            connection_.connect(QString(), QString::fromLatin1(kBusPath),
                                QString::fromLatin1(kBusInterface), QString::fromLatin1(signal),
                                this, SLOT(take(QDBusMessage)));
        }
    }
    ~BusClient() override { QDBusConnection::disconnectFromBus(name_); }

    bool connected() const { return connection_.isConnected(); }
    QString uniqueName() const { return connection_.baseService(); }

    // Calls `method` on the console and waits for its answer.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
            QString::fromLatin1(kBusInterface), method);
        message.setArguments(arguments);
        QDBusPendingCall pending = connection_.asyncCall(message, 20000);
        pumpUntil([&] { return pending.isFinished(); }, 25000);
        return pending.reply();
    }

    // The signals received, of one member.
    QList<QDBusMessage> signalsNamed(const QString& member) const {
        QList<QDBusMessage> found;
        for (const QDBusMessage& m : received) {
            if (m.member() == member) found << m;
        }
        return found;
    }
    // Waits until one more signal `member` than `before` has come.
    bool waitFor(const QString& member, int before, int timeoutMs = 10000) {
        return pumpUntil([&] { return signalsNamed(member).size() > before; }, timeoutMs);
    }

    QList<QDBusMessage> received;

public slots:
    void take(const QDBusMessage& message) { received << message; }

private:
    QString name_;
    QDBusConnection connection_;
};

}  // namespace tivalo::test

#endif
