// buscapreco --check: what whoever looks after the shop's PC runs after
// editing arquivo.ini, to see whether the console would start with it.
#ifndef TIVALO_CONSOLE_SETTINGS_CHECK_H
#define TIVALO_CONSOLE_SETTINGS_CHECK_H

#include <QString>

class QTextStream;

namespace tivalo {

// Reads `settingsPath` as the console's start does and tries what the start
// does, writing one line for each step to `out`, in this order:
//
//   Settings file: <path>   (or: <path>: no such settings file / cannot read
//                           the settings file: <reason>; using the defaults (...),
//                           also a warning in the program's log)
//   Database: host H, port P, user U, database N; password: ...
//   Connection: connected   (or: failed: <libpq's or the port's reason>)
//   Server version: <as the server reports it>
//   Configuration query: pdvpesquisaf8avancadacodigobarrascomcampo1 = true|false|NULL
//                        (or: no row / failed: ... / not run)
//   Product query: N rows in T ms   (or: failed: ... / not run)
//   Terminal server: A:P is free to listen on   (or: the library's reason)
//   Result: the console would start cleanly   (or: would not: <steps>)
//
// The password is never written: the Database line says only whether senha
// is set in the file or libpq finds one itself; it is given to libpq alone
// (as a connection parameter, never in a text libpq could repeat), so no
// line needs masking and none is altered. The load time is measured with a
// steady clock and only printed.
//
// The connection, the server's version and the configuration query run on
// a connection of the check's own, so that their errors are libpq's and the
// server's texts as they come; the product list is then loaded by a data
// module (TDM1) of the check's own, as the console's start loads it
// (ConectaBanco, AtualizaProdutos). The global DM1 is left alone.
//
// Returns 0 when the console would start cleanly (connected, both queries
// ran, the terminal server's address is free), 1 otherwise. Each connection
// can take up to the connect timeout (15 s). Needs a QCoreApplication on the
// calling thread, no display.
int runSettingsCheck(const QString& settingsPath, QTextStream& out);

}  // namespace tivalo

#endif
