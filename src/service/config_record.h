// The terminal configuration record (TConfigTerminal) and the texts of its
// edit boxes.
#ifndef TIVALO_SERVICE_CONFIG_RECORD_H
#define TIVALO_SERVICE_CONFIG_RECORD_H

#include <QString>
#include <array>
#include <cstdint>

#include "service/terminal_view.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo {

// The texts a received record shows: each text field read up to its first
// NUL and never past its 22 bytes; the display time as unsigned decimal.
ConfigTexts configTexts(const TConfigTerminal& record);

// A zero-filled record for `sock` with the seven text fields as terminal
// text (each cut to 21 bytes at a character boundary) and the low 8 bits of
// the display-time box converted as integer text. Throws Error("'<text>' is
// not a valid integer value") when that box is not integer text.
TConfigTerminal configRecord(std::int32_t sock, const ConfigTexts& texts);

}  // namespace tivalo

#endif
