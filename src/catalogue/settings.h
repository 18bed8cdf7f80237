// Reading the settings file arquivo.ini for the data module.
#ifndef TIVALO_CATALOGUE_SETTINGS_H
#define TIVALO_CATALOGUE_SETTINGS_H

#include <QLatin1String>
#include <QString>
#include <optional>

#include "catalogue/pg_connection.h"

namespace tivalo {

class DataModuleHost;

// The database keys as read; porta is still text (converted when
// connecting, where a bad value is a connection error).
struct DatabaseSettings {
    QString host;
    std::optional<QString> senha;  // nullopt: key absent
    QString login;
    QString porta;
    QString nome;
};

// Reads `path` once and takes from it, in this order, bd/host, dadosbanco/senha,
// dadosbanco/login, dadosbanco/porta, bd/nome, BP/line1, BP/line2 and
// BP/timeex, setting line1, line2 and timeex (as decimal text; 4 when
// missing or not integer text) into the host as each is read. A missing or
// unreadable file gives the defaults. Never throws for the file's content.
DatabaseSettings readSettings(const QString& path, DataModuleHost& host);

// The connection parameters of `settings`, the port converted from integer
// text; throws its conversion error, or Error("Invalid port N") outside 1 to
// 65535.
ConnectParams connectParams(const DatabaseSettings& settings);

// The instant text's keys: read at the start, written when the window
// closes.
inline constexpr QLatin1String kInstantTextSection{"BP"};
inline constexpr QLatin1String kLine1Key{"line1"};
inline constexpr QLatin1String kLine2Key{"line2"};
inline constexpr QLatin1String kTimeExKey{"timeex"};

// Defaults of the keys.
inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr const char* kDefaultLogin = "postgres";
inline constexpr const char* kDefaultPorta = "5432";
inline constexpr const char* kDefaultNome = "tivalo";
inline constexpr int kDefaultTimeEx = 4;
QString defaultLine1();  // "Gande Promoção"
QString defaultLine2();  // "Não Perca!"

}  // namespace tivalo

#endif
