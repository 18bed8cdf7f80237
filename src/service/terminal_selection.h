// Which terminal stays selected when the terminal list is refreshed: the same
// rule for the window over the terminal service and for a window attached to
// the service, which keeps a selection of its own.
#ifndef TIVALO_SERVICE_TERMINAL_SELECTION_H
#define TIVALO_SERVICE_TERMINAL_SELECTION_H

#include <cstdint>
#include <vector>

namespace tivalo {

// `sockets`: the terminal of each entry of the refreshed list, in list
// order. The selected terminal `selected` stays selected while it is listed
// (its first entry is highlighted); else the first entry's terminal becomes
// the selected one; with no entry, none (-1). Returns the entry to
// highlight, -1 for none.
inline int keepSelection(const std::vector<std::int32_t>& sockets, std::int32_t& selected) {
    for (std::size_t entry = 0; entry < sockets.size(); ++entry)
        if (sockets[entry] == selected) return static_cast<int>(entry);
    if (sockets.empty()) {
        selected = -1;
        return -1;
    }
    selected = sockets.front();  // highlight and selection agree from the start
    return 0;
}

}  // namespace tivalo

#endif
