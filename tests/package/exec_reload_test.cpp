// systemctl reload runs the unit's ExecReload= line: it must wait for the
// service's answer and fail when the reload failed. The line is read from
// the unit the package installs and run as it stands, against a bus of the
// test's own (busctl follows DBUS_SYSTEM_BUS_ADDRESS).
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTextStream>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "bus_peers.h"
#include "private_bus.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

// The last ExecReload= of the unit's [Service] section (systemd's rule for
// a command given once).
QString execReloadLine() {
    QFile file(QStringLiteral(TIVALO_UNIT_FILE));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString section, line;
    QTextStream text(&file);
    while (!text.atEnd()) {
        const QString next = text.readLine().trimmed();
        if (next.startsWith(u'['))
            section = next;
        else if (section == QLatin1String("[Service]") && next.startsWith(QLatin1String("ExecReload=")))
            line = next.mid(int(std::strlen("ExecReload=")));
    }
    return line;
}

struct CommandRun {
    int status = -1;  // the exit status; -1 when killed or not run
    std::string error;
};

// Runs `argv` (argv[0] an absolute path) with this process's environment,
// its standard error taken; killed after 30 s.
CommandRun runCommand(const std::vector<std::string>& argv) {
    int errorPipe[2];
    if (::pipe(errorPipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    CommandRun result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{errorPipe[0], POLLIN, 0};
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(errorPipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.error.append(buffer, static_cast<size_t>(n));
    }
    ::close(errorPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// The test's own account may own the name and reach it (the package's
// rules for who may are the policy test's).
QString ownerPolicy() {
    const passwd* account = ::getpwuid(::geteuid());
    const QString name = QString::fromLocal8Bit(account ? account->pw_name : "root");
    return QStringLiteral(R"(<policy user="%1"><allow own="br.com.tivalo.BuscaPreco1"/>)"
                          R"(<allow send_destination="br.com.tivalo.BuscaPreco1"/>)"
                          R"(<allow receive_sender="br.com.tivalo.BuscaPreco1"/></policy>)")
        .arg(name);
}

struct ReloadCase {
    const char* what;
    std::optional<BusStandIn::Reload> service;  // none: nobody owns the name
    bool succeeds;
    const char* errorSays;  // in busctl's standard error
};

TEST(ExecReload, ExitsNonZeroUnlessTheReloadCompleted) {
    const QString line = execReloadLine();
    ASSERT_FALSE(line.isEmpty()) << "no ExecReload= in " << TIVALO_UNIT_FILE;
    // Run here as systemd would, word by word: a line that needs more of
    // systemd's parsing (quotes, variables, specifiers, prefixes) is not.
    ASSERT_TRUE(line.startsWith(u'/') && !line.contains(QRegularExpression(QStringLiteral("[\"'$%\\\\]"))))
        << "ExecReload=" << line.toStdString() << ": this test runs plain words only";
    std::vector<std::string> argv;
    for (const QString& word : line.split(u' ', Qt::SkipEmptyParts)) argv.push_back(word.toStdString());

    const ReloadCase cases[] = {
        {"the reload completed", BusStandIn::Reload::kCompletes, true, ""},
        {"the reload failed", BusStandIn::Reload::kFails, false, BusStandIn::kFailureText},
        {"no service on the bus", std::nullopt, false, "br.com.tivalo.BuscaPreco1"},
    };
    for (const ReloadCase& c : cases) {
        PrivateBus bus(ownerPolicy());
        ASSERT_EQ(bus.start(), QString()) << c.what;
        bus.useAsSystemBus();
        std::optional<BusStandIn> service;
        if (c.service) {
            service.emplace(bus.address().toStdString(), *c.service);
            ASSERT_EQ(service->start(), "") << c.what;
        }
        const CommandRun reload = runCommand(argv);
        if (c.succeeds)
            EXPECT_EQ(reload.status, 0) << c.what << ": " << reload.error;
        else
            EXPECT_GT(reload.status, 0) << c.what << ": " << reload.error;
        EXPECT_NE(reload.error.find(c.errorSays), std::string::npos)
            << c.what << ": standard error " << reload.error;
    }
}

}  // namespace
}  // namespace tivalo
