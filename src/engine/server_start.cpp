/*
 * Starts the terminal server through the terminal library and, when that fails, asks the library
 * for its reason at once, so the result carries a text to show. The other functions only format
 * text for the log and the box.
 */
#include "engine/server_start.h"

#include <QByteArray>
#include <QCoreApplication>

#include "termlink/uFuncoesDLL.h"

namespace tivalo {

namespace {

// The library's reason for the last failed start, whatever its length.
QString libraryReason() {
    // The returned length decides whether 256 bytes were enough: for 300 the buffer grows to 301,
    // one byte more for the NUL, and the text is fetched again.
    QByteArray text(256, '\0');
    int length = tc_lasterror(text.data(), static_cast<int>(text.size()));
    if (length >= text.size()) {
        text.resize(length + 1);
        length = tc_lasterror(text.data(), static_cast<int>(text.size()));
    }
    // The second call may report a longer text than the first, so the length is held to the buffer
    // less its last byte.
    text.truncate(std::min<int>(length, static_cast<int>(text.size()) - 1));
    return QString::fromUtf8(text).trimmed();
}

}  // namespace

ServerStart startTerminalServer() {
    ServerStart result;
    result.started = tc_startserver() != 0;
    if (!result.started) {
        const QString said = libraryReason();
        // libraryReason trims its text, so a reason of spaces alone counts as none.
        result.reason = said.isEmpty() ? QStringLiteral("the terminal library gave none")
                                       : QStringLiteral("termlink: ") + said;
    }
    return result;
}

QString versionText(unsigned version) {
    // Pads to 8 digits with zeros: 0x1020a gives "0001020A".
    return QStringLiteral("%1").arg(version, 8, 16, QLatin1Char('0')).toUpper();
}

QString serverStartFailureShown(const QString& reason) {
    return reason + QStringLiteral("\n\n") +
           QCoreApplication::translate(
               "ConsoleCore",
               "No terminal can reach the console, so none gets a price, until the terminal "
               "server starts.") +
           QStringLiteral("\n") +
           QCoreApplication::translate(
               "ConsoleCore",
               "Check that no other program uses the terminals' address and port ([termlink] "
               "in arquivo.ini), then choose \"Iniciar\" in the menu.");
}

}  // namespace tivalo
