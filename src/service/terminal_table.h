// Reading the table of connected terminals (TTABSOCK).
#ifndef TIVALO_SERVICE_TERMINAL_TABLE_H
#define TIVALO_SERVICE_TERMINAL_TABLE_H

#include <QString>
#include <cstdint>
#include <vector>

#include "termlink/uFuncoesDLL.h"

namespace tivalo {

// The slots whose terminals are listed, in slot order: slots are examined
// from 0 upwards and each nonzero socket is taken; the scan stops after a
// slot once the number taken has reached NumSockConec, or after slot 1021.
// Slot 0 is always examined; slots 1022 and 1023 never are.
std::vector<int> listedSlots(const TTABSOCK& table);

// A list entry: the dotted address, ":" and the socket in signed decimal.
QString terminalEntry(const QString& address, std::int32_t sock);

}  // namespace tivalo

#endif
