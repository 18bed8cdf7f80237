// The console's error output: a line for every box the operator is shown,
// and why a start-up step failed, for whoever looks after the shop's PC
// (the boxes may open where nobody sees them, or be closed unread). The
// lines go to the program's log (common/qt/log_output.h): standard error and
// the journal.
#ifndef TIVALO_CONSOLE_ERROR_OUTPUT_H
#define TIVALO_CONSOLE_ERROR_OUTPUT_H

#include <QString>
#include <functional>

#include "common/qt/log_output.h"

namespace tivalo {

// Takes one text for one line of the error output. Called on the GUI thread.
using ErrorOutput = std::function<void(LogPriority priority, const QString& text)>;

// The prefix of a line that tells why the box on the line before failed.
inline const QString kReasonPrefix = QStringLiteral("reason: ");

}  // namespace tivalo

#endif
