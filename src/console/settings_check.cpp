#include "console/settings_check.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/settings.h"
#include "catalogue/startup_texts.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"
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

// The settings file, or why it gives the defaults, in the words the
// console's start writes to its log; that line goes to the log as well.
QString fileLine(const QString& path) {
    if (const std::optional<QString> unread = unreadSettingsText(path)) {
        writeLogLine(LogPriority::kWarning, *unread);
        return QStringLiteral("Settings file: ") + *unread;
    }
    return QStringLiteral("Settings file: %1").arg(path);
}

QString passwordText(const DatabaseSettings& settings) {
    if (settings.senha) {
        return QStringLiteral("senha set in the file (libpq's password file is not used)");
    }
    if (qEnvironmentVariableIsSet("PGPASSWORD")) {
        return QStringLiteral("senha not in the file; PGPASSWORD of the environment is used");
    }
    return QStringLiteral("senha not in the file; libpq's password file is used");
}

QString flagText(const std::optional<ConfiguracaoRow>& row) {
    if (!row) return QStringLiteral("no row");
    const std::optional<bool>& flag = row->pdvpesquisaf8avancadacodigobarrascomcampo1;
    if (!flag) return QStringLiteral("pdvpesquisaf8avancadacodigobarrascomcampo1 = NULL");
    return QStringLiteral("pdvpesquisaf8avancadacodigobarrascomcampo1 = %1")
        .arg(*flag ? QStringLiteral("true") : QStringLiteral("false"));
}

// Whether the terminal server could listen where [termlink] says: a TCP
// socket bound there as the terminal library binds it (SO_REUSEADDR), then
// closed, and the library's own texts for what fails.
QString terminalServerLine(const QString& settingsPath, bool& free) {
    free = false;
    const auto read = termlink::readServerSettings(
        std::filesystem::path(QFile::encodeName(settingsPath).toStdString()));
    if (const auto* error = std::get_if<std::string>(&read)) {
        return QStringLiteral("Terminal server: ") + QString::fromStdString(*error);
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
    if (error) {
        return QStringLiteral("Terminal server: cannot listen on %1: %2")
            .arg(where, QString::fromStdString(error.message()));
    }
    std::error_code ignored;
    acceptor.close(ignored);
    free = true;
    return QStringLiteral("Terminal server: %1 is free to listen on").arg(where);
}

}  // namespace

int runSettingsCheck(const QString& settingsPath, QTextStream& out) {
    auto write = [&out](const QString& line) { out << singleLine(line) << '\n'; };
    QStringList failed;

    write(fileLine(settingsPath));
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
    // the data module's text replaces the password wherever it occurs,
    // which for a short password alters the rest of the text.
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

    bool free = false;
    write(terminalServerLine(settingsPath, free));
    if (!free) failed << QStringLiteral("terminal server");

    if (failed.isEmpty()) {
        write(QStringLiteral("Result: the console would start cleanly"));
    } else {
        write(QStringLiteral("Result: the console would not start cleanly (%1)")
                  .arg(failed.join(QStringLiteral(", "))));
    }
    out.flush();
    return failed.isEmpty() ? 0 : 1;
}

}  // namespace tivalo
