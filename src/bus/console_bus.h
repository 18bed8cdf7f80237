// The service's console on the system bus: br.com.tivalo.BuscaPreco1 at
// /br/com/tivalo/BuscaPreco1 (the interface's contract is
// br.com.tivalo.BuscaPreco1.xml). The windows that attach to it see the
// service's terminal list, log, product list and instant text, and give it
// the operator's commands; the service does the work, as it would for its
// own window.
#ifndef TIVALO_BUS_CONSOLE_BUS_H
#define TIVALO_BUS_CONSOLE_BUS_H

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <functional>
#include <vector>

#include "bus/bus_types.h"
#include "bus/caller_ids.h"
#include "bus/page_limit.h"

class QTimer;

namespace tivalo {

class BusPresence;
class ServiceConsole;

// GUI thread only; the bus's calls come in on it. Commands (all but Rows,
// Columns and LogSince) are logged with the caller's uid and answered once
// that is known. Signals go out only while a window is attached: one that
// called Attach and neither Detach'ed nor left the bus.
class ConsoleBus : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // The last log lines Attach gives.
    static constexpr int kAttachLogLines = 1000;
    // LogLines: at most one each this long (a poll tick's interval), with
    // every line since the last; a scan answered between two ticks adds its
    // line to the next signal instead of sending one of its own.
    static constexpr std::chrono::milliseconds kLogInterval{10};
    // RowFound: at most one each this long, the last row of each winning.
    static constexpr std::chrono::milliseconds kRowFoundInterval{100};

    // `service` outlives this. Starts nothing: the name is asked for once
    // the service's start-up is over (or at once when it is over already).
    explicit ConsoleBus(ServiceConsole& service, QObject* parent = nullptr);
    ~ConsoleBus() override;

    // Gives the name back (waiting for the bus at most `within`) and
    // closes the connection.
    void stop(std::chrono::milliseconds within = std::chrono::milliseconds(250));

    BusPresence& presence() { return *presence_; }
    // The windows attached now.
    int attachedCount() const { return static_cast<int>(attached_.size()); }

    // The interface's methods, as the adaptor calls them.
    QVariantMap Attach();
    void Detach();
    qulonglong LogSince(qulonglong from, QStringList& lines);
    void SendInstantText(const QString& line1, const QString& line2, const QString& timeEx);
    void RequestConfig(int socket);
    void WriteConfig(int socket, const QStringList& texts);
    QString Reload(uint& rows);
    qulonglong Columns(QList<BusColumn>& columns);
    uint Rows(qulonglong generation, uint first, uint count, QList<QStringList>& cells);
    void StartServer();

signals:
    void LogLines(qulonglong first, const QStringList& lines);
    void TerminalsChanged(qulonglong event, const QStringList& entries, const QList<int>& sockets);
    void InstantTextChanged(qulonglong event, const QString& line1, const QString& line2,
                            const QString& timeEx);
    void ConfigReceived(int socket, const QStringList& texts);
    void RowFound(qulonglong event, qulonglong generation, int row);
    void ProductsReplaced(qulonglong event, qulonglong generation, uint rows);
    void ReloadEnded(qulonglong event, const QString& time, const QString& errorText,
                     const QString& errorReason);
    void ServerState(qulonglong event, bool running);

private:
    using Command = std::function<void(const QDBusMessage& call)>;

    // Runs `command` for the call being delivered once its caller's uid is
    // known, after the journal's line; the command sends the reply.
    void command(const char* name, Command run);
    void reply(const QDBusMessage& call, const QVariantList& arguments = {});
    void replyError(const QDBusMessage& call, const QString& name, const QString& text,
                    const QString& reason = {});
    // The same for the error being handled (its box text and reason).
    void replyCurrentError(const QDBusMessage& call, const QString& name);

    void connected(QDBusConnection connection);
    void lost();
    void callerLeft(const QString& caller);
    void detach(const QString& caller);

    bool anyAttached() const { return !attached_.isEmpty(); }
    qulonglong nextEvent() { return ++event_; }

    void flushLog();
    void logPolled();
    void sendTerminals();
    void productsChanged();
    void rowMoved(int row);
    void sendRow();
    void reloadFinished();
    void configArrived(int socket, const QStringList& texts);
    QVariantMap state() const;
    QString reloadTime() const;

private slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    ServiceConsole& service_;
    BusPresence* presence_ = nullptr;
    CallerIds* ids_ = nullptr;
    PageLimit pages_;
    QSet<QString> attached_;
    QHash<int, QSet<QString>> configAskers_;  // socket: who asked since its last reply
    std::vector<QDBusMessage> reloadCalls_;   // Reload calls waiting for the end
    // Reload calls whose reload has just ended, answered with its outcome.
    std::vector<std::pair<QDBusMessage, std::exception_ptr>> reloadsDone_;
    qulonglong event_ = 0;
    qulonglong generation_ = 0;
    std::uint64_t logSent_ = 0;  // the first log line not sent yet
    QStringList sentEntries_;
    QList<int> sentSockets_;
    bool listSent_ = false;
    // RowFound's pace.
    QTimer* rowTimer_ = nullptr;
    QTimer* logTimer_ = nullptr;  // the next LogLines is due when it fires
    QElapsedTimer logSentAt_;     // the last LogLines; invalid: none yet
    QElapsedTimer rowSent_;
    int pendingRow_ = -1;
    bool rowPending_ = false;
    bool stopped_ = false;
};

}  // namespace tivalo

#endif
