// What the data module says while the console starts: the steps the
// start-up waits for, and a settings file that gives no settings.
#ifndef TIVALO_CATALOGUE_STARTUP_TEXTS_H
#define TIVALO_CATALOGUE_STARTUP_TEXTS_H

#include <QString>
#include <optional>

#include "common/qt/wording.h"

namespace tivalo {

struct DatabaseSettings;

// "Connecting to the database HOST:PORT…" in the operator's language
// (Portuguese: "Conectando ao banco de dados HOST:PORTA…"): host and port as
// the settings give them (a list of hosts as it is written). Shown only.
QString connectingStepText(const DatabaseSettings& settings);

// "Loading the product list…" ("Carregando a lista de produtos…").
QString loadingProductsStepText();

// Why the settings file at `path` gives the defaults, or nullopt when it can
// be read. One line, the file's absolute path first:
//   "<path>: no such settings file; using the defaults (postgres@127.0.0.1:5432, database tivalo)"
//   "<path>: cannot read the settings file: Permission denied; using the defaults (...)"
// the reason being the system's (a folder: "Is a directory"). Never opens a
// pipe or device for more than a moment and never blocks on one.
std::optional<QString> unreadSettingsText(const QString& path);
// The same line (logged) and its words in the operator's language (shown),
// for buscapreco --check.
std::optional<Wording> unreadSettingsWording(const QString& path);

}  // namespace tivalo

#endif
