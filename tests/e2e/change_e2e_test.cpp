// A change in the catalogue reaches the terminals through the real pieces:
// the console's window (offscreen) following the database's change log
// (db/change-log.sql installed), the real terminal library on loopback and
// termsim; and a primary with its streaming standby, the console naming
// both.
//
// The terminal library reads arquivo.ini beside the running executable and
// starts its server once per process: the port is held once per process,
// and each test writes the file's database part before opening its window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <stdexcept>

#include "catalogue/change_feed.h"
#include "catalogue/uDM1.h"
#include "console/box_presenter.h"
#include "console/uPrincipal.h"
#include "e2e_support.h"

namespace tivalo::e2e {
namespace {

// Every wait ends as soon as its condition holds.
constexpr int kWaitMs = 60000;
// Well below the window's one-minute reload, so a change seen within it
// came through the log (the test checks that no full reload ran too).
constexpr int kChangeWaitMs = 20000;

const char* const kCoffee = "7896005000373";  // 18.90 in the demo catalogue

class RecordingPresenter : public BoxPresenter {
public:
    void showMessage(QWidget*, const QString& text, const QString&) override { messages << text; }
    void showError(QWidget*, const QString& text, const QString&) override { errors << text; }
    QStringList messages, errors;
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "change_e2e_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

std::string fileText(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return file.readAll().toStdString();
}

void installChangeLog(TestDatabase& db) { db.query(fileText(TIVALO_CHANGE_LOG_SQL)); }

std::string coffeePriceSql(const std::string& price) {
    return "update produto set preco = " + price +
           " where codproduto = (select codproduto from codigobarra where codigobarra = '" +
           kCoffee + "')";
}

class ChangesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        std::string error;
        port_ = processTerminalPort(&error);
        ASSERT_NE(port_, 0) << error;
    }
    void TearDown() override {
        if (window_) {
            EXPECT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
        }
        closeWindow();
    }

    void openWindow() {
        dm_ = std::make_unique<TDM1>(QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/arquivo.ini"));
        DM1 = dm_.get();
        window_ = std::make_unique<TFPrincipal>(*dm_, presenter_, [] { return false; });
        ASSERT_FALSE(window_->connectionFailed()) << presenter_.messages.join(u'\n').toStdString();
        window_->show();
        changes_ = window_->findChild<ChangeFeed*>(QStringLiteral("changeFeed"));
        ASSERT_NE(changes_, nullptr);
    }
    void closeWindow() {
        window_.reset();
        DM1 = nullptr;
        dm_.reset();
    }

    // The two lines a terminal gets for `barcode`.
    QStringList scan(const char* barcode) {
        Termsim terminal(port_, {QStringLiteral("scan"), QString::fromLatin1(barcode),
                                 QStringLiteral("--timeout"), QStringLiteral("30")});
        if (!terminal.waitForSuccess(kWaitMs)) return {terminal.errors()};
        return terminal.lines();
    }
    // Scans until the price line is `price`; whether it came within `ms`.
    bool answersPrice(const char* barcode, const QString& price, int ms) {
        QElapsedTimer clock;
        clock.start();
        do {
            if (scan(barcode).value(1) == price) return true;
        } while (clock.elapsed() < ms);
        return false;
    }
    bool following() {
        return pumpUntil([&] { return changes_->tracking(); }, kWaitMs);
    }

    RecordingPresenter presenter_;
    std::unique_ptr<TDM1> dm_;
    std::unique_ptr<TFPrincipal> window_;
    ChangeFeed* changes_ = nullptr;
    int port_ = 0;
};

// The test server of the environment, a database of the test's own with the
// demo catalogue and the change log, and the window on it.
class ChangesOnTheTestServerTest : public ChangesEndToEnd {
protected:
    void SetUp() override {
        ChangesEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        server_ = TestServer::required();
        db_ = std::make_unique<TestDatabase>(server_, QStringLiteral("change_e2e"));
        db_->loadDemoCatalogue();
        installChangeLog(*db_);
        writeSettings(server_, db_->name(), port_);
        openWindow();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(following());
        ASSERT_EQ(scan(kCoffee).value(1), QStringLiteral("R$18.9"));
    }
    void TearDown() override {
        ChangesEndToEnd::TearDown();
        db_.reset();
        QFile::remove(passwordFilePath());
    }

    TestServer server_;
    std::unique_ptr<TestDatabase> db_;
};

TEST_F(ChangesOnTheTestServerTest, ACommittedPriceIsAnsweredWithoutAFullReload) {
    db_->query(coffeePriceSql("19.90"));
    EXPECT_TRUE(answersPrice(kCoffee, QStringLiteral("R$19.9"), kChangeWaitMs));
    EXPECT_GE(changes_->deltasApplied(), 1);
    EXPECT_EQ(changes_->fullReloadsAsked(), 0);
}

// 1,000 transactions of one row each, sent on a schedule of 9 s, are each
// taken in by the polls, and not one full reload runs.
TEST_F(ChangesOnTheTestServerTest, ABurstOfSmallTransactionsIsFollowedWithoutAFullReload) {
    constexpr int kTransactions = 1000;
    constexpr int kScheduleMs = 9000;
    const std::string sql = coffeePriceSql("preco + 0.01");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kTransactions; ++i) {
        db_->query(sql);
        const qint64 at = static_cast<qint64>(i + 1) * kScheduleMs / kTransactions;
        pumpUntil([&] { return clock.elapsed() >= at; }, kWaitMs);
    }
    const qint64 burstMs = clock.elapsed();
    EXPECT_TRUE(answersPrice(kCoffee, QStringLiteral("R$28.9"), kChangeWaitMs));
    RecordProperty("deltas", changes_->deltasApplied());
    RecordProperty("burst_ms", static_cast<int>(burstMs));
    EXPECT_GE(changes_->deltasApplied(), 1);
    EXPECT_EQ(changes_->fullReloadsAsked(), 0);
}

// Two private clusters: a primary on 127.0.0.1 and its streaming standby on
// 127.0.0.2, the same port (scripts/pg start and standby). Both are stopped
// when it goes.
class Clusters {
public:
    Clusters() {
        if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
        // The server's user (postgres, when run as root) must reach it.
        QFile::setPermissions(folder_.path(), QFile::permissions(folder_.path()) | QFile::ExeGroup |
                                                  QFile::ExeOther | QFile::ReadGroup |
                                                  QFile::ReadOther);
    }
    ~Clusters() {
        for (const char* which : {"primary", "standby"})
            if (started_.contains(QLatin1String(which))) pg({"stop", path(which)});
    }
    Clusters(const Clusters&) = delete;
    Clusters& operator=(const Clusters&) = delete;

    QString path(const char* which) const { return folder_.filePath(QLatin1String(which)); }

    void startPrimary() {
        run({"start", path("primary"), "--listen", "127.0.0.1"});
        started_ << QStringLiteral("primary");
    }
    void startStandby() {
        run({"standby", path("standby"), path("primary"), "--listen", "127.0.0.2"});
        started_ << QStringLiteral("standby");
    }
    // Stops the primary, the event loop running meanwhile so the console
    // goes on answering.
    void stopPrimary() {
        const pid_t stop = startPg({QStringLiteral("stop"), path("primary")}, STDERR_FILENO);
        if (stop < 0) throw std::runtime_error("cannot run scripts/pg");
        int status = 0;
        if (!pumpUntil([&] { return ::waitpid(stop, &status, WNOHANG) == stop; }, kWaitMs))
            throw std::runtime_error("scripts/pg stop did not end");
        if (!exitedWell(status)) throw std::runtime_error("scripts/pg stop failed");
        started_.removeAll(QStringLiteral("primary"));
    }

    TestServer server(const char* which) const {
        TestServer s;
        s.host = QString::fromLatin1(which == std::string("primary") ? "127.0.0.1" : "127.0.0.2");
        s.port = QString::fromLatin1(read("primary", "port")).trimmed().toInt();
        s.user = QStringLiteral("tivalo");
        s.password = QString::fromLatin1(read("primary", "password")).trimmed();
        s.database = QStringLiteral("tivalo");
        return s;
    }

private:
    QByteArray read(const char* which, const char* file) const {
        QFile f(path(which) + u'/' + QLatin1String(file));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + f.fileName().toStdString());
        return f.readAll();
    }
    // Starts scripts/pg with `args`, its output to `to`; the process id, or
    // -1. By fork and exec: QProcess starts a child sharing this process's
    // memory until it execs, and the thread checker's state, shared with it,
    // then loses what this process's threads synchronise with later.
    static pid_t startPg(const QStringList& args, int to) {
        std::vector<QByteArray> words{QByteArrayLiteral(TIVALO_PG_SCRIPT)};
        for (const QString& arg : args) words.push_back(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(to, 1);
            ::dup2(to, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    static bool exitedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    static bool pg(const QStringList& args, QString* output = nullptr) {
        // Its output goes to a file: a server it starts keeps what it was
        // given as standard output.
        QTemporaryFile said;
        if (!said.open()) return false;
        const pid_t pid = startPg(args, said.handle());
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
        if (output) {
            said.seek(0);
            *output = QString::fromLocal8Bit(said.readAll());
        }
        return exitedWell(status);
    }

    static void run(const QStringList& args) {
        QString output;
        if (!pg(args, &output))
            throw std::runtime_error("scripts/pg " + args.join(u' ').toStdString() + ": " +
                                     output.toStdString());
    }

    QTemporaryDir folder_;
    QStringList started_;
};

class PrimaryAndStandbyTest : public ChangesEndToEnd {};

// [bd] host=127.0.0.1,127.0.0.2: the console starts on the primary and
// follows its change log; the primary stopped, the feed's session fails,
// which gives one full reload, from the standby, with a price changed on
// the primary before the stop; the feed then follows the standby's log
// (reads only). Every scan meanwhile is answered (from the list the
// console holds).
TEST_F(PrimaryAndStandbyTest, ThePrimaryStoppedOneFullReloadComesFromTheStandby) {
    Clusters clusters;
    clusters.startPrimary();
    const TestServer primary = clusters.server("primary");
    auto db = std::make_unique<TestDatabase>(primary, QStringLiteral("standby_e2e"));
    db->loadDemoCatalogue();
    installChangeLog(*db);
    clusters.startStandby();
    TestServer standby = clusters.server("standby");
    standby.database = db->name();
    TestDatabase::Rows rows;

    // The settings name both; the password comes from a password file for
    // either host.
    TestServer both = primary;
    both.host = QStringLiteral("*");
    writeSettings(both, db->name(), port_);
    {
        QFile ini(QCoreApplication::applicationDirPath() + QStringLiteral("/arquivo.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadWrite));
        QString text = QString::fromUtf8(ini.readAll());
        text.replace(QStringLiteral("host=*"), QStringLiteral("host=127.0.0.1,127.0.0.2"));
        ini.resize(0);
        ini.write(text.toUtf8());
    }
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(following());
    ASSERT_EQ(scan(kCoffee).value(1), QStringLiteral("R$18.9"));

    // A change on the primary, replayed by the standby.
    db->query(coffeePriceSql("21.90"));
    PGconn* onStandby = nullptr;
    {
        const QByteArray conninfo = QStringLiteral(
                                        "host=127.0.0.2 port=%1 user=tivalo dbname=%2 "
                                        "connect_timeout=10")
                                        .arg(standby.port)
                                        .arg(standby.database)
                                        .toUtf8();
        onStandby = PQconnectdb(conninfo.constData());
    }
    struct Finish {
        PGconn* c;
        ~Finish() { PQfinish(c); }
    } finish{onStandby};
    ASSERT_EQ(PQstatus(onStandby), CONNECTION_OK) << PQerrorMessage(onStandby);
    auto standbyValue = [&](const std::string& sql) {
        PGresult* r = PQexec(onStandby, sql.c_str());
        std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                                ? PQgetvalue(r, 0, 0)
                                : std::string("error: ") + PQerrorMessage(onStandby);
        PQclear(r);
        return value;
    };
    const std::string coffeePrice = std::string(
                                        "select preco from produto p join codigobarra cb "
                                        "using (codproduto) where cb.codigobarra = '") +
                                    kCoffee + "'";
    ASSERT_TRUE(pumpUntil([&] { return standbyValue(coffeePrice) == "21.90"; }, kWaitMs))
        << standbyValue(coffeePrice);
    EXPECT_EQ(standbyValue("select pg_is_in_recovery()::text"), "true");

    // Terminals scanning through the switch.
    QTemporaryDir codes;
    ASSERT_TRUE(codes.isValid());
    {
        QFile file(codes.filePath(QStringLiteral("codes")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kCoffee) + "\n");
    }
    Termsim load(port_,
                 {QStringLiteral("load"), QStringLiteral("--terminals"), QStringLiteral("2"),
                  QStringLiteral("--rate"), QStringLiteral("20"), QStringLiteral("--seconds"),
                  QStringLiteral("8"), QStringLiteral("--codes"),
                  codes.filePath(QStringLiteral("codes")), QStringLiteral("--json")});
    QElapsedTimer clock;
    clock.start();
    pumpUntil([&] { return clock.elapsed() > 1000; }, kWaitMs);

    clusters.stopPrimary();
    // Should that reload fail (below), the minute's reload reads the
    // standby: up to a minute more.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return changes_->fullReloadsAsked() == 1 && !dm_->reloading() && changes_->tracking();
        },
        2 * kWaitMs))
        << "full reloads asked: " << changes_->fullReloadsAsked();
    // A reload that meets the primary in the middle of its shutdown (a busy
    // machine makes that likely) fails once, with the primary's own words;
    // nothing else may fail.
    EXPECT_LE(presenter_.errors.size(), 1) << presenter_.errors.join(u'\n').toStdString();
    for (const QString& error : presenter_.errors)
        EXPECT_TRUE(error.contains(QStringLiteral("\"127.0.0.1\""))) << error.toStdString();
    // Both sessions on the standby (the feed's from its next poll).
    for (const char* name : {"buscapreco", "buscapreco-changes"}) {
        const std::string sessions = std::string(
                                         "select count(*)::text from pg_stat_activity where "
                                         "datname = current_database() and application_name = '") +
                                     name + "'";
        EXPECT_TRUE(pumpUntil([&] { return standbyValue(sessions) == "1"; }, kWaitMs))
            << name << ": " << standbyValue(sessions);
    }
    EXPECT_EQ(scan(kCoffee).value(1), QStringLiteral("R$21.9"));
    EXPECT_EQ(changes_->fullReloadsAsked(), 1);

    ASSERT_TRUE(load.waitForSuccess(kWaitMs)) << load.errors().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(load.lines().value(0).toUtf8()).object();
    EXPECT_GT(result.value(QStringLiteral("sent")).toInteger(), 0)
        << load.lines().join(u'\n').toStdString();
    EXPECT_EQ(result.value(QStringLiteral("lost")).toInteger(), 0)
        << load.lines().join(u'\n').toStdString();
    closeWindow();
    db.reset();
    QFile::remove(passwordFilePath());
}

}  // namespace
}  // namespace tivalo::e2e
