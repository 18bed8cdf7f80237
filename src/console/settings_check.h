// buscapreco --check: what whoever looks after the shop's PC runs after
// editing arquivo.ini, to see whether the console would start with it.
#ifndef TIVALO_CONSOLE_SETTINGS_CHECK_H
#define TIVALO_CONSOLE_SETTINGS_CHECK_H

#include <QString>

class QTextStream;

namespace tivalo {

// The file to check, and the one the program reads.
struct SettingsCheckTarget {
    QString settingsPath;
    // Named on the command line: a missing file is then an error, where the
    // file beside the executable may be missing (the program takes the
    // defaults).
    bool named = false;
    // The file the program itself reads (beside its executable), whose
    // running console is named too; empty: settingsPath.
    QString livePath;
};

// Reads `target.settingsPath` as the console's start does and tries what
// the start does, writing one line for each step to `out`, in this order:
//
//   Settings file: <path> (<encoding>, N lines)   (or: <path>: no such
//                           settings file / cannot read the settings file:
//                           <reason>; using the defaults (...), also a
//                           warning in the program's log)
//   <path>:<line>: error: <what>     one for each finding of the keys' check
//   <path>:<line>: warning: <what>   (common/text/settings_keys.h), in the
//                                    order of the lines
//   Settings: N errors, M warnings
//   Running console: process P, mode M, on <path>   (or: none on <path> /
//                           unknown on <path> (<why>)); once more for the
//                           file the program reads when that is another
//   Database: host H, port P, user U, database N; password: <its source>
//   Connection: connected   (or: failed: <libpq's or the port's reason>)
//   Server version: <as the server reports it>
//   Configuration query: pdvpesquisaf8avancadacodigobarrascomcampo1 = true|false|NULL
//                        (or: no row / failed: ... / not run)
//   Product query: N rows in T ms   (or: failed: ... / not run)
//   Terminal server: A:P is free to listen on   (or: is in use by the running
//                           console (process P, mode M) / the library's reason)
//   Result: the console would start cleanly [once the running console
//           (...) has stopped]   (or: would not: <steps>)
//
// The lines are in the operator's language (the translators installed);
// above, their English. A failed step's reason (libpq's, the server's, the
// terminal library's or the system's own words) is followed by " — ", what
// the failure would mean for the terminals and what to check. The words
// "error" and "warning" after FILE:LINE: stay English in every language.
//
// The password is never written: the Database line names its source only
// (senha in the file; PGPASSWORD; the password file libpq reads, PGPASSFILE
// or ~/.pgpass, and its line that matches; or none), read from the password
// file's first four fields alone. It is given to libpq alone (as a
// connection parameter, never in a text libpq could repeat), so no line
// needs masking and none is altered. No finding shows senha's value nor a
// line the check does not understand. The load time is measured with a
// steady clock and only printed.
//
// The running console is the holder of the instance lock
// (InstanceLock::holder), which is not taken. A terminal port in use is
// that console's, and no failure, when its descriptors (/proc/P/fd) hold
// the listening socket; when they cannot be read (another account's, the
// check not run as root) the port stays a failure and the line says who
// may hold it.
//
// The connection, the server's version and the configuration query run on
// a connection of the check's own, so that their errors are libpq's and the
// server's texts as they come; the product list is then loaded by a data
// module (TDM1) of the check's own, as the console's start loads it
// (ConectaBanco, AtualizaProdutos). The global DM1 is left alone.
//
// Returns 0 when the console would start cleanly (no error in the file,
// connected, both queries ran, the terminal server's address free or the
// running console's), 1 otherwise. Each connection can take up to the
// connect timeout (15 s). Needs a QCoreApplication on the calling thread,
// no display.
int runSettingsCheck(const SettingsCheckTarget& target, QTextStream& out);
// The file beside the executable: {settingsPath, false, settingsPath}.
int runSettingsCheck(const QString& settingsPath, QTextStream& out);

}  // namespace tivalo

#endif
