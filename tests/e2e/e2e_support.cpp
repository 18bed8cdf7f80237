/*
 * Gives the end-to-end tests their settings, their port and their terminal subprocesses. A test
 * takes the port held for the process, writes settings naming it, then starts terminals against
 * that port. Each terminal's output gathers in one buffer, which the line queries split afresh on
 * every call, while the waits keep the event loop running.
 */
#include "e2e_support.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <stdexcept>
#include <vector>

#include "held_port.h"
#include "settings_file.h"

namespace tivalo::e2e {

QString passwordFilePath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/e2e-%1.pgpass").arg(getpid());
}

QString writeSettings(const TestServer& server, const QString& database, int port) {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString passFile = passwordFilePath();
    {
        QFile pass(passFile);
        if (!pass.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + passFile.toStdString());
        // Set before the password is written: libpq ignores a password file that group or others
        // can access.
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Backslashes go first, or those added before colons would be doubled: a:b\c becomes
        // a\:b\\c.
        auto field = [](QString v) {
            return v.replace(u'\\', QStringLiteral("\\\\")).replace(u':', QStringLiteral("\\:"));
        };
        pass.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(field(server.host), QString::number(server.port), field(server.user),
                            field(server.password))
                       .toUtf8());
    }
    qputenv("PGPASSFILE", passFile.toUtf8());

    const QString path = dir + QStringLiteral("/arquivo.ini");
    test::writeSettingsFile(
        path, test::consoleSections(server, database, port, /*withPassword=*/false));
    return path;
}

Termsim::Termsim(int port, const QStringList& args) : process_(std::make_unique<QProcess>()) {
    process_->setProgram(QStringLiteral(TIVALO_TERMSIM_PATH));
    process_->setArguments(QStringList{args.value(0), QStringLiteral("--host"),
                                       QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                       QString::number(port)} +
                           args.mid(1));
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput,
                     [this] { out_ += process_->readAllStandardOutput(); });
    process_->start();
    if (!process_->waitForStarted(30000))
        throw std::runtime_error("cannot start " TIVALO_TERMSIM_PATH);
}

Termsim::~Termsim() {
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QStringList Termsim::lines() {
    out_ += process_->readAllStandardOutput();
    QStringList all = QString::fromUtf8(out_).split(u'\n');
    // Empty output splits into one empty string, so there is always an element to remove.
    all.removeLast();  // the part after the last line break is not a line yet
    return all;
}

// Reading drains the channel, so a second call returns only what came since.
QString Termsim::errors() { return QString::fromUtf8(process_->readAllStandardError()); }

bool Termsim::waitForLine(const QString& line, int timeoutMs, bool prefix) {
    return pumpUntil(
        [&] {
            // Searches from the first line, so one printed before the call also counts.
            for (const QString& l : lines()) {
                if (prefix ? l.startsWith(line) : l == line) return true;
            }
            return false;
        },
        timeoutMs);
}

bool Termsim::waitForSuccess(int timeoutMs) {
    const bool ended =
        pumpUntil([&] { return process_->state() == QProcess::NotRunning; }, timeoutMs);
    return ended && process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

int Termsim::count(const QString& line) { return static_cast<int>(lines().count(line)); }

int processTerminalPort(std::string* error) {
    // Built on the first call only; later calls return the same port, or the same failure.
    static test::HeldPort held(test::HeldPort::For::kListener);
    if (held.port() == 0) *error = held.error();
    return held.port();
}

}  // namespace tivalo::e2e
