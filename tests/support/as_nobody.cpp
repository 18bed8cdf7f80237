/*
 * Runs a callback as nobody in a forked child and brings its text back through a pipe. The drop of
 * privileges cannot be undone, so it happens in the child and the caller stays root. childReport
 * marks its text with a leading ' ' or '!', by which runAsNobody tells a result from a failure.
 */
#include "as_nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace tivalo {
namespace {

// The child's report: '!' and why it failed, or ' ' and the body's result.
std::string childReport(const std::vector<gid_t>& groups, const std::function<std::string()>& body,
                        gid_t group) {
    // setuid comes last because setgroups and setgid need the privileges it gives up.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 ||
        ::setuid(kNobody) != 0) {
        return std::string("!cannot become nobody: ") + std::strerror(errno);
    }
    if (::geteuid() != kNobody || ::setuid(0) == 0)
        return "!still privileged after becoming nobody";
    try {
        return " " + body();
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}

}  // namespace

NobodyRun runAsNobody(const std::vector<gid_t>& groups, const std::function<std::string()>& body,
                      gid_t group) {
    const auto failure = [](const char* what) {
        return NobodyRun{QStringLiteral("%1: %2").arg(what, std::strerror(errno)), {}};
    };
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return failure("pipe");
    const pid_t child = ::fork();
    if (child < 0) return failure("fork");
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string report = childReport(groups, body, group);
        const char* data = report.data();
        // write may take only part of the report, so the loop goes on from where it stopped.
        for (std::size_t left = report.size(); left > 0;) {
            const ssize_t n = ::write(pipeFds[1], data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(1);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    // Read to the end before waitpid: a child with more to send than the pipe holds would block in
    // write and never exit. End of file comes only because the parent has closed its own write
    // end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty report is a failure, since a body that returned "" still sends the ' ' marker.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
        return {QStringLiteral("the child running as nobody failed"), {}};
    if (report[0] == '!') return {QString::fromStdString(report.substr(1)), {}};
    return {{}, report.substr(1)};
}

}  // namespace tivalo
