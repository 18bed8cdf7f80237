// The program's log: one line of text for whoever looks after the shop's PC,
// written to standard error with a time stamp and to the system journal
// with a priority.
#ifndef TIVALO_COMMON_LOG_OUTPUT_H
#define TIVALO_COMMON_LOG_OUTPUT_H

#include <QString>

namespace tivalo {

// The journal's priorities the program uses (syslog's numbers).
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5 };

// Writes `text` as one line of the program's log (see LogOutput in
// log_output.cpp's header for the rules: one line, repeats held back).
// Any thread.
void writeLogLine(LogPriority priority, const QString& text);

}  // namespace tivalo

#endif
