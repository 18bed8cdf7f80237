/*
 * Offers the service console to windows on the bus: their calls come in as methods, changes go out
 * as signals. The calls that act go through command(), which puts off the reply, learns the
 * caller's uid, logs the call and then runs it; LogSince, Columns and Rows answer directly. Attach
 * adds a window to attached_ and gives it the state the later signals build on; with no window
 * attached the broadcasts are skipped. generation_ ties row numbers and pages to one product list.
 * When the connection is lost, lost() forgets every window and waiting call.
 */
#include "bus/console_bus.h"

#include <QDBusError>
#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "bus/bus_presence.h"
#include "catalogue/product_cells.h"
#include "catalogue/product_list.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"
#include "console/service_console.h"
#include "console_bus_adaptor.h"
#include "engine/server_start.h"

namespace tivalo {
namespace {

// The answer of a call that comes while the service stops. The window
// shows its own text for the error's name, in its operator's language.
const QString kStoppingText = QStringLiteral("The service is stopping.");

const QString kDBusService = QStringLiteral("org.freedesktop.DBus");
const QString kChooseTerminal = QStringLiteral("Escolha o Terminal.");

unsigned columnKind(FieldType type) {
    switch (type) {
        case FieldType::kInteger:
            return BusColumn::kInteger;
        case FieldType::kFloat:
            return BusColumn::kFloat;
        case FieldType::kBoolean:
            return BusColumn::kBoolean;
        case FieldType::kText:
            break;
    }
    return BusColumn::kText;
}

QList<int> socketList(const std::vector<std::int32_t>& sockets) {
    return QList<int>(sockets.begin(), sockets.end());
}

}  // namespace

ConsoleBus::ConsoleBus(ServiceConsole& service, QObject* parent)
    : QObject(parent), service_(service) {
    // Before the adaptor and the export, which need QtDBus to know these types.
    registerBusTypes();
    new ConsoleBusAdaptor(this);
    ids_ = new CallerIds(this);
    presence_ = new BusPresence([this](QDBusConnection c) { connected(std::move(c)); },
                                [this] { lost(); }, this);
    rowTimer_ = new QTimer(this);
    rowTimer_->setSingleShot(true);
    connect(rowTimer_, &QTimer::timeout, this, &ConsoleBus::sendRow);

    logTimer_ = new QTimer(this);
    logTimer_->setSingleShot(true);
    logTimer_->setTimerType(Qt::PreciseTimer);
    connect(logTimer_, &QTimer::timeout, this, &ConsoleBus::flushLog);
    connect(&service_, &ServiceConsole::polled, this, &ConsoleBus::logPolled);
    connect(&service_, &ServiceConsole::terminalsRefreshed, this, &ConsoleBus::sendTerminals);
    connect(&service_, &ServiceConsole::reloadFinished, this, &ConsoleBus::reloadFinished);
    connect(&service_, &ServiceConsole::configArrived, this, &ConsoleBus::configArrived);
    connect(&service_, &ServiceConsole::serverRunning, this, [this] {
        if (anyAttached()) emit ServerState(nextEvent(), true);
    });
    connect(&service_, &ServiceConsole::startedServing, this,
            [this] { presence_->start(QString::fromLatin1(kBusName)); });
    // From here command() refuses calls, even while the connection is still up.
    connect(&service_, &ServiceConsole::stopped, this, [this] { stopped_ = true; });

    const ProductList& products = service_.core().dataModule().QProduto();
    // Whichever of the three it is, pages already fetched are out of date, so each starts a new
    // generation.
    connect(&products, &ProductList::rowsReplaced, this, &ConsoleBus::productsChanged);
    connect(&products, &ProductList::rowsChanged, this, &ConsoleBus::productsChanged);
    connect(&products, &ProductList::fieldsChanged, this, &ConsoleBus::productsChanged);
    // The row of each scan that found its product, even one the list was on
    // already (the first row, a product scanned twice): the windows' grids
    // have selections of their own.
    connect(&products, &ProductList::rowFound, this, &ConsoleBus::rowMoved);

    // The service may be serving already, with startedServing gone by. If the signal comes later
    // all the same, BusPresence::start() ignores it, having a name.
    if (service_.serving()) presence_->start(QString::fromLatin1(kBusName));
}

ConsoleBus::~ConsoleBus() { service_.setShowsTerminalList(false); }

void ConsoleBus::stop(std::chrono::milliseconds within) {
    // First, because presence_->stop() handles events while it waits, and a call arriving then
    // must get the stopping answer.
    stopped_ = true;
    presence_->stop(within);
}

// --- the connection ----------------------------------------------------

void ConsoleBus::connected(QDBusConnection connection) {
    // Runs before the name is asked for, so a window that finds the name finds the object too.
    connection.registerObject(QString::fromLatin1(kBusPath), this,
                              QDBusConnection::ExportAdaptors);
    // Windows that leave the bus without Detach (closed, killed).
    connection.connect(kDBusService, QStringLiteral("/org/freedesktop/DBus"), kDBusService,
                       QStringLiteral("NameOwnerChanged"), this,
                       SLOT(nameOwnerChanged(QString, QString, QString)));
}

// Every window went with the connection; what waited for an answer gets none.
void ConsoleBus::lost() {
    attached_.clear();
    configAskers_.clear();
    // These calls belonged to the closed connection, and a reply on the next one would not reach
    // them. A reload under way still ends, but has none of them to answer.
    reloadCalls_.clear();
    reloadsDone_.clear();
    ids_->clear();
    pages_.clear();
    listSent_ = false;
    rowTimer_->stop();
    rowPending_ = false;
    service_.setShowsTerminalList(false);
}

void ConsoleBus::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
    // An empty new owner means the name left the bus. Names beginning with ':' are the
    // connections' own; a well-known name let go says nothing about whether its connection is
    // still there.
    if (newOwner.isEmpty() && name.startsWith(u':')) callerLeft(name);
}

void ConsoleBus::callerLeft(const QString& caller) {
    detach(caller);
    // A caller may wait on several sockets; a socket left without askers is erased, and erase()
    // gives the next position.
    for (auto it = configAskers_.begin(); it != configAskers_.end();) {
        it->remove(caller);
        it = it->isEmpty() ? configAskers_.erase(it) : std::next(it);
    }
    ids_->forget(caller);
    pages_.forget(caller);
}

void ConsoleBus::detach(const QString& caller) {
    attached_.remove(caller);
    if (anyAttached()) return;
    // With the last window gone the service need not make the list; Attach turns it on again.
    service_.setShowsTerminalList(false);
    listSent_ = false;
}

// --- replies -----------------------------------------------------------

void ConsoleBus::command(const char* name, Command run) {
    // Kept as a copy, since message() is valid only while QtDBus delivers the call and run may
    // come later.
    const QDBusMessage call = message();
    if (stopped_ || !presence_->connection()) {
        sendErrorReply(QString::fromLatin1(bus_error::kNotServing),
                       kStoppingText);
        return;
    }
    // QtDBus now sends nothing when the method returns, so the return values and out parameters of
    // these methods go nowhere; each command has to answer its call itself, through reply() or
    // replyError().
    setDelayedReply(true);
    const QString caller = call.service();
    // Runs at once for a known caller, else after the bus has answered; if the caller leaves or
    // the bus goes away first, run is never called.
    ids_->withUid(*presence_->connection(), caller,
                  [this, name, call, caller, run = std::move(run)](qint64 uid) {
                      writeLogLine(LogPriority::kNotice,
                                   QStringLiteral("bus: %1 from %2, uid %3")
                                       .arg(QLatin1String(name), caller,
                                            uid < 0 ? QStringLiteral("unknown")
                                                    : QString::number(uid)));
                      if (stopped_) {
                          replyError(call, QString::fromLatin1(bus_error::kNotServing),
                                     kStoppingText);
                          return;
                      }
                      run(call);
                  });
}

void ConsoleBus::reply(const QDBusMessage& call, const QVariantList& arguments) {
    // The connection may have gone between the call and its answer; there is then nobody to tell.
    if (!presence_->connection()) return;
    presence_->connection()->send(call.createReply(arguments));
}

void ConsoleBus::replyError(const QDBusMessage& call, const QString& name, const QString& text,
                            const QString& reason) {
    if (!presence_->connection()) return;
    QDBusMessage error = call.createErrorReply(name, text);
    // The reason travels as a second argument after the text, and only when there is one, so a
    // reader must allow for its absence.
    if (!reason.isEmpty()) error << reason;
    presence_->connection()->send(error);
}

void ConsoleBus::replyCurrentError(const QDBusMessage& call, const QString& name) {
    // Called from catch blocks, where the exception is still the current one.
    replyError(call, name, errorBoxText(currentErrorMessage()),
               currentErrorReason());
}

// --- joining -----------------------------------------------------------

QVariantMap ConsoleBus::Attach() {
    command("Attach", [this](const QDBusMessage& call) {
        // The windows attached already get what is pending first, so that
        // the state given here is where every window stands.
        service_.setShowsTerminalList(true);
        if (anyAttached()) {
            flushLog();
            sendTerminals();
        }
        if (!anyAttached()) {
            // The first window starts from here: older log lines are not sent as signals, and the
            // list is read straight from the service for later refreshes to be compared with.
            logSent_ = service_.log().next();
            sentEntries_ = service_.core().service().listEntries();
            sentSockets_ = socketList(service_.core().service().listedSockets());
            listSent_ = true;
        }
        attached_.insert(call.service());
        reply(call, {QVariant(state())});
    });
    return {};
}

QVariantMap ConsoleBus::state() const {
    const ProductList& products = service_.core().dataModule().QProduto();
    const LogRing::Lines log = service_.log().last(kAttachLogLines);
    QVariantMap state;
    // The list as last sent, not read anew, so that the next TerminalsChanged follows on from it.
    state.insert(QStringLiteral("terminals"), sentEntries_);
    state.insert(QStringLiteral("sockets"), QVariant::fromValue(sentSockets_));
    state.insert(QStringLiteral("instantLine1"), service_.line1);
    state.insert(QStringLiteral("instantLine2"), service_.line2);
    state.insert(QStringLiteral("instantTimeEx"), service_.timeEx);
    state.insert(QStringLiteral("rows"), static_cast<uint>(products.rowCount()));
    state.insert(QStringLiteral("generation"), generation_);
    state.insert(QStringLiteral("lastReload"), reloadTime());
    state.insert(QStringLiteral("lastReloadError"), service_.lastReloadBoxText());
    const QDateTime loadedAt = service_.core().dataModule().productsLoadedAt();
    state.insert(QStringLiteral("loadedAt"),
                 loadedAt.isValid() ? loadedAt.toString(Qt::ISODate) : QString());
    state.insert(QStringLiteral("serverRunning"), service_.core().serverRunning());
    state.insert(QStringLiteral("event"), event_);
    state.insert(QStringLiteral("logNext"), static_cast<qulonglong>(service_.log().next()));
    state.insert(QStringLiteral("log"), log.lines);
    return state;
}

QString ConsoleBus::reloadTime() const {
    return service_.lastReload().isValid() ? service_.lastReload().toString(Qt::ISODate)
                                           : QString();
}

void ConsoleBus::Detach() {
    command("Detach", [this](const QDBusMessage& call) {
        detach(call.service());
        reply(call);
    });
}

// --- the log -----------------------------------------------------------

qulonglong ConsoleBus::LogSince(qulonglong from, QStringList& lines) {
    const LogRing::Lines found = service_.log().since(from);
    lines = found.lines;
    return found.first;
}

// After each poll: the lines it added go out now, or with the next signal
// once kLogInterval has passed since the last.
void ConsoleBus::logPolled() {
    if (logTimer_->isActive() || service_.log().next() == logSent_) return;
    const qint64 interval = kLogInterval.count();
    // Before the first signal the interval counts as over. With an interval of 100 ms and a signal
    // sent 30 ms ago, the timer runs for 70 ms.
    const qint64 since = logSentAt_.isValid() ? logSentAt_.elapsed() : interval;
    if (since >= interval) {
        flushLog();
    } else {
        logTimer_->start(static_cast<int>(interval - since));
    }
}

// Every line not sent yet, in one signal, now.
void ConsoleBus::flushLog() {
    // Attach may come here ahead of the timer, which would then have nothing left to send.
    logTimer_->stop();
    const std::uint64_t next = service_.log().next();
    if (next == logSent_) return;
    if (anyAttached()) {
        const LogRing::Lines lines = service_.log().since(logSent_);
        if (!lines.lines.isEmpty()) {
            emit LogLines(lines.first, lines.lines);
            // Only a signal really sent starts the interval; after a quiet spell the next line
            // goes at once.
            logSentAt_.start();
        }
    }
    // Moved on without a window too, so that lines of that time are not sent later as new.
    logSent_ = next;
}

// --- the terminals -----------------------------------------------------

// The list of a refresh, when it differs from the last one sent.
void ConsoleBus::sendTerminals() {
    if (!anyAttached()) return;
    // Made by the refresh, since a window shows them.
    const QStringList entries = service_.terminalEntries();
    const QList<int> sockets = socketList(service_.core().service().listedSockets());
    if (listSent_ && entries == sentEntries_ && sockets == sentSockets_) return;
    sentEntries_ = entries;
    sentSockets_ = sockets;
    listSent_ = true;
    emit TerminalsChanged(nextEvent(), entries, sockets);
}

void ConsoleBus::SendInstantText(const QString& line1, const QString& line2,
                                 const QString& timeEx) {
    command("SendInstantText", [this, line1, line2, timeEx](const QDBusMessage& call) {
        // Copied before the change: it is put back if the send throws, and tells afterwards
        // whether the text is new.
        const QString before[] = {service_.line1, service_.line2, service_.timeEx};
        service_.line1 = line1;
        service_.line2 = line2;
        service_.timeEx = timeEx;
        try {
            service_.core().service().BtnMsgSendClick();
        } catch (...) {
            // Nothing was sent: the text stays the one before.
            service_.line1 = before[0];
            service_.line2 = before[1];
            service_.timeEx = before[2];
            replyCurrentError(call, QDBusError::errorString(QDBusError::Failed));
            return;
        }
        // The same text has been sent to the terminals again, but there is nothing to announce or
        // save.
        if (line1 == before[0] && line2 == before[1] && timeEx == before[2]) {
            reply(call);
            return;
        }
        // Announced before the save: the text has gone out, so the windows show it even when
        // writing the settings fails and the caller gets an error.
        if (anyAttached()) emit InstantTextChanged(nextEvent(), line1, line2, timeEx);
        try {
            service_.core().dataModule().GravaConfiguracao(service_);
        } catch (...) {
            replyCurrentError(call, QDBusError::errorString(QDBusError::Failed));
            return;
        }
        reply(call);
    });
}

void ConsoleBus::RequestConfig(int socket) {
    command("RequestConfig", [this, socket](const QDBusMessage& call) {
        if (!service_.core().service().listsTerminal(socket)) {
            replyError(call, QString::fromLatin1(bus_error::kNoTerminal), kChooseTerminal);
            return;
        }
        try {
            service_.core().service().requestConfig(socket);
        } catch (...) {
            replyCurrentError(call, QDBusError::errorString(QDBusError::Failed));
            return;
        }
        // Only after the request went through, so a failed one leaves no asker behind. Asking
        // twice before the terminal replies still gives one ConfigReceived.
        configAskers_[socket].insert(call.service());
        reply(call);
    });
}

void ConsoleBus::WriteConfig(int socket, const QStringList& texts) {
    command("WriteConfig", [this, socket, texts](const QDBusMessage& call) {
        // Checked exactly, because std::copy() below does not look at the size of boxes.
        if (texts.size() != kConfigBoxCount) {
            replyError(call, QDBusError::errorString(QDBusError::InvalidArgs),
                       QStringLiteral("%1 texts given, %2 expected")
                           .arg(texts.size())
                           .arg(kConfigBoxCount));
            return;
        }
        if (!service_.core().service().listsTerminal(socket)) {
            replyError(call, QString::fromLatin1(bus_error::kNoTerminal), kChooseTerminal);
            return;
        }
        ConfigTexts boxes;
        std::copy(texts.begin(), texts.end(), boxes.begin());
        try {
            service_.core().service().writeConfig(socket, boxes);
        } catch (...) {
            replyCurrentError(call, QDBusError::errorString(QDBusError::Failed));
            return;
        }
        reply(call);
    });
}

// To the callers that asked for this terminal since its last reply, and
// to them alone.
void ConsoleBus::configArrived(int socket, const QStringList& texts) {
    // Taken out, so a request is answered once and a later configuration goes to nobody who did
    // not ask again.
    const QSet<QString> askers = configAskers_.take(socket);
    if (!presence_->connection()) return;
    for (const QString& asker : askers) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            asker, QString::fromLatin1(kBusPath), QString::fromLatin1(kBusInterface),
            QStringLiteral("ConfigReceived"));
        signal << socket << texts;
        presence_->connection()->send(signal);
    }
}

// --- reloads -----------------------------------------------------------

QString ConsoleBus::Reload(uint& rows) {
    rows = 0;
    command("Reload", [this](const QDBusMessage& call) {
        if (service_.core().stopped()) {
            replyError(call, QString::fromLatin1(bus_error::kNotServing),
                       kStoppingText);
            return;
        }
        reloadCalls_.push_back(call);
        // A call that comes during a reload waits in the same list and gets the same outcome. With
        // three calls waiting, one reload runs and three replies follow.
        if (reloadCalls_.size() > 1) return;  // joins the one running
        service_.core().reload([this](std::exception_ptr error) {
            // Answered once the service has taken the outcome
            // (reloadFinished, right after).
            for (QDBusMessage& waiting : reloadCalls_) reloadsDone_.emplace_back(waiting, error);
            // Emptied here, so a call arriving after this starts a reload of its own.
            reloadCalls_.clear();
        });
    });
    return {};
}

// The broadcast goes before the answers: a window that asked for the reload
// hears its end while it still waits, and shows the outcome from its answer
// alone (one box, not two).
void ConsoleBus::reloadFinished() {
    const QString time = reloadTime();
    const uint rows =
        static_cast<uint>(service_.core().dataModule().QProduto().rowCount());
    if (anyAttached())
        emit ReloadEnded(nextEvent(), time, service_.lastReloadBoxText(),
                         service_.lastReloadReason());
    // The list is emptied before the first reply goes out. A reload that no window asked for finds
    // it empty and only broadcasts.
    for (const auto& [call, error] : std::exchange(reloadsDone_, {})) {
        if (error) {
            replyError(call, QString::fromLatin1(bus_error::kReloadFailed),
                       service_.lastReloadBoxText(), service_.lastReloadReason());
        } else {
            reply(call, {time, rows});
        }
    }
}

// --- the product list --------------------------------------------------

void ConsoleBus::productsChanged() {
    // Counted without windows as well: Rows compares it with the generation a caller read earlier.
    ++generation_;
    if (anyAttached())
        emit ProductsReplaced(
            nextEvent(), generation_,
            static_cast<uint>(service_.core().dataModule().QProduto().rowCount()));
}

qulonglong ConsoleBus::Columns(QList<BusColumn>& columns) {
    const ProductList& products = service_.core().dataModule().QProduto();
    columns.clear();
    // The same fields in the same order as the cells of Rows, to be matched by position. The
    // generation returned is the one to pass to Rows.
    for (const int field : shownFields(products)) {
        const ProductFieldEntry& entry = *products.fields()[field].entry;
        columns.append(BusColumn{QString::fromLatin1(entry.name), QString::fromUtf8(entry.title),
                                 entry.displayWidth, columnKind(entry.type)});
    }
    return generation_;
}

uint ConsoleBus::Rows(qulonglong generation, uint first, uint count, QList<QStringList>& cells) {
    cells.clear();
    // Refused before pages_ is asked, so an oversized request costs nothing of the caller's
    // allowance; a stale generation is found only after that.
    if (count > kMaxPageRows) {
        sendErrorReply(QString::fromLatin1(bus_error::kBusy),
                       QStringLiteral("At most %1 rows at once.").arg(kMaxPageRows));
        return 0;
    }
    if (!pages_.take(message().service(), PageLimit::Clock::now())) {
        sendErrorReply(QString::fromLatin1(bus_error::kBusy),
                       QStringLiteral("Too many page requests; try again in a second."));
        return 0;
    }
    // Pages of two different lists must not end up in one grid, so the caller has to start over
    // with the new generation.
    if (generation != generation_) {
        sendErrorReply(QString::fromLatin1(bus_error::kReplaced),
                       QStringLiteral("The product list was replaced."));
        return 0;
    }
    const ProductList& products = service_.core().dataModule().QProduto();
    const std::shared_ptr<const ProductRows> rows = products.rows();
    if (!rows) return 0;
    const std::vector<int> fields = shownFields(products);
    const uint size = static_cast<uint>(rows->size());
    // With 2500 rows, first 2000 and count 1000 give min(1000, 500), so end is 2500; first 3000
    // gives no rows. Subtracting from size keeps first + count from overflowing uint.
    const uint end = first >= size ? first : first + std::min(count, size - first);
    cells.reserve(static_cast<qsizetype>(end > first ? end - first : 0));
    for (uint row = first; row < end; ++row) {
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(fields.size()));
        for (const int field : fields)
            texts << productCellText(*rows, static_cast<int>(row), field,
                                     products.fields()[field].entry->type, u'.');
        cells.append(texts);
    }
    // The size of the whole list, not of this page, so a caller past the end still learns it.
    return size;
}

// The last row of each kRowFoundInterval wins; the first of a quiet spell
// goes at once.
void ConsoleBus::rowMoved(int row) {
    // Rows 5, 8 and 9 within one interval after a quiet spell: 5 goes at once, 8 is overwritten,
    // and 9 goes when the timer fires.
    pendingRow_ = row;
    rowPending_ = true;
    if (rowTimer_->isActive()) return;
    const qint64 since = rowSent_.isValid() ? rowSent_.elapsed() : kRowFoundInterval.count();
    if (since >= kRowFoundInterval.count()) {
        sendRow();
    } else {
        rowTimer_->start(static_cast<int>(kRowFoundInterval.count() - since));
    }
}

void ConsoleBus::sendRow() {
    if (!rowPending_) return;
    rowPending_ = false;
    // Without a window the row is dropped and rowSent_ stays as it was, so the interval counts
    // from the last row really sent.
    if (!anyAttached()) return;
    rowSent_.start();
    emit RowFound(nextEvent(), generation_, pendingRow_);
}

// --- the terminal server -----------------------------------------------

void ConsoleBus::StartServer() {
    command("StartServer", [this](const QDBusMessage& call) {
        if (service_.core().serverRunning()) {
            reply(call);
            return;
        }
        // The windows learn of the start from the service's serverRunning signal; this reply tells
        // only the caller.
        const ServerStart start = service_.core().startServer();
        if (start.started) {
            reply(call);
        } else {
            replyError(call, QString::fromLatin1(bus_error::kServerStart), kServerStartFailed,
                       start.reason);
        }
    });
}

}  // namespace tivalo
