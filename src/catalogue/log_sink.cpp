/*
 * Wraps the free function writeLogLine in a LogSink that holds no state.
 */
#include "catalogue/log_sink.h"

namespace tivalo {

LogSink programLogSink() { return writeLogLine; }

}  // namespace tivalo
