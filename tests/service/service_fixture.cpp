/*
 * Decodes UTF-8 literals into QString, then encodes them with toTerminalText for comparisons.
 */
#include "service_fixture.h"

#include <QString>

#include "common/qt/terminal_text.h"

namespace tivalo::test {

std::string cp1252(const char* utf8) {
    return toTerminalText(QString::fromUtf8(utf8)).toStdString();
}

}  // namespace tivalo::test
