/*
 * Starts the terminal library's server, keeping its standard error output as the reason for a
 * failure, and formats the library's version.
 */
#include "console/server_start.h"

#include "console/stderr_capture.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo {

ServerStart startTerminalServer() {
    ServerStart result;
    QByteArray said;
    {
        StderrCapture libraryOutput;
        result.started = tc_startserver() != 0;
        if (!result.started) said = libraryOutput.take();
    }
    if (!result.started) {
        result.reason = QString::fromUtf8(said).trimmed();
        if (result.reason.isEmpty())
            result.reason = QStringLiteral("the terminal library gave none");
    }
    return result;
}

// Zeros fill the left side: 0x1a2b gives "00001A2B".
QString versionText(unsigned version) {
    return QStringLiteral("%1").arg(version, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace tivalo
