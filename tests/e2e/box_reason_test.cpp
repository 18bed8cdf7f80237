// The start-up's boxes with their reasons, through the real pieces: the
// program entry with the real QMessageBox (offscreen), the private
// PostgreSQL and the real terminal library. Each box's text is its own,
// byte for byte; beside it, as the box's informative text, what libpq or the
// terminal library said, unaltered; and the password is in no text the
// program writes.
//
// The terminal library reads the arquivo.ini beside the running executable,
// so this program lives in a folder of its own and its tests share that file
// (one at a time).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <set>
#include <vector>

#include "catalogue/uDM1.h"
#include "common/qt/log_output.h"
#include "console/box_presenter.h"
#include "console/program.h"
#include "engine/server_start.h"
#include "stderr_capture.h"
#include "console/uPrincipal.h"
#include "held_port.h"
#include "test_database.h"

namespace tivalo::test {
namespace {

struct SeenBox {
    QByteArray text;  // UTF-8, to compare byte for byte
    QString informative;
    QString detailed;
};

// Runs the program entry on `settings`, reading every box that opens and
// closing it with OK; a window that shows once a box has been seen is
// closed too. What the boxes said, in order.
std::vector<SeenBox> runReadingTheBoxes(const QString& settings, int* status) {
    std::vector<SeenBox> seen;
    QMessageBox* current = nullptr;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box != current) {
            current = box;
            seen.push_back({box->text().toUtf8(), box->informativeText(), box->detailedText()});
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (box) return;
        current = nullptr;
        // Once its boxes are read (or after 30 s), a window that started.
        if (FPrincipal && FPrincipal->isVisible() && (!seen.empty() || clock.elapsed() > 30000))
            FPrincipal->close();
    });
    watcher.start();
    MessageBoxPresenter presenter(applicationTitle());
    *status = runProgram(settings, presenter);
    return seen;
}

// The settings file beside this executable, which the terminal library
// reads too.
QString settingsBesideTheProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("arquivo.ini"));
}

void writeFile(const QString& path, const QString& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

struct Target {
    QString host;
    int port;
    QString user;
    QString database;
    QString password;
};

// What libpq itself says when a connection to `target` fails, trimmed as
// the program takes it.
QString libpqsOwnWords(const Target& t) {
    const QByteArray host = t.host.toUtf8(), port = QByteArray::number(t.port),
                     user = t.user.toUtf8(), database = t.database.toUtf8(),
                     password = t.password.toUtf8();
    const char* keys[] = {"host", "port", "user", "dbname", "password", "connect_timeout", nullptr};
    const char* values[] = {host.constData(),
                            port.constData(),
                            user.constData(),
                            database.constData(),
                            password.constData(),
                            "15",
                            nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    const QString words = PQstatus(conn) == CONNECTION_OK
                              ? QStringLiteral("(it connected)")
                              : QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    PQfinish(conn);
    return words;
}

class BoxReasonTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString missing;
        server_ = TestServer::fromEnvironment(&missing);
        ASSERT_TRUE(server_) << "the test PostgreSQL is not set: " << missing.toStdString();
    }
    void TearDown() override {
        QFile::remove(settingsBesideTheProgram());
        QFile::remove(settingsBesideTheProgram() + QStringLiteral(".lock"));
    }
    std::optional<TestServer> server_;
};

// A refused connection, a wrong password and a database that does not
// exist, each with passwords of one letter (found in libpq's messages or
// not) and a long one.
TEST_F(BoxReasonTest, AFailedConnectionsBoxCarriesLibpqsReasonAndNoPassword) {
    const HeldPort closed;  // nothing listens on it
    ASSERT_NE(closed.port(), 0) << closed.error();
    const QString longPassword = QStringLiteral("Tr0ub4dor-and-3-horses-battery-staple-9931");
    const QString right = server_->password;
    struct Case {
        const char* name;
        Target target;
    };
    std::vector<Case> cases;
    for (const QString& password : {QStringLiteral("x"), QStringLiteral("e"), longPassword}) {
        cases.push_back({"refused connection",
                         {server_->host, closed.port(), server_->user, "tivalo", password}});
        cases.push_back(
            {"wrong password", {server_->host, server_->port, server_->user, "tivalo", password}});
    }
    cases.push_back({"database that does not exist",
                     {server_->host, server_->port, server_->user, "no_such_database", right}});

    std::set<QString> logged;  // the log writes a line that comes again once a minute
    for (const Case& c : cases) {
        const Target& t = c.target;
        SCOPED_TRACE(std::string(c.name) + ", password " + t.password.toStdString());
        writeFile(settingsBesideTheProgram(),
                  QStringLiteral("[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\nsenha=%4\n"
                                 "porta=%5\n")
                      .arg(t.host, t.database, t.user, t.password)
                      .arg(t.port));
        const QString words = libpqsOwnWords(t);
        ASSERT_NE(words, QStringLiteral("(it connected)"));

        StderrCapture errorOutput;
        int status = -1;
        const std::vector<SeenBox> boxes = runReadingTheBoxes(settingsBesideTheProgram(), &status);
        const QString written = QString::fromUtf8(errorOutput.take());

        EXPECT_EQ(status, 1);
        ASSERT_EQ(boxes.size(), 1u) << written.toStdString();
        EXPECT_EQ(boxes[0].text, QByteArray(TDM1::kConnectFailedMessage));
        const QString reason = QStringLiteral("database %1 on %2 port %3 as %4: %5")
                                   .arg(t.database, t.host)
                                   .arg(t.port)
                                   .arg(t.user, words);
        // Its words first; what the failure means and what to do follow
        // in the operator's language.
        EXPECT_EQ(boxes[0].informative.section(QStringLiteral("\n\n"), 0, 0), reason);
        EXPECT_EQ(boxes[0].detailed, QString());
        if (logged.insert(reason).second) {
            EXPECT_TRUE(written.contains(QStringLiteral("reason: ") + singleLine(reason)))
                << written.toStdString();
        }
        if (t.password.size() > 1) {
            for (const QString& text :
                 {QString::fromUtf8(boxes[0].text), boxes[0].informative, written})
                EXPECT_FALSE(text.contains(t.password)) << text.toStdString();
        }
    }
}

TEST_F(BoxReasonTest, AServerStartOnAPortInUseCarriesTheLibrarysReason) {
    const TestDatabase db(*server_, QStringLiteral("box_reason"));
    const HeldPort taken(HeldPort::For::kInUse);
    ASSERT_NE(taken.port(), 0);
    writeFile(settingsBesideTheProgram(),
              QStringLiteral("[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\nsenha=%4\nporta=%5\n"
                             "[termlink]\nendereco=127.0.0.1\nporta=%6\n")
                  .arg(server_->host, db.name(), server_->user, server_->password)
                  .arg(server_->port)
                  .arg(taken.port()));

    int status = -1;
    const std::vector<SeenBox> boxes = runReadingTheBoxes(settingsBesideTheProgram(), &status);

    EXPECT_EQ(status, 0) << "the console went on and was closed";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kServerStartFailed.toUtf8());
    EXPECT_EQ(boxes[0].informative.section(QStringLiteral("\n\n"), 0, 0),
              QStringLiteral("termlink: cannot listen on 127.0.0.1:%1: Address already in use")
                  .arg(taken.port()));
}

}  // namespace
}  // namespace tivalo::test
