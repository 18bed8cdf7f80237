// bus_window: what an attached window asks of the service on the bus, for
// the benchmarks. Attaches to br.com.tivalo.BuscaPreco1 on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS), counts every signal it receives and, every
// --page-every ms, asks for the next --page-rows rows of the product list,
// walking through it as an operator scrolling the grid would. After
// --seconds (or at SIGTERM) it prints one JSON object: the calls, their
// round trips (p50, p99, max in ms) and the signals.
//
//   bus_window [--seconds S] [--page-every MS] [--page-rows N]
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus_types.h"

namespace {

// Drives one simulated client through blocking calls and counted signals on a single thread.
// attach() subscribes and takes the starting generation and row count, which page() then sends and
// refreshes on each timer tick, while signalled() may replace both when a reload is announced.
// Every request goes through call(), so trips_ holds one time per call of whatever kind. main()
// must attach before it starts the timer, and it prints only after the event loop has ended.
class Window : public QObject {
    Q_OBJECT
public:
    Window(QDBusConnection bus, unsigned pageRows) : bus_(std::move(bus)), pageRows_(pageRows) {}

    bool attach() {
        // Subscribing comes before the Attach call, so signals sent as soon as the service answers
        // are already matched.
        for (const char* name : {"LogLines", "TerminalsChanged", "InstantTextChanged", "RowFound",
                                 "ProductsReplaced", "ReloadEnded", "ServerState",
                                 "ConfigReceived"})
            bus_.connect(QString::fromLatin1(tivalo::kBusName), QString::fromLatin1(tivalo::kBusPath),
                         QString::fromLatin1(tivalo::kBusInterface), QString::fromLatin1(name), this,
                         SLOT(signalled(QDBusMessage)));
        const QDBusMessage reply = call(QStringLiteral("Attach"), {});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "bus_window: Attach: %s\n", qPrintable(reply.errorMessage()));
            return false;
        }
        // The map arrives still marshalled, so qdbus_cast unpacks it. A missing key gives 0, and
        // with 0 rows page() makes no calls.
        const QVariantMap state = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        generation_ = state.value(QStringLiteral("generation")).toULongLong();
        rows_ = state.value(QStringLiteral("rows")).toUInt();
        return true;
    }

    void page() {
        if (rows_ == 0) return;
        // Wraps to the top past the end: with 250 rows and pages of 100 the offsets are 0, 100,
        // 200, then 300 becomes 0.
        if (next_ >= rows_) next_ = 0;
        // The explicit casts fix the D-Bus argument types: one 64-bit and two 32-bit unsigned
        // integers.
        const QDBusMessage reply =
            call(QStringLiteral("Rows"), {QVariant::fromValue(qulonglong(generation_)),
                                          QVariant::fromValue(uint(next_)),
                                          QVariant::fromValue(uint(pageRows_))});
        if (reply.type() == QDBusMessage::ReplyMessage) {
            rows_ = reply.arguments().value(0).toUInt();
            // Only a successful page advances, so a refused one is asked for again at the same
            // offset on the next tick.
            next_ += pageRows_;
        } else if (reply.errorName() == QLatin1String(tivalo::bus_error::kReplaced)) {
            ++replaced_;
            // Fetches the current generation for the next tick's request; this extra call is timed
            // in trips_ too.
            const QDBusMessage columns = call(QStringLiteral("Columns"), {});
            generation_ = columns.arguments().value(0).toULongLong();
        } else {
            ++errors_;
        }
    }

    void print() const {
        std::vector<double> sorted = trips_;
        std::sort(sorted.begin(), sorted.end());
        // Nearest-rank pick from the sorted times: with 10 calls, 0.5 gives index 5 and 0.99 gives
        // index 9, the largest. The min keeps the index inside the vector.
        auto at = [&](double q) {
            if (sorted.empty()) return 0.0;
            return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
        };
        std::printf(
            "{\"calls\": %zu, \"p50_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f, "
            "\"errors\": %d, \"replaced\": %d, \"signals\": %d, \"log_lines\": %d, "
            "\"rows_found\": %d}\n",
            sorted.size(), at(0.5), at(0.99), sorted.empty() ? 0.0 : sorted.back(), errors_,
            replaced_, signals_, logLines_, rowsFound_);
        std::fflush(stdout);
    }

public slots:
    void signalled(const QDBusMessage& message) {
        ++signals_;
        // One LogLines signal carries a batch, so the lines in its list are added rather than 1.
        if (message.member() == QLatin1String("LogLines"))
            logLines_ += static_cast<int>(message.arguments().value(1).toStringList().size());
        if (message.member() == QLatin1String("RowFound")) ++rowsFound_;
        if (message.member() == QLatin1String("ProductsReplaced")) {
            // next_ stays as it is; page() wraps it if the new list is shorter.
            generation_ = message.arguments().value(1).toULongLong();
            rows_ = message.arguments().value(2).toUInt();
        }
    }

private:
    QDBusMessage call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(tivalo::kBusName), QString::fromLatin1(tivalo::kBusPath),
            QString::fromLatin1(tivalo::kBusInterface), method);
        message.setArguments(arguments);
        const auto start = std::chrono::steady_clock::now();
        // Blocks without running the event loop, so signals that arrive meanwhile reach
        // signalled() only after page() has returned. The wait ends after 5000 ms with an error
        // reply, whose time is recorded as well.
        QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
        trips_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        return reply;
    }

    QDBusConnection bus_;
    unsigned pageRows_;
    quint64 generation_ = 0;
    unsigned rows_ = 0;
    unsigned next_ = 0;
    std::vector<double> trips_;
    int errors_ = 0;
    int replaced_ = 0;
    int signals_ = 0;
    int logLines_ = 0;
    int rowsFound_ = 0;
};

int stopPipe[2] = {-1, -1};
// A signal handler may use only async-signal-safe functions such as write(), so it just wakes the
// event loop through the pipe.
void onStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int seconds = 60, pageEvery = 50;
    unsigned pageRows = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--page-every")) pageEvery = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--page-rows")) pageRows = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bus_window [--seconds S] [--page-every MS] [--page-rows N]\n");
            return 2;
        }
    }
    tivalo::registerBusTypes();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "bus_window: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Window window(bus, pageRows);
    if (!window.attach()) return 1;

    // The pipe must exist before the handlers are installed, since onStop writes to it.
    if (::pipe(stopPipe) != 0) return 1;
    ::signal(SIGTERM, onStop);
    ::signal(SIGINT, onStop);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    // Quitting through the event loop lets a stop signal still reach print(); during a blocking
    // call it waits for that call to return.
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QTimer pager;
    // With 0 or less no paging happens: Attach is the only call and the run just counts signals.
    if (pageEvery > 0) {
        QObject::connect(&pager, &QTimer::timeout, &window, &Window::page);
        pager.start(pageEvery);
    }
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    window.print();
    return 0;
}

#include "bus_window.moc"
