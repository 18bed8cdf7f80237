// The program itself, end to end: the buscapreco executable copied into a
// folder of its own with its arquivo.ini, on a test database, with the real
// terminal library listening on loopback, answering a simulated terminal.
#include <QFile>
#include <QProcess>
#include <QThread>

#include "console_fixture.h"

namespace tivalo::test {
namespace {

class ProgramTest : public ConsoleTest {
protected:
    void TearDown() override {
        if (console_.state() != QProcess::NotRunning) {
            console_.kill();
            console_.waitForFinished(10000);
        }
        ConsoleTest::TearDown();
    }

    // Runs termsim with `args` on the console's terminal port; its output
    // lines, or nullopt when it failed.
    std::optional<QStringList> termsim(QStringList args) {
        QProcess terminal;
        terminal.start(
            QStringLiteral(TIVALO_TERMSIM),
            QStringList{"scan", "--port", QString::number(port_), "--timeout", "5"} + args);
        if (!terminal.waitForFinished(20000) || terminal.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(terminal.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    QProcess console_;
    quint16 port_ = 0;
};

TEST_F(ProgramTest, StartsFromItsOwnFolderAndAnswersATerminal) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("buscapreco");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TIVALO_BUSCAPRECO), program));
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::permissions(QStringLiteral(TIVALO_BUSCAPRECO))));
    port_ = freeLoopbackPort();
    ASSERT_NE(port_, 0);
    const QString ini = folder.filePath("arquivo.ini");
    writeSettings(ini, QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n"
                                      "[BP]\nline1=Oferta\nline2=Hoje\ntimeex=3\n")
                           .arg(port_));
    QFile settings(ini);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray written = settings.readAll();
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console_.setProcessEnvironment(env);
    console_.setProcessChannelMode(QProcess::ForwardedChannels);
    console_.start(program, {});
    ASSERT_TRUE(console_.waitForStarted(10000));

    // Until the start-up has connected the database and started the server.
    std::optional<QStringList> reply;
    for (int attempt = 0; attempt < 120 && !reply; ++attempt) {
        ASSERT_EQ(console_.state(), QProcess::Running) << "the console ended";
        reply = termsim({QString::fromLatin1(kCafeBarcode)});
        if (!reply) QThread::msleep(250);
    }
    ASSERT_TRUE(reply) << "no price reply from the console";
    ASSERT_EQ(reply->size(), 2) << reply->join('|').toStdString();
    EXPECT_EQ((*reply)[0], QStringLiteral("CAFé TORRADO MOíDO E"));
    EXPECT_TRUE((*reply)[1] == "R$12.5" || (*reply)[1] == "R$12,5") << (*reply)[1].toStdString();

    EXPECT_EQ(termsim({QStringLiteral("0000")}), (QStringList{"PRODUTO", "NAO LOCALIZADO"}));

    // Ended from outside (as at a logoff): the close handler does not run.
    console_.terminate();
    ASSERT_TRUE(console_.waitForFinished(10000));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), written) << "arquivo.ini is not written";
}

}  // namespace
}  // namespace tivalo::test
