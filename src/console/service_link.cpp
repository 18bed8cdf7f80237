/*
 * Keeps a window attached to the service over the system bus and passes on its broadcasts, log
 * lines and call results as Qt signals and callbacks. A timer restores a lost connection, a
 * watcher follows the owner of the service's name, and each new owner is asked for its whole state
 * with Attach. From then on numbered broadcasts and log lines are applied on top of that state; a
 * gap in the broadcasts brings a new Attach, a gap in the log a LogSince. epoch_ changes whenever
 * the connection or the service goes, so late answers to the link's own questions are dropped.
 * Requests fail at once when there is no connection.
 */
#include "console/service_link.h"

#include <QCoreApplication>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "service_proxy.h"

namespace tivalo {

namespace {

// Qt hands back the existing connection when a name is reused, so each attempt gets its own:
// tivalo-window-1, then tivalo-window-2.
QString nextConnectionName() {
    static int made = 0;
    return QStringLiteral("tivalo-window-%1").arg(++made);
}

// libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process; the address is
// read here at each connection, so a bus that moved is found again.
QDBusConnection connectToSystemBus(const QString& name) {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

// Reads the first argument as the text and the second as the reason; without a usable first
// argument the bus's own message stands in.
ServiceError errorOf(const QDBusMessage& reply) {
    ServiceError error;
    error.name = reply.errorName();
    const QList<QVariant> arguments = reply.arguments();
    QString text = !arguments.isEmpty() ? arguments.at(0).toString() : reply.errorMessage();
    if (text.isEmpty()) text = reply.errorMessage();
    error.text = text;
    if (arguments.size() > 1) error.reason = arguments.at(1).toString();
    return error;
}

// The service's own error replies carry box texts; any other (the bus's:
// no reply, the name gone, access refused) gets the bus's message as its
// reason.
ServiceError boxErrorOf(const QDBusMessage& reply) {
    ServiceError error = errorOf(reply);
    if (error.name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")) {
        // The bus's message is saved as the reason before the text is overwritten on the next
        // line.
        error.reason = error.text.logged;
        error.text = ServiceLink::translated(QT_TRANSLATE_NOOP("ServiceLink", 
            "This account may not use the service on this PC: its administrator adds it to "
            "the group tivalo."));
    } else if (error.name == QLatin1String(bus_error::kNotServing)) {
        error.text = ServiceLink::notRunningText();
    } else if (!error.name.startsWith(QLatin1String(kBusName) + QLatin1String(".Error."))) {
        // A name such as org.freedesktop.DBus.Error.NoReply lies outside the service's own prefix
        // and lands here; with no message to show, the error name itself becomes the reason.
        error.reason = error.text.isEmpty() ? error.name : error.text.logged;
        error.text = ServiceLink::translated(QT_TRANSLATE_NOOP("ServiceLink", "The service on this PC did not answer."));
    }
    return error;
}

}  // namespace

ServiceLink::ServiceLink(QObject* parent, Connect connect)
    : QObject(parent), connect_(std::move(connect)) {
    registerBusTypes();
    busCheck_.setInterval(1000);
    QObject::connect(&busCheck_, &QTimer::timeout, this, &ServiceLink::checkBus);
}

ServiceLink::~ServiceLink() { dropBus(); }

// Pairs the English source with its translation. The literals are marked with QT_TRANSLATE_NOOP at
// the callers, since translate is given a variable here.
Wording ServiceLink::translated(const char* english) {
    return Wording(QString::fromUtf8(english), QCoreApplication::translate("ServiceLink", english));
}

Wording ServiceLink::notRunningText() {
    return translated(QT_TRANSLATE_NOOP("ServiceLink", "The service on this PC is not running."));
}

// The first try is made at once, and the timer takes over from there.
void ServiceLink::start() {
    connectBus();
    busCheck_.start();
}

void ServiceLink::connectBus() {
    // Makes answers still due from an earlier connection stale before the new one exists.
    ++epoch_;
    if (connect_) {
        bus_ = connect_();
    } else {
        connectionName_ = nextConnectionName();
        bus_ = connectToSystemBus(connectionName_);
    }
    // dropBus leaves proxy_ null, which checkBus takes as the sign to try again at its next tick.
    if (!bus_.isConnected()) {
        dropBus();
        return;
    }
    proxy_ = new ServiceProxy(QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath), bus_,
                              this);
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kBusName), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    // Connected before the NameHasOwner question below, so an owner that appears in between is not
    // missed. If both report it, attach() copes with the second call.
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     &ServiceLink::ownerChanged);

    QObject::connect(proxy_, &ServiceProxy::LogLines, this, &ServiceLink::logArrived);
    // Configurations carry no event number, so they bypass relay and are merely held back while
    // not attached.
    QObject::connect(proxy_, &ServiceProxy::ConfigReceived, this,
                     [this](int socket, const QStringList& texts) {
                         if (attached_) emit configReceived(socket, texts);
                     });
    relay(&ServiceProxy::TerminalsChanged, &ServiceLink::terminalsChanged);
    relay(&ServiceProxy::InstantTextChanged, &ServiceLink::instantTextChanged);
    relay(&ServiceProxy::RowFound, &ServiceLink::rowFound);
    relay(&ServiceProxy::ProductsReplaced, &ServiceLink::productsReplaced);
    relay(&ServiceProxy::ReloadEnded, &ServiceLink::reloadEnded);
    relay(&ServiceProxy::ServerState, &ServiceLink::serverState);

    // Whether the name has an owner now: the watcher tells only changes.
    const quint64 epoch = epoch_;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << QString::fromLatin1(kBusName);
    // A failed question is ignored, because the watcher still reports the next owner and checkBus
    // notices a dead connection.
    whenDone(
        bus_.asyncCall(ask),
        [this, epoch](const QDBusMessage& reply) {
            if (epoch == epoch_ && !reply.arguments().isEmpty() &&
                reply.arguments().constFirst().toBool() && !attached_)
                attach();
        },
        [](const ServiceError&) {});
}

// Ties a numbered broadcast to the signal of the same arguments without the number. The connection
// ends with proxy_, so dropBus needs no disconnect.
template <class... Args>
void ServiceLink::relay(void (ServiceProxy::*broadcast)(qulonglong, Args...),
                        void (ServiceLink::*signal)(Args...)) {
    QObject::connect(proxy_, broadcast, this, [this, signal](qulonglong event, Args... arguments) {
        if (inSequence(event)) (this->*signal)(arguments...);
    });
}

// The proxy and watcher use the connection, so they go before it. connectionName_ is empty when
// connect_ supplied the connection, which is then not closed by name; clearing it makes a second
// call harmless.
void ServiceLink::dropBus() {
    delete proxy_;
    proxy_ = nullptr;
    delete watcher_;
    watcher_ = nullptr;
    bus_ = QDBusConnection(QString());
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
}

// The bus itself went away (its daemon restarted): every name on it is
// gone, this connection for good. A new one is tried each second.
void ServiceLink::checkBus() {
    if (proxy_ && bus_.isConnected()) return;
    if (proxy_) {
        // The bus is dropped before lost() emits gone(), so a receiver that sends a request from
        // there gets the not-running error at once.
        dropBus();
        lost();
    }
    connectBus();
}

// A start has no old owner and a stop no new one; a direct handover has both, and must be lost
// before it is attached again.
void ServiceLink::ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner) {
    if (!oldOwner.isEmpty()) lost();
    if (!newOwner.isEmpty()) attach();
}

void ServiceLink::lost() {
    ++epoch_;  // the answers of the service that went are not this one's
    // Reset even when not attached, since an Attach may be under way; its late answer no longer
    // matches epoch_ and cannot clear the flag for the next owner.
    attaching_ = false;
    attachAgain_ = false;
    logAsked_ = false;
    if (!attached_) return;
    attached_ = false;
    emit gone();
}

void ServiceLink::attach() {
    if (!proxy_) return;
    // The answer under way may predate what caused this call, so one more Attach follows it,
    // however many calls come meanwhile.
    if (attaching_) {
        attachAgain_ = true;
        return;
    }
    attaching_ = true;
    const quint64 epoch = epoch_;
    whenDone(
        proxy_->Attach(),
        [this, epoch](const QDBusMessage& reply) {
            if (epoch != epoch_) return;
            // Cleared before the answer is handled: while it is set, inSequence and logArrived
            // discard what arrives.
            attaching_ = false;
            attachAnswered(reply);
            if (attachAgain_) {
                attachAgain_ = false;
                attach();
            }
        },
        [this, epoch](const ServiceError& error) {
            // Not serving yet, or refused: the name's next owner change
            // brings another try.
            if (epoch != epoch_) return;
            attaching_ = false;
            attachAgain_ = false;
            emit attachFailed(error);
        });
}

// A key absent from the map gives an empty text, zero or false, so an incomplete answer still
// attaches.
void ServiceLink::attachAnswered(const QDBusMessage& reply) {
    const QVariantMap map = reply.arguments().isEmpty()
                                ? QVariantMap()
                                : qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    AttachState state;
    state.terminals = map.value(QStringLiteral("terminals")).toStringList();
    // Containers inside a variant arrive as undecoded D-Bus arguments, which qdbus_cast unpacks.
    state.sockets = qdbus_cast<QList<int>>(map.value(QStringLiteral("sockets")));
    state.instantLine1 = map.value(QStringLiteral("instantLine1")).toString();
    state.instantLine2 = map.value(QStringLiteral("instantLine2")).toString();
    state.instantTimeEx = map.value(QStringLiteral("instantTimeEx")).toString();
    state.rows = map.value(QStringLiteral("rows")).toUInt();
    state.generation = map.value(QStringLiteral("generation")).toULongLong();
    state.lastReload = map.value(QStringLiteral("lastReload")).toString();
    state.lastReloadError = map.value(QStringLiteral("lastReloadError")).toString();
    state.loadedAt =
        QDateTime::fromString(map.value(QStringLiteral("loadedAt")).toString(), Qt::ISODate);
    state.serverRunning = map.value(QStringLiteral("serverRunning")).toBool();
    // Broadcasts up to this number are already part of the state, and inSequence drops them.
    lastEvent_ = map.value(QStringLiteral("event")).toULongLong();

    const quint64 logNext = map.value(QStringLiteral("logNext")).toULongLong();
    const QStringList log = map.value(QStringLiteral("log")).toStringList();
    // logNext is the number after the last line: 120 with 50 lines makes the first 70. The min
    // keeps the unsigned subtraction from wrapping when the list is longer than logNext.
    const quint64 first = logNext - std::min<quint64>(logNext, log.size());
    // A service whose numbering is behind the window's started anew: all
    // its lines are new to the window.
    if (!logKnown_ || logNext < logNext_ || logNext_ < first) {
        state.newLog = log;
    } else {
        state.newLog = log.mid(static_cast<qsizetype>(logNext_ - first));
    }
    logNext_ = logNext;
    logKnown_ = true;
    logAsked_ = false;
    attached_ = true;
    emit attached(state);
}

// Also advances lastEvent_, so it must be asked once per broadcast.
bool ServiceLink::inSequence(quint64 event) {
    if (!attached_ || attaching_) return false;  // the state Attach gives holds it
    if (event <= lastEvent_) return false;
    if (event != lastEvent_ + 1) {
        // After 41, event 43 means 42 was missed. 43 is not passed on either, as the new Attach
        // brings a state to replace both.
        attach();
        return false;
    }
    lastEvent_ = event;
    return true;
}

void ServiceLink::logArrived(quint64 first, const QStringList& lines) {
    // Dropping lines here loses none to a pending Attach, whose answer carries the log.
    if (!attached_ || attaching_) return;
    // With logNext_ at 100, lines that start at 103 leave 100 to 102 missing, so everything from
    // 100 on is asked for.
    if (first > logNext_) {
        // Lines were missed; those sent before LogSince's answer are in it.
        if (logAsked_) return;
        logAsked_ = true;
        const quint64 epoch = epoch_;
        whenDone(
            proxy_->LogSince(logNext_),
            [this, epoch](const QDBusMessage& reply) {
                if (epoch != epoch_ || !attached_) return;
                logAsked_ = false;
                const QList<QVariant> arguments = reply.arguments();
                if (arguments.size() < 2) return;
                const quint64 given = arguments.at(0).toULongLong();
                const QStringList got = arguments.at(1).toStringList();
                // Older lines the service no longer holds are skipped.
                if (given > logNext_) logNext_ = given;
                // takeLog refuses lines that start beyond logNext_, which is why it was raised
                // first.
                takeLog(given, got);
            },
            [this, epoch](const ServiceError&) {
                // Lets the next gap ask again.
                if (epoch == epoch_) logAsked_ = false;
            });
        return;
    }
    takeLog(first, lines);
}

// Gives the lines numbered from logNext_ on, of `lines` numbered from `first`.
void ServiceLink::takeLog(quint64 first, const QStringList& lines) {
    if (first > logNext_) return;
    // With logNext_ at 100, five lines from 98 on skip two, give 100 to 102 and move logNext_ to
    // 103. Repeated lines are thus dropped, as when LogSince's answer overlaps a broadcast.
    const quint64 skip = logNext_ - first;
    if (skip >= static_cast<quint64>(lines.size())) return;
    const QStringList fresh = lines.mid(static_cast<qsizetype>(skip));
    // Moved on before the signal, so a receiver that leads back here finds the count already
    // right.
    logNext_ += fresh.size();
    emit logLines(fresh);
}

// Either callback may be empty. The watcher is a child of the link, so no callback runs once the
// link is destroyed.
void ServiceLink::whenDone(const QDBusPendingCall& call,
                           std::function<void(const QDBusMessage&)> done, Failed failed) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [done = std::move(done), failed = std::move(failed)](
                         QDBusPendingCallWatcher* finished) {
                         // Deleted later because its own signal is still being delivered.
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             if (failed) failed(boxErrorOf(reply));
                         } else if (done) {
                             done(reply);
                         }
                     });
}

namespace {

// Runs the callback before the request returns, unlike a failure from the bus, which comes later
// through the event loop.
void notRunning(const ServiceLink::Failed& failed) {
    if (failed) failed({QString::fromLatin1(bus_error::kNotServing), ServiceLink::notRunningText(), {}});
}

}  // namespace

void ServiceLink::sendInstantText(const QString& line1, const QString& line2,
                                  const QString& timeEx, Failed failed) {
    if (!proxy_) return notRunning(failed);
    // No callback for success: the caller hears of a failure alone.
    whenDone(proxy_->SendInstantText(line1, line2, timeEx), {}, std::move(failed));
}

void ServiceLink::requestConfig(int socket, Failed failed) {
    if (!proxy_) return notRunning(failed);
    whenDone(proxy_->RequestConfig(socket), {}, std::move(failed));
}

void ServiceLink::writeConfig(int socket, const QStringList& texts, Failed failed) {
    if (!proxy_) return notRunning(failed);
    whenDone(proxy_->WriteConfig(socket, texts), {}, std::move(failed));
}

void ServiceLink::reload(std::function<void(const QString& time, quint32 rows)> done,
                         Failed failed) {
    if (!proxy_) return notRunning(failed);
    // A reload of a large list takes longer than a call's usual timeout.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
        QString::fromLatin1(kBusInterface), QStringLiteral("Reload"));
    // Sent on bus_ directly because this call takes its own timeout; whenDone treats the answer
    // like any other.
    whenDone(
        bus_.asyncCall(call, kReloadTimeoutMs),
        [done = std::move(done)](const QDBusMessage& reply) {
            const QList<QVariant> arguments = reply.arguments();
            // value() gives an empty variant for a missing argument, so done still runs, with an
            // empty time or zero rows.
            if (done)
                done(arguments.value(0).toString(), arguments.value(1).toUInt());
        },
        std::move(failed));
}

void ServiceLink::detach() {
    if (!proxy_ || !attached_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
        QString::fromLatin1(kBusInterface), QStringLiteral("Detach"));
    // Saying goodbye must not make the bus start a service that has already gone.
    call.setAutoStartService(false);
    bus_.send(call);
    // Cleared without gone(), since the window chose to leave. Later broadcasts are discarded
    // until a new owner of the name brings another attach.
    attached_ = false;
}

void ServiceLink::startServer(Failed failed) {
    if (!proxy_) return notRunning(failed);
    whenDone(proxy_->StartServer(), {}, std::move(failed));
}

void ServiceLink::columns(
    std::function<void(quint64 generation, const QList<BusColumn>& columns)> done,
    Failed failed) {
    if (!proxy_) return notRunning(failed);
    whenDone(
        proxy_->Columns(),
        [done = std::move(done)](const QDBusMessage& reply) {
            const QList<QVariant> arguments = reply.arguments();
            // An answer short of two arguments does not reach done.
            if (arguments.size() < 2 || !done) return;
            done(arguments.at(0).toULongLong(),
                 qdbus_cast<QList<BusColumn>>(arguments.at(1)));
        },
        std::move(failed));
}

void ServiceLink::rows(quint64 generation, quint32 first, quint32 count,
                       std::function<void(quint32 rows, const QList<QStringList>& cells)> done,
                       Failed failed) {
    if (!proxy_) return notRunning(failed);
    whenDone(
        proxy_->Rows(generation, first, count),
        [done = std::move(done)](const QDBusMessage& reply) {
            const QList<QVariant> arguments = reply.arguments();
            if (arguments.size() < 2 || !done) return;
            done(arguments.at(0).toUInt(), qdbus_cast<QList<QStringList>>(arguments.at(1)));
        },
        std::move(failed));
}

}  // namespace tivalo
