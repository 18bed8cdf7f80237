/*
 * Picks the occupied slots from the connection table and formats their list entries.
 */
#include "service/terminal_table.h"

namespace tivalo {
namespace {

constexpr int kLastScannedSlot = TERMLINK_USABLE_SLOTS - 1;  // 1021

}  // namespace

std::vector<int> listedSlots(const TTABSOCK& table) {
    std::vector<int> listed;
    const std::int64_t wanted = table.NumSockConec;
    for (int slot = 0; slot <= kLastScannedSlot; ++slot) {
        if (table.TabSock[slot] != 0) listed.push_back(slot);
        // Tested after the slot is taken: with a count of 2 and slots 0, 3 and 7 occupied, the
        // result is 0 and 3.
        if (static_cast<std::int64_t>(listed.size()) >= wanted) break;
    }
    return listed;
}

QString terminalEntry(const QString& address, std::int32_t sock) {
    return address + u':' + QString::number(sock);
}

}  // namespace tivalo
