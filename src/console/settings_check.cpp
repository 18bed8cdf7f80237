#include "console/settings_check.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTextStream>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/settings.h"
#include "catalogue/startup_texts.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/qt/integer_text.h"
#include "common/qt/log_output.h"
#include "common/text/settings_file.h"
#include "common/text/settings_keys.h"
#include "console/instance_lock.h"
#include "termlink/settings.h"

namespace tivalo {
namespace {

// The instant text the settings give is kept, as the window's boxes would
// keep it; the box of a failed connection is not shown (the check says what
// failed in its own lines), nor is a settings file that gives the defaults
// named again: the check has named it already.
class CheckHost : public StoredInstantText {
public:
    void settingsFileUnread(const QString&) override {}
};

// The check's texts, written in English, in the operator's language. The
// names of keys, sections and tables, the values of the file, and the words
// of libpq, the server, the terminal library and the system stay as they
// are inside them.
struct SettingsCheck {
    Q_DECLARE_TR_FUNCTIONS(SettingsCheck)
};

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A count in the locale's format.
QString number(qsizetype count) { return QLocale().toString(count); }

// A finding of the keys' check in the operator's language: its template
// translated, then filled with its values as the check fills them.
QString findingShown(const settings_keys::Finding& finding) {
    const std::string format(finding.format);
    const QString translated =
        QCoreApplication::translate(settings_keys::kTextContext, format.c_str());
    return fromUtf8(settings_keys::fillIn(translated.toStdString(), finding.args));
}

// What a failed step means for the terminals and what to check, after the
// reason: "<reason> — <meaning> <next step>".
QString withAdvice(const QString& reason, const QString& advice) {
    return reason + QStringLiteral(" \u2014 ") + advice;
}

// The settings file, or why it gives the defaults, in the words the
// console's start writes to its log; that line goes to the log as well.
// Then each finding of the keys' check as "<file>:<line>: error: ..." and
// a line that counts them. A file named on the command line that is
// missing, and a file that cannot be read, are errors too.
void writeFileLines(const SettingsCheckTarget& target, const std::function<void(QString)>& write,
                    QStringList& failed) {
    const QString path = QFileInfo(target.settingsPath).absoluteFilePath();
    if (const std::optional<QString> unread = unreadSettingsText(target.settingsPath)) {
        writeLogLine(LogPriority::kWarning, *unread);
        const bool missing =
            !QFileInfo::exists(target.settingsPath) && !QFileInfo(target.settingsPath).isSymLink();
        const QString shown = unreadSettingsWording(target.settingsPath).value_or(*unread).shown;
        if (missing && !target.named) {
            // The file beside the program may be missing: it then runs on
            // the defaults.
            write(SettingsCheck::tr("Settings file: %1").arg(shown));
            return;
        }
        write(SettingsCheck::tr("Settings file: %1").arg(withAdvice(
            shown,
            missing ? SettingsCheck::tr("check the file's name and folder.")
                    : SettingsCheck::tr("the console would run on the defaults. Check that the "
                                        "account that runs the console may read the file."))));
        failed << SettingsCheck::tr("settings file");
        return;
    }
    const SettingsDocument document =
        SettingsFile(std::filesystem::path(QFile::encodeName(target.settingsPath).toStdString()))
            .load();
    const auto lines = static_cast<qsizetype>(document.lineCount());
    write(SettingsCheck::tr("Settings file: %1 (%2, %3)")
              .arg(path, QLatin1String(document.encodingName()),
                   (lines == 1 ? SettingsCheck::tr("%1 line") : SettingsCheck::tr("%1 lines"))
                       .arg(number(lines))));
    qsizetype errors = 0;
    qsizetype warnings = 0;
    for (const settings_keys::Finding& finding : settings_keys::checkDocument(document)) {
        const bool error = finding.severity == settings_keys::Finding::Severity::kError;
        (error ? errors : warnings) += 1;
        // The compilers' form, which editors and scripts read in every
        // language: "error" and "warning" stay English (matched as words
        // after FILE:LINE:), what follows them is translated.
        write(QStringLiteral("%1:%2: %3: %4")
                  .arg(path, QString::number(finding.line),
                       error ? QStringLiteral("error") : QStringLiteral("warning"),
                       findingShown(finding)));
    }
    write(SettingsCheck::tr("Settings: %1, %2")
              .arg((errors == 1 ? SettingsCheck::tr("%1 error") : SettingsCheck::tr("%1 errors"))
                       .arg(number(errors)),
                   (warnings == 1 ? SettingsCheck::tr("%1 warning")
                                  : SettingsCheck::tr("%1 warnings"))
                       .arg(number(warnings))));
    if (errors > 0) failed << SettingsCheck::tr("settings file");
}

// The console that holds the lock of `path`, if any.
struct RunningConsole {
    QString settingsPath;
    qint64 pid = 0;  // 0: not told
    QString mode;
    QString text() const {
        if (pid == 0) return SettingsCheck::tr("a process that did not say who it is");
        return SettingsCheck::tr("process %1, mode %2")
            .arg(QString::number(pid), InstanceLock::modeShown(mode));
    }
};

// "Running console: ..." for `path`; the console found, if one runs.
std::optional<RunningConsole> runningConsoleLine(const QString& path,
                                                 const std::function<void(QString)>& write) {
    const InstanceLock::Result holder = InstanceLock::holder(path);
    const QString shown = QFileInfo(path).absoluteFilePath();
    switch (holder.state) {
        case InstanceLock::Result::kTakenByOther: {
            const RunningConsole running{shown, holder.otherPid, holder.otherMode};
            write(SettingsCheck::tr("Running console: %1, on %2").arg(running.text(), shown));
            return running;
        }
        case InstanceLock::Result::kFree:
            write(SettingsCheck::tr("Running console: none on %1").arg(shown));
            return std::nullopt;
        case InstanceLock::Result::kHeld:
        case InstanceLock::Result::kUnavailable:
            break;
    }
    const QString why =
        holder.cause.isEmpty()
            ? holder.why
            : SettingsCheck::tr("cannot read the lock %1: %2")
                  .arg(holder.lockPath.isEmpty() ? holder.settingsPath : holder.lockPath,
                       holder.cause);
    write(SettingsCheck::tr("Running console: unknown on %1 (%2)").arg(shown, why));
    // A console may run all the same; the terminal port says more.
    return std::nullopt;
}

// Where libpq looks for its password file: PGPASSFILE, or .pgpass in the
// home folder (HOME, or the account's own when HOME is not set).
QString passwordFilePath(QString& how) {
    const QString named = qEnvironmentVariable("PGPASSFILE");
    if (!named.isEmpty()) {
        how = QStringLiteral("PGPASSFILE");
        return named;
    }
    how = QStringLiteral("~/.pgpass");
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* account = ::getpwuid(::geteuid()))
            home = QFile::decodeName(account->pw_dir);
    }
    return home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".pgpass"));
}

// Whether a password file's line names `host`:`port`:`database`:`user`
// (each field the value or "*", with "\:" and "\\" escaped): its first
// four fields are read, never the password after them.
bool passwordLineMatches(QByteArrayView line, const QStringList& wanted) {
    QStringList fields;
    QByteArray field;
    for (qsizetype i = 0; i < line.size() && fields.size() < 4; ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            field += line[++i];
        } else if (c == ':') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (fields.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (fields[i] != QLatin1String("*") && fields[i] != wanted[i]) return false;
    }
    return true;
}

// The password's source, as libpq will find it for `settings`: senha, the
// environment's PGPASSWORD, a line of the password file, or none. The
// password itself is never read into any text.
QString passwordText(const DatabaseSettings& settings) {
    if (settings.senha) return SettingsCheck::tr("senha in the settings file");
    if (!qEnvironmentVariable("PGPASSWORD").isEmpty()) {
        return SettingsCheck::tr("PGPASSWORD of the environment (senha is not in the settings "
                                 "file)");
    }
    const QString none = SettingsCheck::tr("none (senha is not in the settings file; %1)");
    QString how;
    const QString path = passwordFilePath(how);
    if (path.isEmpty()) return none.arg(SettingsCheck::tr("no home folder for ~/.pgpass"));
    const QString file = SettingsCheck::tr("the password file %1 (%2)").arg(path, how);
    const QString cannotRead = SettingsCheck::tr("cannot read %1: %2");
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return none.arg(SettingsCheck::tr("%1 does not exist").arg(file));
        return none.arg(cannotRead.arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(status.st_mode))
        return none.arg(SettingsCheck::tr("%1 is not a plain file, so libpq ignores it").arg(file));
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return none.arg(
            SettingsCheck::tr("%1 may be read by others, so libpq ignores it (chmod 0600)")
                .arg(file));
    }
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) return none.arg(cannotRead.arg(file, reader.errorString()));
    QByteArray content = reader.readAll();
    reader.close();

    // The host as libpq matches it (a socket folder, or none, is
    // "localhost"), each of a list; the port as connecting converts it; no
    // database name is the user's name.
    const std::optional<std::int32_t> port = parseIntegerText(settings.porta);
    const QString portText = port ? QString::number(*port) : settings.porta;
    const QString database = settings.nome.isEmpty() ? settings.login : settings.nome;
    QStringList found;
    QStringList missing;
    bool any = false;
    const QStringList hosts = settings.host.split(QLatin1Char(','));
    for (QString host : hosts) {
        if (host.isEmpty() || host.startsWith(QLatin1Char('/'))) host = QStringLiteral("localhost");
        const QStringList wanted{host, portText, database, settings.login};
        // Views into the content, so that no copy of a password is left.
        int number = 0;
        int matched = 0;
        for (qsizetype start = 0; start < content.size() && matched == 0;) {
            qsizetype end = content.indexOf('\n', start);
            if (end < 0) end = content.size();
            QByteArrayView line = QByteArrayView(content).sliced(start, end - start);
            start = end + 1;
            ++number;
            if (line.endsWith('\r')) line.chop(1);
            if (line.isEmpty() || line.startsWith('#')) continue;
            if (passwordLineMatches(line, wanted)) matched = number;
        }
        const QString what = wanted.join(QLatin1Char(':'));
        any = any || matched != 0;
        found << (matched ? SettingsCheck::tr("line %1 for %2").arg(QString::number(matched), what)
                          : SettingsCheck::tr("no line for %1").arg(what));
        if (!matched) missing << what;
    }
    content.fill('\0');
    if (!any) {
        return none.arg(SettingsCheck::tr("%1 has no line for %2")
                            .arg(file, missing.join(QStringLiteral("; "))));
    }
    return file + QStringLiteral(", ") + found.join(QStringLiteral("; "));
}

QString flagText(const std::optional<ConfiguracaoRow>& row) {
    if (!row) return SettingsCheck::tr("no row");
    const std::optional<bool>& flag = row->pdvpesquisaf8avancadacodigobarrascomcampo1;
    if (!flag) return QStringLiteral("pdvpesquisaf8avancadacodigobarrascomcampo1 = NULL");
    return QStringLiteral("pdvpesquisaf8avancadacodigobarrascomcampo1 = %1")
        .arg(*flag ? QStringLiteral("true") : QStringLiteral("false"));
}

// The inodes of the TCP sockets listening on `port` (/proc/net/tcp and
// tcp6, state 0A).
QStringList listeningSockets(std::uint16_t port) {
    QStringList inodes;
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") continue;
            if (!QString::fromLatin1(fields[1]).toUpper().endsWith(wanted)) continue;
            inodes << QString::fromLatin1(fields[9]);
        }
    }
    return inodes;
}

// Whether the process `pid` holds one of the sockets `inodes`: true, false,
// or nullopt when its descriptors cannot be read (another account's).
std::optional<bool> holdsSocket(qint64 pid, const QStringList& inodes) {
    const QByteArray folder = QByteArray("/proc/") + QByteArray::number(pid) + "/fd";
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return std::nullopt;
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const QByteArray link = folder + '/' + entry->d_name;
        const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
        if (size <= 0) continue;
        const QString text = QString::fromLatin1(target, static_cast<qsizetype>(size));
        for (const QString& inode : inodes) {
            if (text == QStringLiteral("socket:[%1]").arg(inode)) holds = true;
        }
    }
    ::closedir(dir);
    return holds;
}

// Whether the terminal server could listen where [termlink] says: a TCP
// socket bound there as the terminal library binds it (SO_REUSEADDR), then
// closed, and the library's own texts for what fails. An address in use
// by a console that runs (`running`) is said to be its own, and is no
// failure, when that console's descriptors show it holds the socket.
// What a terminal server that cannot listen means for the terminals.
QString terminalsUnserved() {
    return SettingsCheck::tr("no terminal could reach the console, so none would get a price.");
}

// What [termlink] takes.
QString terminalKeysAdvice() {
    return SettingsCheck::tr(
        "Give [termlink] endereco in arquivo.ini an IP address of this computer (0.0.0.0 for all "
        "of them) and porta a port from 1 to 65535 that no other program uses (from 1024 up "
        "unless the console runs as root).");
}

struct TerminalServerCheck {
    QString line;
    bool failed = true;
    std::optional<RunningConsole> holder;  // the running console that holds the port
};

TerminalServerCheck checkTerminalServer(const QString& settingsPath,
                                        const std::vector<RunningConsole>& running) {
    TerminalServerCheck check;
    const auto read = termlink::readServerSettings(
        std::filesystem::path(QFile::encodeName(settingsPath).toStdString()));
    if (const auto* error = std::get_if<std::string>(&read)) {
        // The terminal library's own words.
        check.line = SettingsCheck::tr("Terminal server: %1")
                         .arg(withAdvice(QString::fromStdString(*error), terminalsUnserved() +
                                                                             QLatin1Char(' ') +
                                                                             terminalKeysAdvice()));
        return check;
    }
    const termlink::ServerSettings& settings = std::get<termlink::ServerSettings>(read);
    const QString where =
        QStringLiteral("%1:%2").arg(QString::fromStdString(settings.address)).arg(settings.port);
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(settings.address, error),
                                           settings.port);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    if (!error) acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) {
        std::error_code ignored;
        acceptor.close(ignored);
        check.failed = false;
        check.line = SettingsCheck::tr("Terminal server: %1 is free to listen on").arg(where);
        return check;
    }
    // The system's words for the failure.
    const QString cannot = SettingsCheck::tr("cannot listen on %1: %2")
                               .arg(where, QString::fromStdString(error.message()));
    const bool inUse = error == asio::error::address_in_use;
    const QString advice =
        terminalsUnserved() + QLatin1Char(' ') +
        (inUse ? SettingsCheck::tr("Check that no other program listens on that address and "
                                   "port, or give [termlink] porta in arquivo.ini a free one.")
               : terminalKeysAdvice());
    check.line = SettingsCheck::tr("Terminal server: %1").arg(withAdvice(cannot, advice));
    if (!inUse) return check;
    const QStringList sockets = listeningSockets(settings.port);
    for (const RunningConsole& console : running) {
        if (console.pid == 0) continue;
        const std::optional<bool> holds = holdsSocket(console.pid, sockets);
        if (holds == true) {
            check.failed = false;
            check.holder = console;
            check.line = SettingsCheck::tr(
                             "Terminal server: %1 is in use by the running console (%2); "
                             "it is free once that console stops")
                             .arg(where, console.text());
            return check;
        }
        if (!holds) {
            check.line = SettingsCheck::tr("Terminal server: %1").arg(withAdvice(
                cannot + SettingsCheck::tr(" (perhaps by the running console, %1: its sockets "
                                           "cannot be read without its account's rights)")
                             .arg(console.text()),
                advice));
            return check;
        }
    }
    return check;
}

}  // namespace

int runSettingsCheck(const QString& settingsPath, QTextStream& out) {
    return runSettingsCheck(SettingsCheckTarget{settingsPath, false, settingsPath}, out);
}

int runSettingsCheck(const SettingsCheckTarget& target, QTextStream& out) {
    const std::function<void(QString)> write = [&out](const QString& line) {
        out << singleLine(line) << '\n';
    };
    const QString& settingsPath = target.settingsPath;
    QStringList failed;

    writeFileLines(target, write, failed);
    std::vector<RunningConsole> running;
    // A console on this very file refuses a second start until it stops.
    const std::optional<RunningConsole> onThisFile = runningConsoleLine(settingsPath, write);
    if (onThisFile) running.push_back(*onThisFile);
    const QString live = target.livePath.isEmpty() ? settingsPath : target.livePath;
    // The absolute paths, not the real ones: a link beside the program has
    // a lock of its own name.
    if (QFileInfo(live).absoluteFilePath() != QFileInfo(settingsPath).absoluteFilePath()) {
        if (auto console = runningConsoleLine(live, write)) running.push_back(*console);
    }

    CheckHost host;
    const DatabaseSettings settings = readSettings(settingsPath, host);
    write(SettingsCheck::tr("Database: host %1, port %2, user %3, database %4; password: %5")
              .arg(settings.host, settings.porta, settings.login, settings.nome,
                   passwordText(settings)));
    // What a start that fails on the database means for the terminals.
    const QString unserved = SettingsCheck::tr(
        "the console would not open, and the terminals would get no price.");

    // The connection, the server's version and the configuration query on a
    // connection of the check's own, so that their errors come as libpq and
    // the server give them.
    Connection connection;
    bool connected = false;
    bool configured = false;
    try {
        connection.connect(connectParams(settings));
        connected = true;
        write(SettingsCheck::tr("Connection: connected"));
    } catch (...) {
        write(SettingsCheck::tr("Connection: failed: %1")
                  .arg(withAdvice(
                      currentErrorMessage(),
                      unserved + QLatin1Char(' ') +
                          SettingsCheck::tr(
                              "Check that the database server at %1, port %2, is on and accepts "
                              "connections from this computer, and that the user and the "
                              "password in arquivo.ini (or in the password file) are right.")
                              .arg(settings.host, settings.porta))));
        failed << SettingsCheck::tr("connection");
    }

    if (connected) {
        const QString version = connection.serverVersion();
        write(SettingsCheck::tr("Server version: %1")
                  .arg(version.isEmpty() ? SettingsCheck::tr("not reported") : version));
        try {
            write(SettingsCheck::tr("Configuration query: %1")
                      .arg(flagText(readConfiguracao(connection.query(TDM1::kConfigQueryText)))));
            configured = true;
        } catch (...) {
            write(SettingsCheck::tr("Configuration query: failed: %1")
                      .arg(withAdvice(
                          currentErrorMessage(),
                          unserved + QLatin1Char(' ') +
                              SettingsCheck::tr(
                                  "Check that [bd] nome in arquivo.ini names the shop's "
                                  "database, and that its user may read the table "
                                  "configuracao."))));
            failed << SettingsCheck::tr("configuration query");
        }
        connection.disconnect();
    } else {
        write(SettingsCheck::tr("Server version: unknown (not connected)"));
        write(SettingsCheck::tr("Configuration query: not run (not connected)"));
        failed << SettingsCheck::tr("configuration query");
    }

    // The product list as the console loads it: the data module connects
    // with the same settings and runs the configuration query, as at the
    // start, then AtualizaProdutos. Its connection's reason is not printed:
    // the check's own connection above has given libpq's and the server's
    // words already.
    if (!connected || !configured) {
        write(connected
                  ? SettingsCheck::tr("Product query: not run (the configuration query failed)")
                  : SettingsCheck::tr("Product query: not run (not connected)"));
        failed << SettingsCheck::tr("product query");
    } else {
        TDM1 dataModule(settingsPath);
        CheckHost moduleHost;
        if (!dataModule.ConectaBanco(moduleHost)) {
            write(SettingsCheck::tr("Product query: not run (the data module could not connect at "
                                    "a second try; run the check again)"));
            failed << SettingsCheck::tr("product query");
        } else {
            const auto start = std::chrono::steady_clock::now();
            // The first load holds the thread: its end comes before the
            // call returns.
            std::exception_ptr error;
            dataModule.AtualizaProdutos([&error](std::exception_ptr e) { error = e; });
            try {
                if (error) std::rethrow_exception(error);
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                write(SettingsCheck::tr("Product query: %1 rows in %2 ms")
                          .arg(number(dataModule.QProduto().rowCount()),
                               QLocale().toString(took.count(), 'f', 1)));
            } catch (...) {
                write(SettingsCheck::tr("Product query: failed: %1")
                          .arg(withAdvice(
                              currentErrorMessage(),
                              SettingsCheck::tr(
                                  "the console would open with no product list, and the "
                                  "terminals would get no price until a reload completes. "
                                  "Check that the product tables are in the database named by "
                                  "[bd] nome, and that its user may read them."))));
                failed << SettingsCheck::tr("product query");
            }
        }
    }

    const TerminalServerCheck terminal = checkTerminalServer(settingsPath, running);
    write(terminal.line);
    if (terminal.failed) failed << SettingsCheck::tr("terminal server");

    const std::optional<RunningConsole> waitFor = terminal.holder ? terminal.holder : onThisFile;
    if (failed.isEmpty() && waitFor) {
        write(SettingsCheck::tr("Result: the console would start cleanly once the running "
                                "console (%1) has stopped")
                  .arg(waitFor->text()));
    } else if (failed.isEmpty()) {
        write(SettingsCheck::tr("Result: the console would start cleanly"));
    } else {
        write(SettingsCheck::tr("Result: the console would not start cleanly (%1)")
                  .arg(failed.join(QStringLiteral(", "))));
    }
    out.flush();
    return failed.isEmpty() ? 0 : 1;
}

}  // namespace tivalo
