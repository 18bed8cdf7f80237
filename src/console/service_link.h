// The window's link to the terminal service on the system bus
// (br.com.tivalo.BuscaPreco1): it attaches, keeps the order of what the
// service broadcasts, and carries the operator's commands as calls.
#ifndef TIVALO_CONSOLE_SERVICE_LINK_H
#define TIVALO_CONSOLE_SERVICE_LINK_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QDateTime>
#include <QString>

#include "common/qt/wording.h"
#include <QStringList>
#include <QTimer>
#include <functional>

#include "bus/bus_types.h"

class QDBusMessage;
class QDBusPendingCall;
class QDBusServiceWatcher;
class ServiceProxy;

namespace tivalo {

// The service's state when the window attached (Attach).
struct AttachState {
    QStringList terminals;  // the terminal list's entries
    QList<int> sockets;     // the terminal of each entry
    QString instantLine1, instantLine2, instantTimeEx;
    quint32 rows = 0;         // products loaded
    quint64 generation = 0;   // of the product list
    QString lastReload;       // ISO 8601 local time, empty when none yet
    QString lastReloadError;  // its box text, empty when it completed
    QDateTime loadedAt;       // the last reload that completed; null when none yet
    bool serverRunning = false;
    // The service's log lines this window has not been given yet, oldest
    // first: all it holds at the first attach, after a re-attach the ones
    // numbered from where the window's log stopped.
    QStringList newLog;
};

// An error reply: its D-Bus name, the box's text, and the reason shown
// beside it (empty when the reply has none).
struct ServiceError {
    QString name;
    Wording text;  // the box's text: the service's own, or the link's in two forms
    QString reason;
};

// The link connects to the system bus itself and watches the service's name:
// once the name has an owner it calls Attach and tells attached(); when the
// name loses its owner, or the bus itself goes away, it tells gone() at once,
// and attaches again as soon as the name is back (it connects to the bus
// again every second while the bus is away).
//
// Every call is asynchronous: the answer comes to the callbacks from the
// event loop (a callback is dropped with the link). The broadcast signals
// come out in the service's order: a broadcast whose event number skips one
// means one was missed, and the link attaches again (attached() gives the
// whole state anew); log lines whose numbers skip some are asked for with
// LogSince, so logLines() gives every line once, in order, as far as the
// service still holds them. Nothing comes out before the first attached()
// nor between gone() and the next attached().
//
// GUI thread only.
class ServiceLink : public QObject {
    Q_OBJECT
public:
    // How the link connects to the bus; the system bus (a private
    // connection of the link's own) when empty.
    using Connect = std::function<QDBusConnection()>;

    explicit ServiceLink(QObject* parent = nullptr, Connect connect = {});
    ~ServiceLink() override;

    // Connects and attaches once the service is on the bus.
    void start();
    bool isAttached() const { return attached_; }
    // Detach, with no answer awaited: the window is closing.
    void detach();

    // How long a reload may take before its call counts as failed.
    static constexpr int kReloadTimeoutMs = 10 * 60 * 1000;

    using Failed = std::function<void(const ServiceError&)>;
    void sendInstantText(const QString& line1, const QString& line2, const QString& timeEx,
                         Failed failed);
    void requestConfig(int socket, Failed failed);
    void writeConfig(int socket, const QStringList& texts, Failed failed);
    void reload(std::function<void(const QString& time, quint32 rows)> done, Failed failed);
    void startServer(Failed failed);
    void columns(std::function<void(quint64 generation, const QList<BusColumn>& columns)> done,
                 Failed failed);
    void rows(quint64 generation, quint32 first, quint32 count,
              std::function<void(quint32 rows, const QList<QStringList>& cells)> done,
              Failed failed);

    // The text of a call made while the service is away.
    static Wording notRunningText();
    // `english`, a text of the link's (context "ServiceLink"), as the log
    // writes it and as the window shows it.
    static Wording translated(const char* english);

signals:
    void attached(const tivalo::AttachState& state);
    void gone();
    // The service refused the window's Attach (the bus's policy, say); the
    // next owner change of the name brings another try.
    void attachFailed(const tivalo::ServiceError& error);
    void logLines(const QStringList& lines);
    void terminalsChanged(const QStringList& entries, const QList<int>& sockets);
    void instantTextChanged(const QString& line1, const QString& line2, const QString& timeEx);
    void configReceived(int socket, const QStringList& texts);
    void rowFound(quint64 generation, int row);
    void productsReplaced(quint64 generation, quint32 rows);
    void reloadEnded(const QString& time, const QString& errorText, const QString& errorReason);
    void serverState(bool running);

private:
    void connectBus();
    void dropBus();
    void checkBus();
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void attach();
    void attachAnswered(const QDBusMessage& reply);
    void lost();
    bool inSequence(quint64 event);
    // Re-emits a numbered broadcast as `signal`, in sequence only.
    template <class... Args>
    void relay(void (ServiceProxy::*broadcast)(qulonglong, Args...),
               void (ServiceLink::*signal)(Args...));
    void logArrived(quint64 first, const QStringList& lines);
    void takeLog(quint64 first, const QStringList& lines);
    void whenDone(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done,
                  Failed failed);

    Connect connect_;
    QString connectionName_;
    QDBusConnection bus_{QString()};
    ServiceProxy* proxy_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    QTimer busCheck_;
    bool attached_ = false;
    bool attaching_ = false;
    bool attachAgain_ = false;  // a gap was seen while an Attach was on its way
    quint64 lastEvent_ = 0;
    quint64 logNext_ = 0;     // the number of the next line this window expects
    bool logKnown_ = false;   // logNext_ holds since a first attach
    bool logAsked_ = false;   // a LogSince is on its way
    quint64 epoch_ = 0;       // a new one for each connection: older answers are dropped
};

}  // namespace tivalo

#endif
