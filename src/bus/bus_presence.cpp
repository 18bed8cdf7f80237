/*
 * Keeps a connection to the system bus and a name on it. start() leads to connectNow(), whose
 * thread posts the connection back to connectionMade(); that runs the connected hook and then
 * requestName(). A failure at either step goes through failed(), and the retry timer resumes at
 * the step that is missing. watch() looks for a connection that closed and begins again from
 * connectNow(). After stop() no step goes further, and answers still on their way are discarded.
 */
#include "bus/bus_presence.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <thread>
#include <utility>

#include "common/qt/log_output.h"

namespace tivalo {
namespace {

const QString kDBusService = QStringLiteral("org.freedesktop.DBus");
const QString kDBusPath = QStringLiteral("/org/freedesktop/DBus");

// RequestName's flag and answers, as the bus numbers them.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(kDBusService, kDBusPath, kDBusService, method);
}

}  // namespace

BusPresence::BusPresence(std::function<void(QDBusConnection)> connected,
                         std::function<void()> lost, QObject* parent)
    : QObject(parent), connectedHook_(std::move(connected)), lostHook_(std::move(lost)) {
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] {
        // With a connection only the name is missing, so it alone is asked for again; without one
        // the connection comes first.
        if (connection_) {
            requestName();
        } else {
            connectNow();
        }
    });
    watch_ = new QTimer(this);
    watch_->setInterval(kWatchInterval);
    connect(watch_, &QTimer::timeout, this, &BusPresence::watch);
}

// A connecting thread may still be running: it holds its own share of alive_, and its answer,
// finding false, closes the connection it made without touching this object. lostHook_ is not
// called here.
BusPresence::~BusPresence() {
    *alive_ = false;
    if (connection_) QDBusConnection::disconnectFromBus(connectionName_);
}

void BusPresence::start(const QString& name) {
    if (!name_.isEmpty()) return;
    name_ = name;
    connectNow();
}

// The connection's start waits for the bus's Hello: on a thread of its
// own, which hands the connection back to the GUI thread.
void BusPresence::connectNow() {
    // One attempt at a time: the retry timer and watch() can both lead here.
    if (stopped_ || connecting_ || connection_) return;
    connecting_ = true;
    // Each try takes a fresh name, since connectToBus() hands back the existing connection when
    // the name is in use.
    const QString name = QStringLiteral("buscapreco-%1").arg(++connections_);
    std::thread([this, name, alive = alive_] {
        const QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        // Posted to the application object, not to this one, so the answer runs, and can close the
        // connection, even after this object is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, connection, name, alive] {
                if (!*alive) {
                    QDBusConnection::disconnectFromBus(name);
                    return;
                }
                connecting_ = false;
                connectionName_ = name;
                connectionMade(connection);
            },
            Qt::QueuedConnection);
    }).detach();
}

void BusPresence::connectionMade(const QDBusConnection& connection) {
    // stop() may have come while the thread was waiting; the connection is then closed without a
    // warning or a retry.
    if (stopped_ || !connection.isConnected()) {
        const QString why = connection.lastError().message();
        QDBusConnection::disconnectFromBus(connectionName_);
        if (!stopped_)
            failed(QStringLiteral("the system bus cannot be reached: %1")
                       .arg(why.isEmpty() ? QStringLiteral("no reason given") : why));
        return;
    }
    connection_ = connection;
    watch_->start();
    connectedHook_(connection);
    requestName();
}

void BusPresence::requestName() {
    if (!connection_ || stopped_) return;
    QDBusMessage ask = busCall(QStringLiteral("RequestName"));
    ask << name_ << kDoNotQueue;
    auto* watcher = new QDBusPendingCallWatcher(connection_->asyncCall(ask), this);
    const QString asked = connectionName_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
        watcher->deleteLater();
        // An answer can arrive after watch() has moved on to another connection; the name compared
        // tells it from the current one's.
        if (asked != connectionName_ || !connection_ || stopped_) return;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            failed(QStringLiteral("the system bus refused the name %1: %2")
                       .arg(name_, reply.error().message()));
            return;
        }
        // 1 is a fresh grant, 4 a name this connection already held. Other answers count as a
        // refusal; kDoNotQueue keeps the bus from queueing the request behind the owner.
        if (reply.value() != kPrimaryOwner && reply.value() != kAlreadyOwner) {
            failed(QStringLiteral("the name %1 is another program's on the system bus").arg(name_));
            return;
        }
        owned_ = true;
        toldAway_ = false;
        pause_ = kFirstPause;
        writeLogLine(LogPriority::kNotice,
                     QStringLiteral("on the system bus as %1").arg(name_));
        emit nameOwned();
    });
}

// Told once until the name is ours again; tried again after a pause that
// grows up to kLongestPause.
void BusPresence::failed(const QString& why) {
    if (!toldAway_) {
        writeLogLine(LogPriority::kWarning,
                     why + QStringLiteral("; serving on, trying again now and then"));
        toldAway_ = true;
    }
    retry_->start(pause_);
    // From 1000 ms the pauses go 2000, 4000 and so on to 32000; the next doubling, 64000, is cut
    // to 60000.
    pause_ = std::min(pause_ * 2, kLongestPause);
}

// A bus that restarted closed the connection: another one, under another
// name, and the name asked for again.
void BusPresence::watch() {
    if (!connection_ || connection_->isConnected()) return;
    writeLogLine(LogPriority::kWarning, QStringLiteral("the system bus went away"));
    toldAway_ = true;  // the next line is the name owned again
    drop();
    pause_ = kFirstPause;
    connectNow();
}

void BusPresence::drop() {
    watch_->stop();
    owned_ = false;
    // Empty before the hook runs, so connection() gives nothing to whoever asks from there.
    connection_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
    lostHook_();
}

void BusPresence::stop(std::chrono::milliseconds within) {
    if (stopped_) return;
    // Set before the loop below handles events: an answer or a second stop() arriving there
    // returns at once.
    stopped_ = true;
    retry_->stop();
    watch_->stop();
    if (!connection_) return;
    if (owned_ && connection_->isConnected()) {
        QDBusMessage release = busCall(QStringLiteral("ReleaseName"));
        release << name_;
        QDBusPendingCallWatcher watcher(connection_->asyncCall(release));
        QElapsedTimer clock;
        clock.start();
        while (!watcher.isFinished() && clock.elapsed() < within.count())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    owned_ = false;
    connection_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
    lostHook_();
}

}  // namespace tivalo
