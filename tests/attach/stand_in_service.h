// A stand-in for the terminal service on a private system bus: it owns
// br.com.tivalo.BuscaPreco1, answers the interface's calls from the state
// the test sets, records each call, and sends the signals the test asks
// for with the service's numbering.
#ifndef TIVALO_TESTS_ATTACH_STAND_IN_SERVICE_H
#define TIVALO_TESTS_ATTACH_STAND_IN_SERVICE_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "bus/bus_types.h"

namespace tivalo::test {

// The XML for the private bus's configuration: the running account may own
// the name, call it and receive from it.
QString standInPolicy();

class StandInService : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QList<QVariant> arguments;
    };
    struct Failure {
        QString name;  // bus_error::k*
        QString text;
        QString reason;
    };

    StandInService();
    ~StandInService() override;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS), exports the
    // object and takes the name; false when any step failed.
    bool serve();
    // Leaves the bus: the name loses its owner.
    void leave();

    // The state Attach gives.
    QStringList terminals;
    QList<int> sockets;
    QString line1, line2, timeEx;
    QString loadedAt;  // Attach's "loadedAt"
    quint64 generation = 1;
    QList<BusColumn> columns;
    // The cell texts of row `row`, column `column`.
    std::function<QString(int row, int column)> cell = [](int row, int column) {
        return QStringLiteral("r%1c%2").arg(row).arg(column);
    };
    quint32 rows = 0;
    bool serverRunning = false;
    QStringList log;   // every line, numbered from 0
    quint64 event = 0;  // the last event number sent

    // A method's reply replaced by this error, until cleared.
    QHash<QString, Failure> failures;
    // Reload's reply waits until answerReload().
    bool holdReload = false;
    void answerReload(std::optional<Failure> failure = std::nullopt);

    std::vector<Call> calls;
    int count(const QString& method) const;
    std::vector<Call> callsOf(const QString& method) const;

    // Broadcasts with the next event number (or `number` when given, to
    // leave a gap).
    void sendTerminals(std::optional<quint64> number = std::nullopt);
    void sendInstantText();
    void sendRowFound(int row);
    void sendProductsReplaced(quint64 newGeneration, quint32 newRows);
    void sendServerState(bool running);
    void sendReloadEnded(const QString& errorText, const QString& errorReason,
                         const QString& time = QStringLiteral("2027-01-04T10:01:00"));
    // Adds lines to the log and sends them; `skipSignal` adds them without
    // sending (lost on the way).
    void addLog(const QStringList& lines, bool skipSignal = false);
    // Sends ConfigReceived to the callers that asked for `socket`.
    void sendConfig(int socket, const QStringList& texts);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void handle(const QDBusMessage& message);
    void broadcast(const QString& name, const QList<QVariant>& arguments);
    void reply(const QDBusMessage& message, const QList<QVariant>& arguments);

    QString connectionName_;
    std::optional<QDBusConnection> bus_;
    QHash<int, QStringList> configAskers_;  // the callers that asked for each socket
    std::optional<QDBusMessage> heldReload_;
};

}  // namespace tivalo::test

#endif
