// The database's change notices: a libpq connection of its own that listens
// on the channel the catalogue's triggers notify (db/change-notices.sql).
#ifndef TIVALO_CATALOGUE_CHANGE_LISTENER_H
#define TIVALO_CATALOGUE_CHANGE_LISTENER_H

#include <QObject>
#include <QString>
#include <chrono>

#include "catalogue/pg_connection.h"

class QSocketNotifier;
class QTimer;

namespace tivalo {

// The channel the triggers notify. A constant: never made from settings or
// other outside text, since it goes into the LISTEN statement.
inline constexpr const char* kChangeChannel = "tivalo_catalogue";

// Listens for change notices on the GUI thread's event loop, never holding
// it: the connection is made with PQconnectStartParams and PQconnectPoll,
// and its socket is watched by socket notifiers, so connecting, LISTEN and
// the notices all come as the socket is ready. Its session's
// application_name is "buscapreco-changes".
//
// The connection is made with the reloads' settings (the same host list, so
// the first host that answers) and only to a server that takes writes
// (target_session_attrs=primary): a standby refuses LISTEN and never fires
// the triggers, so its notices would never come. libpq's connect timeout
// does not apply to a connection made step by step: an attempt that waits
// 15 s on one host (the reloads' timeout) is given up and made again later.
//
// A connection that cannot be made, or that is lost (the server stopped or
// ended the session), is tried again after 1 s, then after twice as long each
// time up to 30 s, and again from 1 s once it listens. The first failure
// after listening (or at start) writes one warning to the program's log,
// saying that the one-minute reload alone keeps the list; listening again
// writes one notice. Without the triggers in the database it listens and no
// notice ever comes.
//
// GUI thread only; needs a QCoreApplication.
class ChangeListener : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kFirstRetry{1000};
    static constexpr Duration kLastRetry{30000};

    // Starts connecting at once.
    explicit ChangeListener(ConnectParams params, QObject* parent = nullptr);
    ~ChangeListener() override;
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    // True while LISTEN holds on a live connection.
    bool listening() const { return state_ == State::kListening; }
    // The backend process of the listening connection; 0 when none.
    int backendPid() const;

signals:
    // One or more notices came on the channel since the last signal.
    void changed();
    // LISTEN took effect (at first, and after each reconnection).
    void listeningChanged(bool listening);

private:
    enum class State { kWaiting, kConnecting, kAskingToListen, kListening };

    void connectNow();
    void pollConnection();
    void readInput();
    void fail(const QString& why);
    void watch(bool forWriting);
    void dropNotifiers();
    void closeConnection();

    ConnectParams params_;
    State state_ = State::kWaiting;
    pg_conn* conn_ = nullptr;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    int socket_ = -1;
    QTimer* retry_ = nullptr;
    QTimer* connectTimeout_ = nullptr;
    QString timedHost_;
    QString serverMessage_;  // the last the server sent outside a statement  // the host
                             // connectTimeout_ runs for
    Duration nextRetry_ = kFirstRetry;
    bool reportedDown_ = false;
    bool everListened_ = false;
};

}  // namespace tivalo

#endif
