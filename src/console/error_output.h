// The console's standard error: a line for every box the operator is shown,
// and why a start-up step failed, for whoever looks after the shop's PC
// (the boxes may open where nobody sees them, or be closed unread).
#ifndef TIVALO_CONSOLE_ERROR_OUTPUT_H
#define TIVALO_CONSOLE_ERROR_OUTPUT_H

#include <QDateTime>
#include <QString>
#include <functional>

namespace tivalo {

// Takes one text for one line of the error output. Called on the GUI thread.
using ErrorOutput = std::function<void(const QString& text)>;

// `text` as one line: its lines trimmed and joined by " / " (blank lines
// dropped), every other control character a blank.
QString singleLine(const QString& text);

// The local time as "yyyy-MM-dd hh:mm:ss.zzz", a blank and singleLine(text).
QString timeStampedLine(const QDateTime& when, const QString& text);

// The error output of the program: writes timeStampedLine(now, text) and a
// line break to standard error in one write, which an unbuffered stderr
// passes on at once.
void writeErrorLine(const QString& text);

// The prefix of a line that tells why the box on the line before failed.
inline const QString kReasonPrefix = QStringLiteral("reason: ");

}  // namespace tivalo

#endif
