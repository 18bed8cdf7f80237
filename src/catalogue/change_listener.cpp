#include "catalogue/change_listener.h"

#include <libpq-fe.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "common/qt/log_output.h"

namespace tivalo {

namespace {

// The statement is made of the constant channel name alone.
const char* const kListenStatement = "LISTEN tivalo_catalogue";
static_assert(std::char_traits<char>::length(kChangeChannel) + 7 ==
              std::char_traits<char>::length("LISTEN tivalo_catalogue"));

const char* const kListenerName = "buscapreco-changes";

// As the reloads' connection: a host that does not answer within this is
// given up.
constexpr int kConnectTimeoutMs = 15000;

QString messageOf(const PGconn* conn) {
    QString text = QString::fromUtf8(conn ? PQerrorMessage(conn) : "").trimmed();
    return text.isEmpty() ? QStringLiteral("connection failed") : text;
}

}  // namespace

ChangeListener::ChangeListener(ConnectParams params, QObject* parent)
    : QObject(parent), params_(std::move(params)) {
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &ChangeListener::connectNow);
    connectTimeout_ = new QTimer(this);
    connectTimeout_->setSingleShot(true);
    connectTimeout_->setInterval(kConnectTimeoutMs);
    connect(connectTimeout_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("timeout expired connecting to %1").arg(timedHost_)); });
    connectNow();
}

ChangeListener::~ChangeListener() { closeConnection(); }

int ChangeListener::backendPid() const {
    return state_ == State::kListening && conn_ ? PQbackendPID(conn_) : 0;
}

void ChangeListener::connectNow() {
    closeConnection();
    {
        // A standby refuses LISTEN: only a server that takes writes fires
        // the triggers. A name of its own tells this session from the
        // reloads' in pg_stat_activity.
        const ConnectKeywords keywords(
            params_, {{"target_session_attrs", "primary"}, {"application_name", kListenerName}});
        conn_ = PQconnectStartParams(keywords.keys(), keywords.values(), keywords.expandDbname());
    }
    if (!conn_) {
        fail(QStringLiteral("Out of memory"));
        return;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        fail(messageOf(conn_));
        return;
    }
    // What the server says outside a statement (its reason for ending the
    // session) is kept for the log line instead of going to standard error.
    PQsetNoticeProcessor(
        conn_,
        [](void* self, const char* message) {
            static_cast<ChangeListener*>(self)->serverMessage_ =
                QString::fromUtf8(message).trimmed();
        },
        this);
    serverMessage_.clear();
    state_ = State::kConnecting;
    timedHost_.clear();
    // PQconnectStartParams counts as a poll that asked to write.
    watch(true);
}

void ChangeListener::pollConnection() {
    switch (PQconnectPoll(conn_)) {
        case PGRES_POLLING_READING:
            watch(false);
            return;
        case PGRES_POLLING_WRITING:
            watch(true);
            return;
        case PGRES_POLLING_FAILED:
            fail(messageOf(conn_));
            return;
        case PGRES_POLLING_OK:
        default:
            break;
    }
    connectTimeout_->stop();
    if (PQsetnonblocking(conn_, 1) != 0 || !PQsendQuery(conn_, kListenStatement)) {
        fail(messageOf(conn_));
        return;
    }
    state_ = State::kAskingToListen;
    // A short statement on a fresh connection: flushed at once, or the rest
    // goes as the socket takes it.
    watch(PQflush(conn_) == 1);
}

void ChangeListener::readInput() {
    if (!PQconsumeInput(conn_)) {
        fail(serverMessage_.isEmpty() ? messageOf(conn_) : serverMessage_);
        return;
    }
    if (PQflush(conn_) == -1) {
        fail(messageOf(conn_));
        return;
    }
    while (!PQisBusy(conn_)) {
        PGresult* result = PQgetResult(conn_);
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result);
        QString why;
        if (status == PGRES_FATAL_ERROR) {
            why = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        }
        PQclear(result);
        if (!why.isEmpty()) {
            fail(why);
            return;
        }
        if (state_ == State::kAskingToListen && status == PGRES_COMMAND_OK) {
            state_ = State::kListening;
            nextRetry_ = kFirstRetry;
            if (reportedDown_ || !everListened_) {
                writeLogLine(LogPriority::kNotice,
                             QStringLiteral("catalogue changes: listening on %1; a change "
                                            "reloads the products within seconds")
                                 .arg(QString::fromUtf8(PQhost(conn_))));
            }
            reportedDown_ = false;
            everListened_ = true;
            emit listeningChanged(true);
        }
    }
    bool notified = false;
    while (PGnotify* notice = PQnotifies(conn_)) {
        notified = notified || qstrcmp(notice->relname, kChangeChannel) == 0;
        PQfreemem(notice);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        fail(serverMessage_.isEmpty() ? messageOf(conn_) : serverMessage_);
        return;
    }
    watch(PQflush(conn_) == 1);
    if (notified) emit changed();
}

void ChangeListener::fail(const QString& why) {
    const bool wasListening = state_ == State::kListening;
    closeConnection();
    state_ = State::kWaiting;
    if (!reportedDown_) {
        writeLogLine(LogPriority::kWarning,
                     QStringLiteral("catalogue changes: not listening (%1); the products are "
                                    "reloaded every minute alone until it listens again")
                         .arg(singleLine(why)));
        reportedDown_ = true;
    }
    retry_->start(static_cast<int>(nextRetry_.count()));
    nextRetry_ = std::min(nextRetry_ * 2, kLastRetry);
    if (wasListening) emit listeningChanged(false);
}

// Watches the connection's socket for what libpq waits for. libpq may
// change the socket while connecting (the next address or host), so the
// notifiers follow it; one that is no longer wanted is disabled at once and
// deleted once its signal has returned.
void ChangeListener::watch(bool forWriting) {
    const int socket = PQsocket(conn_);
    if (socket < 0) {
        fail(messageOf(conn_));
        return;
    }
    if (state_ == State::kConnecting) {
        const QString host = QString::fromUtf8(PQhost(conn_) ? PQhost(conn_) : "");
        if (!connectTimeout_->isActive() || host != timedHost_) {
            timedHost_ = host;
            connectTimeout_->start();
        }
    }
    if (socket != socket_) {
        dropNotifiers();
        socket_ = socket;
    }
    auto ready = [this] {
        if (state_ == State::kConnecting)
            pollConnection();
        else if (conn_)
            readInput();
    };
    // While connecting only the direction libpq asks for is watched; once
    // connected the socket is always watched for reading (notices, the
    // server's end), and for writing while output is pending.
    const bool wantRead = state_ != State::kConnecting || !forWriting;
    const bool wantWrite = forWriting;
    if (wantRead && !readable_) {
        readable_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(readable_, &QSocketNotifier::activated, this, ready);
    }
    if (!wantRead && readable_) {
        readable_->setEnabled(false);
        readable_->deleteLater();
        readable_ = nullptr;
    }
    if (wantWrite && !writable_) {
        writable_ = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(writable_, &QSocketNotifier::activated, this, ready);
    }
    if (!wantWrite && writable_) {
        writable_->setEnabled(false);
        writable_->deleteLater();
        writable_ = nullptr;
    }
}

void ChangeListener::dropNotifiers() {
    for (QSocketNotifier** notifier : {&readable_, &writable_}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    socket_ = -1;
}

void ChangeListener::closeConnection() {
    dropNotifiers();
    connectTimeout_->stop();
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

}  // namespace tivalo
