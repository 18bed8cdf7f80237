// termsim: a terminal simulator and load generator for the terminal server.
// Exit status: 0 done, 1 the server refused, closed or did not answer in
// time, 2 a bad command line.
#include <sys/resource.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "common/qt/integer_text.h"
#include "common/qt/terminal_text.h"
#include "load.h"
#include "terminal_client.h"
#include "termlink/server_limits.h"
#include "termlink/settings.h"

namespace {

using tivalo::termsim::Millis;
using tivalo::termsim::TerminalClient;
namespace wire = tivalo::termlink::wire;
using SteadyClock = std::chrono::steady_clock;

// The options' help; each {NAME} stands for a figure of the library or of
// the load generator (optionsText()).
constexpr char kOptionsHelp[] = R"(
Options:
  --host HOST       server address (default 127.0.0.1)
  --port PORT       server port (default {PORT})
  --timeout S       scan: seconds to wait for each reply (default 5)
  --seconds S       listen: stop after S seconds (default: run until the
                    server closes); load: seconds of scanning (default 10)
  --terminals N     load: number of terminals (default 1)
  --rate R          load: scans a second per terminal (default 1; 0 connects
                    idle terminals); the server closes a terminal that sends
                    more than {FRAME_RATE} frames a second
  --burst N         load: once every terminal is connected, N scans spread
                    evenly over the terminals go out at once, as fast as the
                    server's flood limit allows (each terminal keeps to {BUDGET}
                    frames at once, then {BUDGET_RATE} a second, its other frames
                    included), before the scanning at --rate; they count
                    with the others. Adds burst (N), burst_ms (from the
                    first burst scan until the last was written) and
                    recovered_ms: with E the moment the last burst scan was
                    written, the scans sent from E on are taken by send time
                    (one never answered is infinitely late) in windows
                    [E + k*10 ms, E + k*10 ms + 1 s), k = 0, 1, ..., each
                    starting before the scanning ends and holding at least
                    one scan; recovered_ms is k*10 for the first window
                    whose p99 is under 10 ms, -1 if none (always with
                    --rate 0). N from 0 (default: no burst) to {MAX_BURST}
  --codes FILE      load: barcodes, one a line (default: built-in codes);
                    a line CODE<TAB>LINE1<TAB>LINE2 also gives the reply
                    that code must get, and the result adds wrong: the
                    replies that differ from their scan's
  --responses       load: through the scanning, each terminal also sends
                    response codes (1 to 255 in turn) as fast as its frame
                    budget allows ({BUDGET} at first, then about {BUDGET_RATE} a second,
                    a few kept for its scans); adds responses (the number
                    sent); with --rate 0 it sends only those
  --cards R         load: through the scanning, each terminal also sends R
                    card codes a second (value 1, each code different),
                    beside its scans at --rate (0: cards only); adds cards
                    (the number sent). R from 0 (default: none) to {FRAME_RATE}; the
                    server closes a terminal that sends more than {FRAME_RATE}
                    frames a second in all
  --card-length N   load: bytes of each card code, 1 to {MAX_CARD} (default 16)
  --json            load: print one JSON object
  --stamps FILE     load: write a line for each answered scan to FILE:
                    SOCKET NUMBER SENT_NS REPLIED_NS (its terminal's socket
                    number, its place among that terminal's scans from 0,
                    when it was written and when the read of its reply
                    completed, in ns of CLOCK_MONOTONIC)
  --help            this text

Text is read and printed as UTF-8 and sent as Windows-1252.
)";

// Applies to the connect and to the handshake separately, so opening a terminal may take up to
// twice this. sendAll() also waits this long for the server to close.
constexpr auto kConnectTimeout = Millis(5000);
// listen() sends a ping once it has sent nothing for this long; a pong or a configuration reply
// restarts the count too.
constexpr auto kIdlePing = std::chrono::seconds(5);

// Returns exit status 1 so that a command can end with "return fail(...)". openTerminal() calls it
// for the message alone.
int fail(const std::string& message) {
    std::cerr << "termsim: " << message << "\n";
    return 1;
}

// The counterpart of fail() for a bad command line: status 2 and a pointer to the help.
int usageError(const std::string& message) {
    std::cerr << "termsim: " << message << "\nTry 'termsim --help'.\n";
    return 2;
}

// Length limits are checked on the result, since they count the bytes sent and not the characters
// of the QString.
std::string toTerminal(const QString& text) { return tivalo::toTerminalText(text).toStdString(); }

std::string toUtf8(const std::string& terminalText) {
    return tivalo::fromTerminalText(terminalText.data(), terminalText.size()).toStdString();
}

// A whole number written without a fraction ("200").
std::string wholeText(double value) { return std::to_string(std::llround(value)); }

// The flush lets a program that reads the output through a pipe see each line at once; listen may
// run for hours between its start and its end.
void printLine(const std::string& line) {
    std::cout << line << "\n";
    std::cout.flush();
}

// Raises the descriptor limit as far as allowed: a load of 1022 terminals
// needs more than the usual 1024.
void raiseDescriptorLimit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. A failure is
    // ignored, and the load then runs with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The server as given by --host and --port; text() is the form used in error messages.
struct Target {
    std::string host;
    std::uint16_t port = 0;

    std::string text() const { return host + ":" + std::to_string(port); }
};

// Connects and says hello; on failure prints why and returns false.
bool openTerminal(TerminalClient& client, const Target& target) {
    if (auto error = client.connect(target.host, target.port, kConnectTimeout)) {
        fail("cannot connect to " + target.text() + ": " + error.message());
        return false;
    }
    if (auto error = client.handshake(kConnectTimeout)) {
        // The stored reason is looked at before the error code: handshake() reads past a GOODBYE
        // and then fails with whatever ended the connection, usually a plain end of stream that
        // would hide the reason.
        if (client.goodbye()) {
            fail("the server at " + target.text() +
                 " refused the terminal: " + tivalo::termsim::goodbyeText(*client.goodbye()));
        } else if (error == asio::error::eof) {
            fail("the server at " + target.text() + " closed the connection");
        } else {
            fail("no answer to the handshake from " + target.text() + ": " + error.message());
        }
        return false;
    }
    return true;
}

// Words for a failed send or receive, to be passed to fail(). As in openTerminal(), a GOODBYE
// received earlier wins over the error code, because it tells why the connection ended.
std::string closedText(const TerminalClient& client, const std::error_code& error) {
    if (client.goodbye()) {
        return std::string("the server closed the connection: ") +
               tivalo::termsim::goodbyeText(*client.goodbye());
    }
    if (error == asio::error::eof) return "the server closed the connection";
    return "connection failed: " + error.message();
}

// Scans the codes strictly one after the other: the next is sent once the price for the one before
// has been printed. All codes are converted and checked before connecting, so a code that is too
// long ends with status 2 and no traffic.
int scan(const Target& target, const QStringList& codes, Millis timeout) {
    std::vector<std::string> texts;
    for (const QString& code : codes) {
        texts.push_back(toTerminal(code));
        if (texts.back().size() > wire::kMaxBarcode) {
            return usageError("barcode longer than " + std::to_string(wire::kMaxBarcode) +
                              " bytes");
        }
    }
    asio::io_context io;
    TerminalClient client(io);
    if (!openTerminal(client, target)) return 1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (auto error = client.send(wire::Barcode{texts[i]}))
            return fail(closedText(client, error));
        // Fixed once per code, outside the loop, so that pings and other messages arriving in
        // between do not extend the wait.
        const auto deadline = SteadyClock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
            std::error_code error;
            // The time left may already be negative here. With zero, receive() still hands out a
            // message that was read earlier before it reports a timeout.
            auto message = client.receive(std::max(left, Millis(0)), error);
            if (!message) {
                if (error == asio::error::timed_out) {
                    char seconds[32];
                    // %g drops needless zeros: 5000 ms is printed as 5 and 500 ms as 0.5.
                    std::snprintf(seconds, sizeof seconds, "%g", timeout.count() / 1000.0);
                    return fail("no price reply for " +
                                codes[static_cast<qsizetype>(i)].toStdString() + " within " +
                                seconds + " s");
                }
                return fail(closedText(client, error));
            }
            // Keep-alives are answered while waiting. The pong's result is not looked at, as the
            // loop goes straight back to receive(), which reports a lost connection.
            if (std::holds_alternative<wire::Ping>(*message)) {
                client.send(wire::Pong{});
            } else if (const auto* price = std::get_if<wire::Price>(&*message)) {
                // The first price after the send is taken as this code's reply; it is not compared
                // with the code. Other message types fall through and are dropped.
                printLine(toUtf8(price->line1));
                printLine(toUtf8(price->line2));
                break;
            }
        }
    }
    // The replies are already printed, so a server that is slow to close does not change the exit
    // status.
    client.finish(Millis(1000));
    return 0;
}

// The fields are in the order the help of listen gives for config-write, so the two must change
// together.
std::string configText(const wire::TerminalConfig& c) {
    return toUtf8(c.server) + "|" + toUtf8(c.client) + "|" + toUtf8(c.mask) + "|" +
           toUtf8(c.text1) + "|" + toUtf8(c.text2) + "|" + toUtf8(c.text3) + "|" + toUtf8(c.text4) +
           "|" + std::to_string(c.time);
}

// Prints messages until the time is up, which gives status 0, or until the connection ends, which
// gives status 1 even when no --seconds was asked for. The config below is the terminal's own
// state: it answers configuration requests and is replaced by a configuration write.
int listen(const Target& target, std::optional<double> seconds) {
    asio::io_context io;
    TerminalClient client(io);
    if (!openTerminal(client, target)) return 1;
    wire::TerminalConfig config;
    // A host name over the limit for a configuration text is left out rather than cut, so that the
    // reply stays within the limit.
    config.server = target.host.size() <= wire::kMaxConfigText ? target.host : "";
    std::error_code ignored;
    // The address this machine uses towards the server. If it cannot be read, the endpoint stays
    // at its default and the text is 0.0.0.0.
    const auto local = client.socket().local_endpoint(ignored);
    config.client = local.address().to_string();
    config.mask = "255.255.255.0";
    config.text1 = "TIVALO";
    config.text2 = "BUSCA PRECO";
    config.time = 5;

    // Without --seconds the end is the clock's largest value, so the tests below need no special
    // case for an endless run.
    const auto end = seconds
                         ? SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>(*seconds))
                         : SteadyClock::time_point::max();
    // The handshake has just sent a frame, so the idle time counts from here.
    auto lastSent = SteadyClock::now();
    for (;;) {
        const auto now = SteadyClock::now();
        if (now >= end) break;
        if (now - lastSent >= kIdlePing) {
            client.send(wire::Ping{});
            lastSent = now;
        }
        // Sleeps until the nearest of the end, the next ping and one second. With 0.4 s to the end
        // and 3 s to the ping, the wait is 0.4 s.
        const auto wait = std::min<SteadyClock::duration>(
            {end - now, lastSent + kIdlePing - now, std::chrono::seconds(1)});
        std::error_code error;
        // The cast cuts fractions of a millisecond, so 0.3 ms left would become 0 and the loop
        // would spin until the moment came. The extra millisecond makes it wake just after it
        // instead.
        auto message = client.receive(std::chrono::duration_cast<Millis>(wait) + Millis(1), error);
        if (!message) {
            // Running out of time is the normal way round the loop: the end and the ping are
            // checked again at the top.
            if (error == asio::error::timed_out) continue;
            return fail(closedText(client, error));
        }
        // Message types without a branch print nothing. A GOODBYE is among them: the client has
        // kept its reason, and closedText() names it when the connection ends.
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, wire::Ping>) {
                    printLine("alive");
                    client.send(wire::Pong{});
                    // The pong counts as traffic, so it puts off the next idle ping.
                    lastSent = SteadyClock::now();
                } else if constexpr (std::is_same_v<M, wire::Price>) {
                    printLine("price " + toUtf8(m.line1) + "|" + toUtf8(m.line2));
                } else if constexpr (std::is_same_v<M, wire::Display>) {
                    printLine("display " + toUtf8(m.line1) + "|" + toUtf8(m.line2) + "|" +
                              std::to_string(m.time));
                } else if constexpr (std::is_same_v<M, wire::ConfigRequest>) {
                    printLine("config-request");
                    client.send(wire::ConfigReply{config});
                    lastSent = SteadyClock::now();
                } else if constexpr (std::is_same_v<M, wire::ConfigWrite>) {
                    printLine("config-write " + configText(m.config));
                    // Later configuration requests are answered with this one. It lasts for this
                    // run and is not stored.
                    config = m.config;
                }
            },
            *message);
    }
    client.finish(Millis(1000));
    return 0;
}

// Sends the messages from one terminal and waits until the server has read
// them all.
int sendAll(const Target& target, const std::vector<wire::TerminalMessage>& messages) {
    asio::io_context io;
    TerminalClient client(io);
    if (!openTerminal(client, target)) return 1;
    for (const auto& message : messages) {
        // The first failed send ends the command; the messages after it are not sent.
        if (auto error = client.send(message)) return fail(closedText(client, error));
    }
    // finish() closes the sending side alone and reads until the server closes in turn. Closing
    // the socket outright with unread input could reset the connection and lose frames the server
    // has not read yet.
    if (!client.finish(kConnectTimeout)) return fail("the server did not close the connection");
    return 0;
}

// Gives nullopt for text that is not a 32-bit whole number; the callers add their own range checks
// and messages.
std::optional<std::int32_t> integerArgument(const QString& text) {
    return tivalo::parseIntegerText(text);
}

// A number above `low` (or equal to it when `lowAllowed`) and at most
// `high`; never NaN or infinite, so that deadlines made from it stay in range.
std::optional<double> numberArgument(const QString& text, double low, bool lowAllowed,
                                     double high) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value > high) return std::nullopt;
    // With a low of 0, "0" passes for --rate, which allows it, and is refused for --timeout, which
    // does not.
    if (value < low || (value == low && !lowAllowed)) return std::nullopt;
    return value;
}

// A listen of more than a year is a listen without --seconds.
constexpr double kMaxListenSeconds = 366.0 * 86400;

// Reads the --codes file into `options`: a barcode a line, or a barcode and
// the two lines of its expected reply. The usage error's text, or nullopt.
std::optional<std::string> readCodes(const QString& path, tivalo::termsim::LoadOptions& options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "cannot read " + path.toStdString();
    // A newline at the end of the file yields one empty last piece, which is skipped below like
    // any blank line.
    for (QByteArray raw : file.readAll().split('\n')) {
        // Files with CRLF line ends leave a carriage return, which would otherwise become part of
        // the code or of the second reply line.
        if (raw.endsWith('\r')) raw.chop(1);
        const QStringList fields = QString::fromUtf8(raw).split(u'\t');
        // Spaces are trimmed from the code alone; the reply lines keep theirs.
        const QString code = fields[0].trimmed();
        // A blank line is skipped, but a line with tabs and no code is not blank: it has several
        // fields and is refused below. So is CODE<TAB>LINE1, with its two fields.
        if (fields.size() == 1 && code.isEmpty()) continue;
        if ((fields.size() != 1 && fields.size() != 3) || code.isEmpty()) {
            return "a line of " + path.toStdString() +
                   " is neither CODE nor CODE<TAB>LINE1<TAB>LINE2";
        }
        std::string terminalCode = toTerminal(code);
        if (terminalCode.size() > wire::kMaxBarcode) return "a code in the file is too long";
        options.codes.push_back(std::move(terminalCode));
        if (fields.size() == 3) {
            // Keeps replies[i] beside codes[i]. If the first two lines are plain codes and the
            // third has a reply, replies grows from 0 to 3 here: two default entries, then this
            // one.
            options.replies.resize(options.codes.size());
            options.replies.back() =
                tivalo::termsim::ExpectedReply{toTerminal(fields[1]), toTerminal(fields[2])};
        }
    }
    // Plain codes after the last one with a reply still lack their entries. After this, replies is
    // either empty or exactly as long as codes.
    if (!options.replies.empty()) options.replies.resize(options.codes.size());
    // A file of nothing but blank lines is an error too, so a successful return means at least one
    // code.
    if (options.codes.empty()) return "no codes in " + path.toStdString();
    return std::nullopt;
}

// The commands. Each takes the server, its arguments (the command's name
// taken off) and the parsed options, and returns the exit status.

int scanCommand(const Target& target, const QStringList& args, const QCommandLineParser& parser) {
    if (args.isEmpty()) return usageError("scan takes one or more codes");
    // The parser supplies the default of 5, so this value is checked whether or not the option was
    // given.
    const auto timeout = numberArgument(parser.value("timeout"), 0, false, 3600);
    if (!timeout) return usageError("--timeout takes seconds above 0, at most 3600");
    // Multiplied before the cast, so that fractions of a second survive: 1.5 gives 1500 ms.
    return scan(target, args, Millis(static_cast<long>(*timeout * 1000)));
}

int listenCommand(const Target& target, const QStringList& args, const QCommandLineParser& parser) {
    if (!args.isEmpty()) return usageError("listen takes no arguments");
    // Stays empty without --seconds, which listen() takes as no end.
    std::optional<double> seconds;
    if (parser.isSet("seconds")) {
        seconds = numberArgument(parser.value("seconds"), 0, false, kMaxListenSeconds);
        if (!seconds) return usageError("--seconds takes a number above 0, at most a year");
    }
    return listen(target, seconds);
}

// Both arguments are checked before connecting, so a bad one is a usage error with status 2 and
// not a failed send with status 1.
int cardCommand(const Target& target, const QStringList& args, const QCommandLineParser&) {
    if (args.size() != 2) return usageError("card takes a VALUE and a CODE");
    const auto value = integerArgument(args[0]);
    if (!value) return usageError("'" + args[0].toStdString() + "' is not a valid integer value");
    const std::string code = toTerminal(args[1]);
    if (code.size() > wire::kMaxCardText) return usageError("card code too long");
    return sendAll(target, {wire::Card{*value, code}});
}

// Parses every code before anything is sent: with "1 2 x" the server gets neither 1 nor 2.
int responseCommand(const Target& target, const QStringList& args, const QCommandLineParser&) {
    if (args.isEmpty()) return usageError("response takes one or more codes");
    std::vector<wire::TerminalMessage> messages;
    for (const QString& text : args) {
        const auto code = integerArgument(text);
        if (!code) return usageError("'" + text.toStdString() + "' is not a valid integer value");
        messages.push_back(wire::Response{*code});
    }
    return sendAll(target, messages);
}

// Checks all options first, then runs the load, writes the stamps, prints the result and last of
// all turns an error in the result into the exit status. An option that was not given leaves the
// default of LoadOptions untouched, hence the isSet() tests.
int loadCommand(const Target& target, const QStringList& args, const QCommandLineParser& parser) {
    using tivalo::termsim::kMaxBurst;
    using tivalo::termsim::kMaxCardLength;
    if (!args.isEmpty()) return usageError("load takes no arguments");
    tivalo::termsim::LoadOptions options;
    options.host = target.host;
    options.port = target.port;
    if (parser.isSet("terminals")) {
        const auto n = integerArgument(parser.value("terminals"));
        if (!n || *n < 1 || *n > 100000) return usageError("--terminals takes 1 to 100000");
        options.terminals = *n;
    }
    if (parser.isSet("rate")) {
        // Zero is allowed here, unlike for --seconds: it connects terminals that do not scan.
        const auto rate = numberArgument(parser.value("rate"), 0, true, 100000);
        if (!rate) return usageError("--rate takes a number from 0 to 100000");
        options.rate = *rate;
    }
    if (parser.isSet("seconds")) {
        const auto seconds = numberArgument(parser.value("seconds"), 0, false, 86400);
        if (!seconds) return usageError("--seconds takes a number above 0, at most 86400");
        options.seconds = *seconds;
    }
    if (parser.isSet("burst")) {
        const auto n = integerArgument(parser.value("burst"));
        // The sign is tested before the cast to an unsigned type, where a negative number would
        // turn into a huge one.
        if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > kMaxBurst) {
            return usageError("--burst takes 0 to " + std::to_string(kMaxBurst));
        }
        options.burst = static_cast<std::uint64_t>(*n);
    }
    options.responses = parser.isSet("responses");
    if (parser.isSet("cards")) {
        // A terminal sending more frames than this is closed.
        const double maxCards = tivalo::termlink::kFrameRate;
        const auto rate = numberArgument(parser.value("cards"), 0, true, maxCards);
        if (!rate) return usageError("--cards takes a number from 0 to " + wholeText(maxCards));
        options.cardRate = *rate;
    }
    if (parser.isSet("card-length")) {
        const auto n = integerArgument(parser.value("card-length"));
        if (!n || *n < 1 || static_cast<std::size_t>(*n) > kMaxCardLength) {
            return usageError("--card-length takes 1 to " + std::to_string(kMaxCardLength));
        }
        options.cardLength = static_cast<std::size_t>(*n);
    }
    if (parser.isSet("codes")) {
        // Any problem with the file, even one that cannot be opened, counts as a bad command line
        // and gives status 2.
        if (const auto error = readCodes(parser.value("codes"), options)) return usageError(*error);
    }
    // Has to be set before the run, as the stamps are taken from its result afterwards.
    options.keepStamps = parser.isSet("stamps");
    // Must come before runLoad(), which opens the terminals' connections; each needs a descriptor.
    raiseDescriptorLimit();
    const auto result = tivalo::termsim::runLoad(options);
    if (options.keepStamps) {
        const QString path = parser.value("stamps");
        // encodeName() turns the path into the bytes the file system expects, as fopen() takes no
        // QString.
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
        if (file == nullptr) return fail("cannot write " + path.toStdString());
        for (const auto& stamp : result.stamps) {
            // The casts make the arguments fit the format whatever integer types the stamp uses.
            std::fprintf(file, "%d %llu %lld %lld\n", stamp.socket,
                         static_cast<unsigned long long>(stamp.number),
                         static_cast<long long>(stamp.sentNs),
                         static_cast<long long>(stamp.repliedNs));
        }
        // fprintf() buffers, so a full disk may show up no earlier than this close, which writes
        // out the rest.
        if (std::fclose(file) != 0) return fail("cannot write " + path.toStdString());
    }
    // Printed even when the run ended with an error, so the figures gathered until then are not
    // lost; the error follows on stderr.
    printLine(parser.isSet("json") ? tivalo::termsim::loadJson(result)
                                   : tivalo::termsim::loadText(result));
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

// One entry of the command table, from which both the dispatch in run() and the help are made. A
// new command needs an entry there and a function with the signature of run.
struct Command {
    const char* name;
    const char* arguments;  // after the name in its usage line
    const char* help;       // lines of at most 56 characters
    int (*run)(const Target&, const QStringList&, const QCommandLineParser&);
};

// The order here is the order in the help.
constexpr Command kCommands[] = {
    {"scan", "CODE...",
     "one terminal scans each CODE and prints the two lines of\n"
     "each price reply; waits at most --timeout seconds each",
     scanCommand},
    {"listen", "",
     "one terminal prints every message it receives, one a\n"
     "line: alive, price LINE1|LINE2, display LINE1|LINE2|TIME,\n"
     "config-request, config-write SERVER|CLIENT|MASK|TEXT1|\n"
     "TEXT2|TEXT3|TEXT4|TIME; it answers keep-alives and\n"
     "configuration requests and keeps a written configuration",
     listenCommand},
    {"card", "VALUE CODE", "one terminal sends a card code with its value", cardCommand},
    {"response", "CODE...", "one terminal sends each response code (integer text)",
     responseCommand},
    {"load", "",
     "--terminals terminals each scan --rate times a second for\n"
     "--seconds seconds (after a --burst, if asked); prints the\n"
     "scan-to-reply latency",
     loadCommand},
};

// The help of one command: its usage line and help, the help in a column
// of its own.
std::string commandHelp(const Command& command) {
    // Width of the usage column without its indent of two: help starts after 20 characters, and
    // its longest line of 56 ends at 76.
    constexpr std::size_t kColumn = 18;
    std::string usage = command.name;
    if (*command.arguments != '\0') usage = usage + " " + command.arguments;
    // "scan CODE..." has 12 characters and is padded to 18. A usage of 18 or more gets a single
    // space, so it never runs into its help.
    usage.resize(std::max(kColumn, usage.size() + 1), ' ');
    std::string text;
    const QStringList lines = QString::fromUtf8(command.help).split(u'\n');
    for (const QString& line : lines) {
        // text is empty for the first line alone, which carries the usage; the others get blanks
        // of the same width.
        text +=
            "  " + (text.empty() ? usage : std::string(kColumn, ' ')) + line.toStdString() + "\n";
    }
    return text;
}

// The options' help with its figures filled in.
std::string optionsText() {
    using namespace tivalo;
    // The braces are part of each name, so {BUDGET} does not match inside {BUDGET_RATE}.
    const std::pair<const char*, std::string> figures[] = {
        {"{PORT}", std::to_string(termlink::kDefaultPort)},
        {"{FRAME_RATE}", wholeText(termlink::kFrameRate)},
        {"{BUDGET}", wholeText(termsim::kBudgetFrames)},
        {"{BUDGET_RATE}", wholeText(termsim::kBudgetPerSecond)},
        {"{MAX_BURST}", std::to_string(termsim::kMaxBurst)},
        {"{MAX_CARD}", std::to_string(termsim::kMaxCardLength)},
    };
    std::string text = kOptionsHelp;
    for (const auto& [name, value] : figures) {
        // Replaces every occurrence, as some figures stand in the text more than once. The search
        // goes on from the place just filled in; it ends because no value contains its own name.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, std::strlen(name), value);
        }
    }
    return text;
}

std::string usageText() {
    std::string text =
        "Usage: termsim COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "A price-checker terminal for the terminal server, speaking its protocol.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : kCommands) text += commandHelp(command);
    return text + optionsText();
}

// Parses the command line, checks the server address and hands the remaining arguments to the
// command. The options are shared by all commands, so one that a command does not read is accepted
// without effect.
int run(const QStringList& arguments) {
    QCommandLineParser parser;
    // Makes -port the same as --port instead of a string of one-letter options. It also makes -5
    // an unknown option, so a negative card value or response code has to follow a "--".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The options without a default are those whose absence matters. --seconds is one: without it
    // listen runs on, while load uses its own default.
    parser.addOptions({
        {"host", "", "HOST", "127.0.0.1"},
        {"port", "", "PORT", QString::number(tivalo::termlink::kDefaultPort)},
        {"timeout", "", "S", "5"},
        {"seconds", "", "S"},
        {"terminals", "", "N"},
        {"rate", "", "R"},
        {"burst", "", "N"},
        {"codes", "", "FILE"},
        {"responses", ""},
        {"cards", "", "R"},
        {"card-length", "", "N"},
        {"json", ""},
        {"stamps", "", "FILE"},
        {"help", ""},
    });
    // parse() reports errors back, where process() would end the program itself; this way they get
    // status 2 and the usual message.
    if (!parser.parse(arguments)) return usageError(parser.errorText().toStdString());
    // Comes before the check for a command, so that --help works alone.
    if (parser.isSet("help")) {
        std::cout << usageText();
        return 0;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) return usageError("no command");
    const QString name = args.takeFirst();

    Target target;
    target.host = parser.value("host").toStdString();
    const auto port = integerArgument(parser.value("port"));
    // Tested before the narrowing below, where 70000 would silently become 4464.
    if (!port || *port < 1 || *port > 65535) {
        return usageError("--port takes a port number (1 to 65535), not '" +
                          parser.value("port").toStdString() + "'");
    }
    target.port = static_cast<std::uint16_t>(*port);

    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name)) return command.run(target, args, parser);
    }
    return usageError("unknown command '" + name.toStdString() + "'");
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    // The program's name is kept as the first entry, because the parser skips that one.
    for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
    // Exceptions from the libraries or the load end with a message and status 1 instead of
    // aborting the program.
    try {
        return run(arguments);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
