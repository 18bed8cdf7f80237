// Where the catalogue writes its log lines: a sink the program hands it, as
// a store is handed the log it writes its notes to.
#ifndef TIVALO_CATALOGUE_LOG_SINK_H
#define TIVALO_CATALOGUE_LOG_SINK_H

#include <QString>
#include <functional>

#include "common/qt/log_output.h"

namespace tivalo {

// Takes one line with its priority. Called from any thread (the reload's
// worker reports through it too).
using LogSink = std::function<void(LogPriority priority, const QString& text)>;

// The program's log (standard error with a time stamp, and the journal),
// for the programs that hand no other sink.
LogSink programLogSink();

}  // namespace tivalo

#endif
