#include "console/settings_check.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString plural(qsizetype count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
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
        write(QStringLiteral("Settings file: ") + *unread);
        const bool missing =
            !QFileInfo::exists(target.settingsPath) && !QFileInfo(target.settingsPath).isSymLink();
        if (!missing || target.named) failed << QStringLiteral("settings file");
        return;
    }
    const SettingsDocument document =
        SettingsFile(std::filesystem::path(QFile::encodeName(target.settingsPath).toStdString()))
            .load();
    write(QStringLiteral("Settings file: %1 (%2, %3)")
              .arg(path, QLatin1String(document.encodingName()),
                   plural(static_cast<qsizetype>(document.lineCount()), "line", "lines")));
    qsizetype errors = 0;
    qsizetype warnings = 0;
    for (const settings_keys::Finding& finding : settings_keys::checkDocument(document)) {
        const bool error = finding.severity == settings_keys::Finding::Severity::kError;
        (error ? errors : warnings) += 1;
        write(QStringLiteral("%1:%2: %3: %4")
                  .arg(path)
                  .arg(finding.line)
                  .arg(error ? QStringLiteral("error") : QStringLiteral("warning"),
                       fromUtf8(finding.text)));
    }
    write(QStringLiteral("Settings: %1, %2")
              .arg(plural(errors, "error", "errors"), plural(warnings, "warning", "warnings")));
    if (errors > 0) failed << QStringLiteral("settings file");
}

// The console that holds the lock of `path`, if any.
struct RunningConsole {
    QString settingsPath;
    qint64 pid = 0;  // 0: not told
    QString mode;
    QString text() const {
        if (pid == 0) return QStringLiteral("a process that did not say who it is");
        return QStringLiteral("process %1, mode %2").arg(pid).arg(mode);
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
            write(QStringLiteral("Running console: %1, on %2").arg(running.text(), shown));
            return running;
        }
        case InstanceLock::Result::kFree:
            write(QStringLiteral("Running console: none on %1").arg(shown));
            return std::nullopt;
        case InstanceLock::Result::kHeld:
        case InstanceLock::Result::kUnavailable:
            break;
    }
    write(QStringLiteral("Running console: unknown on %1 (%2)").arg(shown, holder.why));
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
    if (settings.senha) return QStringLiteral("senha in the settings file");
    if (!qEnvironmentVariable("PGPASSWORD").isEmpty()) {
        return QStringLiteral("PGPASSWORD of the environment (senha is not in the settings file)");
    }
    const QString none = QStringLiteral("none (senha is not in the settings file; %1)");
    QString how;
    const QString path = passwordFilePath(how);
    if (path.isEmpty()) return none.arg(QStringLiteral("no home folder for ~/.pgpass"));
    const QString file = QStringLiteral("the password file %1 (%2)").arg(path, how);
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return none.arg(file + QStringLiteral(" does not exist"));
        return none.arg(QStringLiteral("cannot read %1: %2")
                            .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(status.st_mode))
        return none.arg(file + QStringLiteral(" is not a plain file, so libpq ignores it"));
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return none.arg(file +
                        QStringLiteral(" may be read by others, so libpq ignores it (chmod 0600)"));
    }
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        return none.arg(QStringLiteral("cannot read %1: %2").arg(file, reader.errorString()));
    }
    QByteArray content = reader.readAll();
    reader.close();

    // The host as libpq matches it (a socket folder, or none, is
    // "localhost"), each of a list; the port as connecting converts it; no
    // database name is the user's name.
    const std::optional<std::int32_t> port = parseIntegerText(settings.porta);
    const QString portText = port ? QString::number(*port) : settings.porta;
    const QString database = settings.nome.isEmpty() ? settings.login : settings.nome;
    QStringList found;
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
        found << (matched ? QStringLiteral("line %1 for %2").arg(matched).arg(what)
                          : QStringLiteral("no line for %1").arg(what));
    }
    content.fill('\0');
    if (!any) return none.arg(file + QStringLiteral(" has ") + found.join(QStringLiteral("; ")));
    return file + QStringLiteral(", ") + found.join(QStringLiteral("; "));
}

QString flagText(const std::optional<ConfiguracaoRow>& row) {
    if (!row) return QStringLiteral("no row");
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
        check.line = QStringLiteral("Terminal server: ") + QString::fromStdString(*error);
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
        check.line = QStringLiteral("Terminal server: %1 is free to listen on").arg(where);
        return check;
    }
    check.line = QStringLiteral("Terminal server: cannot listen on %1: %2")
                     .arg(where, QString::fromStdString(error.message()));
    if (error != asio::error::address_in_use) return check;
    const QStringList sockets = listeningSockets(settings.port);
    for (const RunningConsole& console : running) {
        if (console.pid == 0) continue;
        const std::optional<bool> holds = holdsSocket(console.pid, sockets);
        if (holds == true) {
            check.failed = false;
            check.holder = console;
            check.line = QStringLiteral(
                             "Terminal server: %1 is in use by the running console (%2); "
                             "it is free once that console stops")
                             .arg(where, console.text());
            return check;
        }
        if (!holds) {
            check.line += QStringLiteral(
                              " (perhaps by the running console, %1: its sockets cannot be "
                              "read without its account's rights)")
                              .arg(console.text());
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
    write(QStringLiteral("Database: host %1, port %2, user %3, database %4; password: %5")
              .arg(settings.host, settings.porta, settings.login, settings.nome,
                   passwordText(settings)));

    // The connection, the server's version and the configuration query on a
    // connection of the check's own, so that their errors come as libpq and
    // the server give them.
    Connection connection;
    bool connected = false;
    bool configured = false;
    try {
        connection.connect(connectParams(settings));
        connected = true;
        write(QStringLiteral("Connection: connected"));
    } catch (...) {
        write(QStringLiteral("Connection: failed: ") + currentErrorMessage());
        failed << QStringLiteral("connection");
    }

    if (connected) {
        const QString version = connection.serverVersion();
        write(QStringLiteral("Server version: ") +
              (version.isEmpty() ? QStringLiteral("not reported") : version));
        try {
            write(QStringLiteral("Configuration query: ") +
                  flagText(readConfiguracao(connection.query(TDM1::kConfigQueryText))));
            configured = true;
        } catch (...) {
            write(QStringLiteral("Configuration query: failed: ") + currentErrorMessage());
            failed << QStringLiteral("configuration query");
        }
        connection.disconnect();
    } else {
        write(QStringLiteral("Server version: unknown (not connected)"));
        write(QStringLiteral("Configuration query: not run (not connected)"));
        failed << QStringLiteral("configuration query");
    }

    // The product list as the console loads it: the data module connects
    // with the same settings and runs the configuration query, as at the
    // start, then AtualizaProdutos. Its connection's reason is not printed:
    // the check's own connection above has given libpq's and the server's
    // words already.
    if (!connected || !configured) {
        write(connected ? QStringLiteral("Product query: not run (the configuration query failed)")
                        : QStringLiteral("Product query: not run (not connected)"));
        failed << QStringLiteral("product query");
    } else {
        TDM1 dataModule(settingsPath);
        CheckHost moduleHost;
        if (!dataModule.ConectaBanco(moduleHost)) {
            write(
                QStringLiteral("Product query: not run (the data module could not connect at a "
                               "second try; run the check again)"));
            failed << QStringLiteral("product query");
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
                write(QStringLiteral("Product query: %1 rows in %2 ms")
                          .arg(dataModule.QProduto().rowCount())
                          .arg(QString::number(took.count(), 'f', 1)));
            } catch (...) {
                write(QStringLiteral("Product query: failed: ") + currentErrorMessage());
                failed << QStringLiteral("product query");
            }
        }
    }

    const TerminalServerCheck terminal = checkTerminalServer(settingsPath, running);
    write(terminal.line);
    if (terminal.failed) failed << QStringLiteral("terminal server");

    const std::optional<RunningConsole> waitFor = terminal.holder ? terminal.holder : onThisFile;
    if (failed.isEmpty() && waitFor) {
        write(QStringLiteral("Result: the console would start cleanly once the running console "
                             "(%1) has stopped")
                  .arg(waitFor->text()));
    } else if (failed.isEmpty()) {
        write(QStringLiteral("Result: the console would start cleanly"));
    } else {
        write(QStringLiteral("Result: the console would not start cleanly (%1)")
                  .arg(failed.join(QStringLiteral(", "))));
    }
    out.flush();
    return failed.isEmpty() ? 0 : 1;
}

}  // namespace tivalo
