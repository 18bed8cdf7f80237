/*
 * Converts a terminal configuration record to the texts of its edit boxes and back. Both
 * directions walk the same field table, so a text box and its record field share one index; the
 * display time is a number rather than text and is handled apart, as the last box.
 */
#include "service/config_record.h"

#include "common/qt/integer_text.h"
#include "common/qt/terminal_text.h"

namespace tivalo {
namespace {

// The text fields of the record in box order.
constexpr std::array<char (TConfigTerminal::*)[TERMLINK_CFG_TEXT], kTempoExib> kTextFields = {
    &TConfigTerminal::Servidor, &TConfigTerminal::IPCliente, &TConfigTerminal::Mascara,
    &TConfigTerminal::Texto1,   &TConfigTerminal::Texto2,    &TConfigTerminal::Texto3,
    &TConfigTerminal::Texto4,
};

}  // namespace

ConfigTexts configTexts(const TConfigTerminal& record) {
    ConfigTexts texts;
    for (int box = 0; box < kTempoExib; ++box)
        texts[box] = fromTerminalText(record.*kTextFields[box], TERMLINK_CFG_TEXT);
    texts[kTempoExib] = QString::number(record.TempoExib);
    return texts;
}

TConfigTerminal configRecord(std::int32_t sock, const ConfigTexts& texts) {
    TConfigTerminal record{};
    record.Socket = sock;
    for (int box = 0; box < kTempoExib; ++box)
        copyTerminalText(texts[box], record.*kTextFields[box], TERMLINK_CFG_TEXT);
    // The cast keeps only the low 8 bits, so a box holding 300 is stored as 44.
    record.TempoExib = static_cast<std::uint8_t>(integerFromText(texts[kTempoExib]));
    return record;
}

}  // namespace tivalo
