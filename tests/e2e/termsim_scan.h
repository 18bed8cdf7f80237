// `termsim scan` as a subprocess, for the tests that run the delivered
// programs; its path is TIVALO_TERMSIM, which their targets define.
#ifndef TIVALO_TESTS_E2E_TERMSIM_SCAN_H
#define TIVALO_TESTS_E2E_TERMSIM_SCAN_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace tivalo::test {

// Runs termsim scan with `args` (the barcodes) on 127.0.0.1:`port`; its
// output lines, or nullopt when it failed.
inline std::optional<QStringList> termsimScan(int port, const QStringList& args) {
    QProcess terminal;
    terminal.start(QStringLiteral(TIVALO_TERMSIM),
                   QStringList{"scan", "--port", QString::number(port), "--timeout", "5"} + args);
    if (!terminal.waitForFinished(20000) || terminal.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(terminal.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace tivalo::test

#endif
