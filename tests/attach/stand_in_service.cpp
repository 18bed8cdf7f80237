/*
 * Plays the service's side of the bus for tests of a window. serve() exports the object as a
 * virtual object, so calls on its path reach handleMessage(), which passes them to handle() on the
 * object's own thread. handle() records the call, then lets an entry in failures win over the
 * normal answer built from the public fields. The send functions that carry new state store it in
 * those same fields first, so a later Attach agrees with what was signalled. bus_ is set only
 * between serve() and leave(), and nothing is sent without it.
 */
#include "stand_in_service.h"

#include <pwd.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QThread>
#include <QVariantMap>

namespace tivalo::test {

namespace {

int madeConnections = 0;

}  // namespace

// An account missing from the password database falls back to root. Both values go into one arg()
// call, which fills each %2 and never rescans the user name for place markers.
QString standInPolicy() {
    const passwd* account = getpwuid(getuid());
    const QString user = account ? QString::fromLocal8Bit(account->pw_name) : QStringLiteral("root");
    return QStringLiteral(R"(<policy user="%1">
    <allow own="%2"/>
    <allow send_destination="%2"/>
    <allow receive_sender="%2"/>
  </policy>)")
        .arg(user, QString::fromLatin1(kBusName));
}

// Qt can marshal a custom type such as BusColumn only once it is registered, so this comes before
// any reply can be built.
StandInService::StandInService() { registerBusTypes(); }

StandInService::~StandInService() { leave(); }

bool StandInService::serve() {
    connectionName_ = QStringLiteral("stand-in-%1").arg(++madeConnections);
    bus_ = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), connectionName_);
    if (!bus_->isConnected()) return false;
    // The object is exported before the name is taken, so a caller that sees the name already
    // finds something answering. When a step fails bus_ stays set, and leave() still cleans up.
    if (!bus_->registerVirtualObject(QString::fromLatin1(kBusPath), this)) return false;
    return bus_->registerService(QString::fromLatin1(kBusName));
}

// Safe to repeat, as the destructor does after a test's own call. The recorded calls, the event
// number and the state fields survive, so a second serve() carries on from them.
void StandInService::leave() {
    if (!bus_) return;
    bus_->unregisterService(QString::fromLatin1(kBusName));
    bus_->unregisterObject(QString::fromLatin1(kBusPath));
    // The handle is dropped before the name, because Qt closes a connection only when no reference
    // to it is left.
    bus_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
    // The askers' names and the held call belong to the old connection, so they go with it; a held
    // Reload is then never answered.
    configAskers_.clear();
    heldReload_.reset();
}

int StandInService::count(const QString& method) const {
    return static_cast<int>(callsOf(method).size());
}

std::vector<StandInService::Call> StandInService::callsOf(const QString& method) const {
    std::vector<Call> out;
    for (const Call& call : calls)
        if (call.method == method) out.push_back(call);
    return out;
}

QString StandInService::introspect(const QString&) const { return {}; }

bool StandInService::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // False tells Qt that the call was not handled here, and Qt answers the caller with an error
    // itself.
    if (message.interface() != QLatin1String(kBusInterface)) return false;
    // Answered from the test's thread, where its state lives.
    if (QThread::currentThread() != thread())
        QMetaObject::invokeMethod(this, [this, message] { handle(message); },
                                  Qt::QueuedConnection);
    else
        handle(message);
    // True even when the call was only queued: the reply follows from handle(), which works on the
    // copy of the message captured above.
    return true;
}

void StandInService::reply(const QDBusMessage& message, const QList<QVariant>& arguments) {
    // A call queued before leave() may get here afterwards, and is then dropped.
    if (bus_) bus_->send(message.createReply(arguments));
}

void StandInService::handle(const QDBusMessage& message) {
    const QString method = message.member();
    const QList<QVariant> in = message.arguments();
    // Recorded before anything is decided, so count() includes calls that fail or are held.
    calls.push_back({method, in});
    if (failures.contains(method)) {
        const Failure& failure = failures.value(method);
        QDBusMessage error = message.createErrorReply(failure.name, failure.text);
        // The error text is the message's first argument, so the reason becomes the second.
        if (!failure.reason.isEmpty()) error << failure.reason;
        if (bus_) bus_->send(error);
        return;
    }
    if (method == QLatin1String("Attach")) {
        QVariantMap state;
        state[QStringLiteral("terminals")] = terminals;
        state[QStringLiteral("sockets")] = QVariant::fromValue(sockets);
        state[QStringLiteral("instantLine1")] = line1;
        state[QStringLiteral("instantLine2")] = line2;
        state[QStringLiteral("instantTimeEx")] = timeEx;
        state[QStringLiteral("rows")] = QVariant::fromValue(rows);
        state[QStringLiteral("generation")] = QVariant::fromValue(generation);
        state[QStringLiteral("lastReload")] = QString();
        state[QStringLiteral("lastReloadError")] = QString();
        state[QStringLiteral("loadedAt")] = loadedAt;
        state[QStringLiteral("serverRunning")] = serverRunning;
        state[QStringLiteral("event")] = QVariant::fromValue(event);
        state[QStringLiteral("logNext")] = QVariant::fromValue<quint64>(log.size());
        state[QStringLiteral("log")] = log.mid(std::max<qsizetype>(0, log.size() - 1000));
        reply(message, {state});
    } else if (method == QLatin1String("LogSince")) {
        const quint64 from = in.value(0).toULongLong();
        // A start at or past the end gives an empty list, not an error.
        reply(message, {QVariant::fromValue(from), log.mid(static_cast<qsizetype>(from))});
    } else if (method == QLatin1String("RequestConfig")) {
        // For a received call, service() is the sender's unique name, which sendConfig() later
        // uses as the signal's destination.
        configAskers_[in.value(0).toInt()] << message.service();
        reply(message, {});
    } else if (method == QLatin1String("Reload")) {
        if (holdReload) {
            heldReload_ = message;
            return;
        }
        reply(message, {QStringLiteral("2027-01-04T10:00:00"), QVariant::fromValue(rows)});
    } else if (method == QLatin1String("Columns")) {
        reply(message, {QVariant::fromValue(generation), QVariant::fromValue(columns)});
    } else if (method == QLatin1String("Rows")) {
        const quint64 asked = in.value(0).toULongLong();
        // Rows of another generation would mix two product lists in one grid, so the page is
        // refused.
        if (asked != generation) {
            if (bus_)
                bus_->send(message.createErrorReply(QString::fromLatin1(bus_error::kReplaced),
                                                    QStringLiteral("replaced")));
            return;
        }
        const quint32 first = in.value(1).toUInt();
        const quint32 wanted = in.value(2).toUInt();
        QList<QStringList> cells;
        // The page is cut at the end of the list: with 3 rows, first 2 and wanted 5 give row 2
        // alone.
        for (quint32 row = first; row < rows && row < first + wanted; ++row) {
            QStringList texts;
            for (int column = 0; column < columns.size(); ++column)
                texts << cell(static_cast<int>(row), column);
            cells << texts;
        }
        // The first value is the size of the whole list, not of this page.
        reply(message, {QVariant::fromValue(rows), QVariant::fromValue(cells)});
    } else {
        reply(message, {});  // Detach, SendInstantText, WriteConfig, StartServer
    }
}

void StandInService::answerReload(std::optional<Failure> failure) {
    if (!heldReload_ || !bus_) return;
    const QDBusMessage held = *heldReload_;
    // Cleared before sending, so one held call gets one answer. A success reports the rows as they
    // are now, not as they were when Reload came.
    heldReload_.reset();
    if (failure) {
        QDBusMessage error = held.createErrorReply(failure->name, failure->text);
        if (!failure->reason.isEmpty()) error << failure->reason;
        bus_->send(error);
        return;
    }
    bus_->send(held.createReply(
        {QStringLiteral("2027-01-04T10:00:00"), QVariant::fromValue(rows)}));
}

void StandInService::broadcast(const QString& name, const QList<QVariant>& arguments) {
    if (!bus_) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kBusPath),
                                                     QString::fromLatin1(kBusInterface), name);
    signal.setArguments(arguments);
    bus_->send(signal);
}

void StandInService::sendTerminals(std::optional<quint64> number) {
    // A given number becomes the current one: at event 4, sending 7 leaves out 5 and 6, and the
    // next signal is 8.
    event = number.value_or(event + 1);
    broadcast(QStringLiteral("TerminalsChanged"),
              {QVariant::fromValue(event), terminals, QVariant::fromValue(sockets)});
}

void StandInService::sendInstantText() {
    ++event;
    broadcast(QStringLiteral("InstantTextChanged"), {QVariant::fromValue(event), line1, line2, timeEx});
}

void StandInService::sendRowFound(int row) {
    ++event;
    broadcast(QStringLiteral("RowFound"),
              {QVariant::fromValue(event), QVariant::fromValue(generation), row});
}

void StandInService::sendProductsReplaced(quint64 newGeneration, quint32 newRows) {
    // Stored before the broadcast, so a window that answers the signal by asking for Rows of the
    // new generation is served.
    generation = newGeneration;
    rows = newRows;
    ++event;
    broadcast(QStringLiteral("ProductsReplaced"),
              {QVariant::fromValue(event), QVariant::fromValue(generation), QVariant::fromValue(rows)});
}

void StandInService::sendServerState(bool running) {
    serverRunning = running;
    ++event;
    broadcast(QStringLiteral("ServerState"), {QVariant::fromValue(event), running});
}

// Only the signal is sent; Attach goes on giving empty lastReload and lastReloadError.
void StandInService::sendReloadEnded(const QString& errorText, const QString& errorReason,
                                     const QString& time) {
    ++event;
    broadcast(QStringLiteral("ReloadEnded"),
              {QVariant::fromValue(event), time, errorText, errorReason});
}

void StandInService::addLog(const QStringList& lines, bool skipSignal) {
    // Taken before the lines are added: with 3 lines in the log, two more are sent as starting at
    // 3. Skipped lines still use up their numbers, which is the gap a window has to notice.
    const quint64 first = log.size();
    log << lines;
    if (!skipSignal) broadcast(QStringLiteral("LogLines"), {QVariant::fromValue(first), lines});
}

void StandInService::sendConfig(int socket, const QStringList& texts) {
    if (!bus_) return;
    // Sent to each asker by name and without an event number. The askers stay listed, so a second
    // sendConfig() reaches them again.
    for (const QString& asker : configAskers_.value(socket)) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            asker, QString::fromLatin1(kBusPath), QString::fromLatin1(kBusInterface),
            QStringLiteral("ConfigReceived"));
        signal << socket << texts;
        bus_->send(signal);
    }
}

}  // namespace tivalo::test
