// buscapreco --check against the private PostgreSQL: each line and the exit
// status for a good database, one that is down, one that refuses the login,
// failing queries, a missing settings file and a terminal port in use. The
// password is never written, and no line is altered to hide it.
#include "console/settings_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include "stderr_capture.h"
#include "data_module_fixture.h"
#include "held_port.h"

namespace tivalo {
namespace {

const QString kCleanly = QStringLiteral("Result: the console would start cleanly");
const QString kNotConnected = QStringLiteral(
    "Result: the console would not start cleanly "
    "(connection, configuration query, product query)");

struct CheckRun {
    int status = -1;
    QString output;
    // The "Settings file:" line, then the steps from "Database:" on.
    QStringList lines;
    // The lines between: the file's findings, their count, the running
    // console.
    QStringList file;
};

CheckRun check(const QString& settingsPath) {
    CheckRun run;
    QTextStream out(&run.output);
    run.status = runSettingsCheck(settingsPath, out);
    QStringList all = run.output.split('\n');
    if (all.value(all.size() - 1).isEmpty()) all.removeLast();
    qsizetype database = 1;
    while (database < all.size() && !all[database].startsWith("Database: ")) ++database;
    run.lines << all.value(0);
    run.file = all.mid(1, database - 1);
    run.lines << all.mid(database);
    return run;
}

std::string describe(const CheckRun& run) { return run.output.toStdString(); }

// A socket listening on a loopback port of its own while it lives.
class Listener {
public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }  // 0 when it could not listen

private:
    int fd_;
    int port_ = 0;
};

class SettingsCheckTest : public DataModuleFixture {
protected:
    void SetUp() override {
        DataModuleFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(terminalPort_.port(), 0) << terminalPort_.error();
        const TestDatabase::Rows version = db_->query("show server_version");
        serverVersion_ = QString::fromStdString(*version.at(0).at(0));
    }
    void TearDown() override {
        for (const QString& role : roles_) {
            db_->query("drop owned by " + role.toStdString());
            db_->query("drop role " + role.toStdString());
        }
        DataModuleFixture::TearDown();
    }

    // arquivo.ini for the test database (writeSettings) with [termlink] on
    // a loopback port held free for a listener, or `termlink` as given.
    void writeAll(SettingsKeys overrides = {}, const QString& termlink = QString()) {
        writeSettings(std::move(overrides));
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(termlink.isNull() ? QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n")
                                           .arg(terminalPort_.port())
                                           .toUtf8()
                                     : termlink.toUtf8());
    }

    // A login role of the test's own with `password`, which may read the
    // shop's tables.
    QString roleWithPassword(const QString& password) {
        const QString role =
            QStringLiteral("settings_check_%1_%2").arg(::getpid()).arg(roles_.size());
        const TestDatabase::Rows create =
            db_->query("select format('create role %I login password %L', $1::text, $2::text)",
                       {role.toStdString(), password.toStdString()});
        db_->query(*create.at(0).at(0));
        roles_ << role;
        db_->query("grant select on all tables in schema public to " + role.toStdString());
        return role;
    }

    QString databaseLine(const QString& user, const QString& password) const {
        return QStringLiteral("Database: host %1, port %2, user %3, database %4; password: %5")
            .arg(server_.host, QString::number(server_.port), user, db_->name(), password);
    }
    QString terminalFree() const {
        return QStringLiteral("Terminal server: 127.0.0.1:%1 is free to listen on")
            .arg(terminalPort_.port());
    }

    static inline const QString kSenhaSet = QStringLiteral("senha in the settings file");

    const test::HeldPort terminalPort_{test::HeldPort::For::kListener};
    QString serverVersion_;
    QStringList roles_;
};

// Every line of a database that works, and status 0.
TEST_F(SettingsCheckTest, AGoodDatabaseGivesEveryLineAndStatusZero) {
    ASSERT_NO_THROW(db_->loadDemoCatalogue());
    writeAll();
    const TestDatabase::Rows products = db_->query(TDM1::kProductQueryText);
    ASSERT_GE(products.size(), 50u);

    const CheckRun run = check(iniPath());
    EXPECT_EQ(run.status, 0) << describe(run);
    ASSERT_EQ(run.lines.size(), 8) << describe(run);
    EXPECT_EQ(run.lines[0], "Settings file: " + iniPath() + " (UTF-8, 14 lines)");
    EXPECT_EQ(run.file, QStringList({"Settings: 0 errors, 0 warnings",
                                     "Running console: none on " + iniPath()}));
    EXPECT_EQ(run.lines[1], databaseLine(server_.user, kSenhaSet));
    EXPECT_EQ(run.lines[2], "Connection: connected");
    EXPECT_EQ(run.lines[3], "Server version: " + serverVersion_);
    EXPECT_EQ(run.lines[4],
              "Configuration query: pdvpesquisaf8avancadacodigobarrascomcampo1 = true");
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Product query: %1 rows in [0-9]+\\.[0-9] ms$").arg(products.size()))
            .match(run.lines[5])
            .hasMatch())
        << run.lines[5].toStdString();
    EXPECT_EQ(run.lines[6], terminalFree());
    EXPECT_EQ(run.lines[7], kCleanly);
    EXPECT_FALSE(run.output.contains(server_.password)) << describe(run);
}

// The flag of the configuration query as the server holds it.
TEST_F(SettingsCheckTest, TheConfigurationLineGivesTheFlagAsTheServerHasIt) {
    const struct {
        const char* rows;  // inserted into configuracao
        const char* line;
    } cases[] = {
        {"(true)", "pdvpesquisaf8avancadacodigobarrascomcampo1 = true"},
        {"(false)", "pdvpesquisaf8avancadacodigobarrascomcampo1 = false"},
        {"(null)", "pdvpesquisaf8avancadacodigobarrascomcampo1 = NULL"},
        {"", "no row"},
    };
    writeAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        db_->query("delete from configuracao");
        if (*c.rows) {
            db_->query(std::string("insert into configuracao "
                                   "(pdvpesquisaf8avancadacodigobarrascomcampo1) values ") +
                       c.rows);
        }
        const CheckRun run = check(iniPath());
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.lines.value(4), QStringLiteral("Configuration query: ") + c.line);
        EXPECT_TRUE(run.lines.value(5).startsWith("Product query: 0 rows in ")) << describe(run);
    }
}

// What each failure prints, on its own line, and status 1. The lines that
// follow a failed connection say the queries did not run.
TEST_F(SettingsCheckTest, EachFailureIsTheLineOfItsStepAndStatusOne) {
    const test::HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    const QString notRun = QStringLiteral("not run (not connected)");
    const QString kBadPortNotConnected = QStringLiteral(
        "Result: the console would not start cleanly "
        "(settings file, connection, configuration query, product query)");
    const struct {
        const char* name;
        SettingsKeys settings;
        const char* sql;
        int line;          // the failing step's line
        QString expected;  // that line starts with it
        QString contains;  // and holds it
        QString result;
    } cases[] = {
        {"database down",
         {{"porta", QString::number(closed.port())}},
         "",
         2,
         "Connection: failed: ",
         QStringLiteral("port %1 failed: Connection refused").arg(closed.port()),
         kNotConnected},
        {"wrong password",
         {{"senha", QStringLiteral("not-the-password")}},
         "",
         2,
         "Connection: failed: ",
         QStringLiteral("password authentication failed for user \"%1\"").arg(server_.user),
         kNotConnected},
        {"unknown database",
         {{"nome", QStringLiteral("no_such_database")}},
         "",
         2,
         "Connection: failed: ",
         "database \"no_such_database\" does not exist",
         kNotConnected},
        {"port that is no number",
         {{"porta", QStringLiteral("abc")}},
         "",
         2,
         "Connection: failed: 'abc' is not a valid integer value",
         "",
         kBadPortNotConnected},
        {"port out of range",
         {{"porta", QStringLiteral("70000")}},
         "",
         2,
         "Connection: failed: Invalid port 70000",
         "",
         kBadPortNotConnected},
        {"no barcode table",
         {},
         "drop table codigobarra",
         5,
         "Product query: failed: relation \"codigobarra\" does not exist",
         "",
         "Result: the console would not start cleanly (product query)"},
        {"no configuration table",
         {},
         "drop table configuracao",
         4,
         "Configuration query: failed: relation \"configuracao\" does not exist",
         "",
         "Result: the console would not start cleanly (configuration query, product query)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.sql) db_->query(c.sql);
        writeAll(c.settings);
        const CheckRun run = check(iniPath());
        EXPECT_EQ(run.status, 1) << describe(run);
        ASSERT_EQ(run.lines.size(), 8) << describe(run);
        EXPECT_TRUE(run.lines[c.line].startsWith(c.expected)) << describe(run);
        EXPECT_TRUE(run.lines[c.line].contains(c.contains)) << describe(run);
        if (c.line == 2) {
            EXPECT_EQ(run.lines[3], "Server version: unknown (not connected)");
            EXPECT_EQ(run.lines[4], "Configuration query: " + notRun);
            EXPECT_EQ(run.lines[5], "Product query: " + notRun);
        }
        if (c.line == 4) {
            EXPECT_EQ(run.lines[5], "Product query: not run (the configuration query failed)");
        }
        EXPECT_EQ(run.lines[6], terminalFree()) << "the terminal port is checked all the same";
        EXPECT_EQ(run.lines[7], c.result);
        EXPECT_FALSE(run.output.contains(server_.password)) << describe(run);
        EXPECT_FALSE(run.output.contains("not-the-password")) << describe(run);
    }
}

// The password is given to libpq alone, so no line holds it and none needs
// altering: with passwords of one letter, one that libpq's messages are full
// of, and a long one, right or wrong, the lines are those of any other
// password.
TEST_F(SettingsCheckTest, NoLineHoldsThePasswordAndNoneIsAltered) {
    const QString kLong =
        QStringLiteral("Tr0ub4dor&3-correct-horse-battery-staple-%1").arg(::getpid());
    const QString other = roleWithPassword(QStringLiteral("the-right-password"));
    writeAll({{"login", other}, {"senha", QStringLiteral("some-wrong-password")}});
    const CheckRun wrong = check(iniPath());
    ASSERT_EQ(wrong.lines.size(), 8) << describe(wrong);
    ASSERT_TRUE(wrong.lines[2].contains(
        QStringLiteral("password authentication failed for user \"%1\"").arg(other)))
        << describe(wrong);

    for (const QString& password : {QStringLiteral("x"), QStringLiteral("e"), kLong}) {
        SCOPED_TRACE(password.toStdString());
        // Wrong: the lines of any wrong password.
        writeAll({{"login", other}, {"senha", password}});
        const CheckRun refused = check(iniPath());
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output, wrong.output);

        // Right: every line as with any other password.
        const QString role = roleWithPassword(password);
        writeAll({{"login", role}, {"senha", password}});
        const CheckRun right = check(iniPath());
        EXPECT_EQ(right.status, 0) << describe(right);
        ASSERT_EQ(right.lines.size(), 8) << describe(right);
        EXPECT_EQ(right.lines[1], databaseLine(role, kSenhaSet));
        EXPECT_EQ(right.lines[2], "Connection: connected");
        EXPECT_EQ(right.lines[3], "Server version: " + serverVersion_);
        EXPECT_EQ(right.lines[4], "Configuration query: no row");
        EXPECT_TRUE(right.lines[5].startsWith("Product query: 0 rows in ")) << describe(right);
        EXPECT_EQ(right.lines[6], terminalFree());
        EXPECT_EQ(right.lines[7], kCleanly);
        if (password == kLong) {
            EXPECT_FALSE(right.output.contains(password)) << describe(right);
            EXPECT_FALSE(refused.output.contains(password)) << describe(refused);
        }
    }
}

// Without senha the line names the source libpq really takes the password
// from, and the connection agrees: PGPASSWORD, a line of the password file
// PGPASSFILE names, or none: no such line, no such file, or a file others
// may read (which libpq ignores).
TEST_F(SettingsCheckTest, WithoutSenhaTheLineNamesThePasswordsRealSource) {
    const QString pgpass = dir_.filePath(QStringLiteral("pgpass"));
    const QString file = QStringLiteral("the password file %1 (PGPASSFILE)").arg(pgpass);
    const QString wanted = QStringLiteral("%1:%2:%3:%4")
                               .arg(server_.host)
                               .arg(server_.port)
                               .arg(db_->name(), server_.user);
    const QString none = QStringLiteral("none (senha is not in the settings file; %1)");
    const struct {
        const char* name;
        std::optional<QString> line;  // the password file's password, nullopt: no line
        bool remove;                  // no password file
        bool othersRead;              // the file readable by its group
        QString variable;             // PGPASSWORD
        QString source;
        bool connects;
    } cases[] = {
        {"a line of the password file", server_.password, false, false, "",
         file + ", line 1 for " + wanted, true},
        {"no line for the server", std::nullopt, false, false, "",
         none.arg(file + " has no line for " + wanted), false},
        {"no password file", server_.password, true, false, "", none.arg(file + " does not exist"),
         false},
        {"a password file others may read", server_.password, false, true, "",
         none.arg(file + " may be read by others, so libpq ignores it (chmod 0600)"), false},
        {"PGPASSWORD", std::nullopt, false, false, server_.password,
         "PGPASSWORD of the environment (senha is not in the settings file)", true},
    };
    writeAll({{"senha", std::nullopt}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        usePasswordFile(c.line);
        if (c.remove) ASSERT_TRUE(QFile::remove(pgpass));
        if (c.othersRead) {
            ASSERT_TRUE(QFile::setPermissions(
                pgpass, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        }
        usePasswordVariable(c.variable);
        const CheckRun run = check(iniPath());
        EXPECT_EQ(run.lines.value(1), databaseLine(server_.user, c.source)) << describe(run);
        EXPECT_EQ(run.lines.value(2) == "Connection: connected", c.connects) << describe(run);
        EXPECT_FALSE(run.output.contains(server_.password)) << describe(run);
    }
}

// A settings file that is missing or cannot be read: the defaults, said
// so, on the first line and once in the log, in the words the console's
// start uses. Whether they reach a database and a free port depends on the
// machine; the status follows the result line.
TEST_F(SettingsCheckTest, AMissingOrUnreadableFileSaysTheDefaultsAreUsed) {
    const QString defaults =
        QStringLiteral("; using the defaults (postgres@127.0.0.1:5432, database tivalo)");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    // Missing, the file beside the program gives the defaults as the
    // program takes them; one that cannot be read is a fault of its own.
    const struct {
        QString path;
        QString notice;
        bool fault;
        QString advice;  // after the notice on the check's line
    } cases[] = {
        {dir_.filePath("absent/arquivo.ini"),
         dir_.filePath("absent/arquivo.ini") + ": no such settings file" + defaults, false, ""},
        {dir_.filePath("folder.ini"),
         dir_.filePath("folder.ini") + ": cannot read the settings file: Is a directory" + defaults,
         true,
         QStringLiteral(" \u2014 the console would run on the defaults. Check that the account "
                        "that runs the console may read the file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        StderrCapture log;
        const CheckRun run = check(c.path);
        const QString logged = QString::fromUtf8(log.take());
        EXPECT_EQ(logged.count(c.notice), 1) << logged.toStdString();
        ASSERT_EQ(run.lines.size(), 8) << describe(run);
        EXPECT_EQ(run.lines[0], "Settings file: " + c.notice + c.advice) << describe(run);
        EXPECT_TRUE(run.lines[1].startsWith(
            "Database: host 127.0.0.1, port 5432, user postgres, database tivalo; password: "))
            << describe(run);
        EXPECT_TRUE(run.lines[1].contains("senha is not in the settings file")) << describe(run);
        EXPECT_TRUE(run.lines[6].startsWith("Terminal server: ")) << describe(run);
        EXPECT_TRUE(run.lines[6].contains("0.0.0.0:6150")) << describe(run);
        EXPECT_EQ(run.status, run.lines[7] == kCleanly ? 0 : 1) << describe(run);
        EXPECT_EQ(run.lines[7].contains("(settings file"), c.fault) << describe(run);
        if (c.fault) EXPECT_EQ(run.status, 1);
    }
}

// The terminal server's address: taken (something listens there) or not a
// setting the library accepts, in the library's words; the database steps
// all succeed and the status is still 1.
TEST_F(SettingsCheckTest, ATerminalAddressThatCannotBeListenedOnIsStatusOne) {
    const Listener listener;
    ASSERT_NE(listener.port(), 0);
    const QString inFile = QStringLiteral(
        "Result: the console would not start cleanly (settings file, terminal server)");
    const QString unserved = QStringLiteral(
        " \u2014 no terminal could reach the console, so none would get a price. ");
    const QString keysAdvice = QStringLiteral(
        "Give [termlink] endereco in arquivo.ini an IP address of this computer (0.0.0.0 for all "
        "of them) and porta a port from 1 to 65535 that no other program uses (from 1024 up "
        "unless the console runs as root).");
    const struct {
        const char* name;
        QString section;
        QString line;
        QString result;
    } cases[] = {
        {"port in use",
         QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(listener.port()),
         QStringLiteral("Terminal server: cannot listen on 127.0.0.1:%1: Address already in use")
                 .arg(listener.port()) +
             unserved +
             "Check that no other program listens on that address and port, or give [termlink] "
             "porta in arquivo.ini a free one.",
         "Result: the console would not start cleanly (terminal server)"},
        {"port that is no number", "[termlink]\nporta=abc\n",
         "Terminal server: porta 'abc' in " + iniPath() + " is not a port number (1 to 65535)" +
             unserved + keysAdvice,
         inFile},
        {"address that is no address", "[termlink]\nendereco=caixa-1\n",
         "Terminal server: endereco 'caixa-1' in " + iniPath() + " is not an IP address" +
             unserved + keysAdvice,
         inFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll({}, c.section);
        const CheckRun run = check(iniPath());
        EXPECT_EQ(run.status, 1) << describe(run);
        ASSERT_EQ(run.lines.size(), 8) << describe(run);
        EXPECT_EQ(run.lines[2], "Connection: connected");
        EXPECT_EQ(run.lines[6], c.line);
        EXPECT_EQ(run.lines[7], c.result);
    }
}

}  // namespace
}  // namespace tivalo
