// How many terminals the library holds: the slots of the table of connected
// terminals. The C header gives the same figures to its callers
// (TERMLINK_MAX_SLOTS, TERMLINK_USABLE_SLOTS); uFuncoesDLL.cpp checks that
// they agree.
#ifndef TIVALO_TERMLINK_SLOT_LIMITS_H
#define TIVALO_TERMLINK_SLOT_LIMITS_H

#include <cstddef>

namespace tivalo::termlink {

// The slots of the table; the last two are always empty.
inline constexpr std::size_t kMaxSlots = 1024;
// The slots a terminal may take.
inline constexpr std::size_t kUsableSlots = 1022;

}  // namespace tivalo::termlink

#endif
