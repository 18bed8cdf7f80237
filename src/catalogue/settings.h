// Reading the settings file arquivo.ini for the data module.
#ifndef TIVALO_CATALOGUE_SETTINGS_H
#define TIVALO_CATALOGUE_SETTINGS_H

#include <QString>
#include <optional>

#include "catalogue/pg_connection.h"
#include "common/text/settings_keys.h"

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

// The names and defaults of the keys, from the one list of every key the
// program reads (common/text/settings_keys.h).
QString settingSection(const settings_keys::Key& key);
QString settingName(const settings_keys::Key& key);
// The key's default; a null QString for a key without one (senha).
QString settingDefault(const settings_keys::Key& key);

// The instant text's keys: read at the start, written when the window
// closes.
inline const QString kInstantTextSection = settingSection(settings_keys::kLine1);
inline const QString kLine1Key = settingName(settings_keys::kLine1);
inline const QString kLine2Key = settingName(settings_keys::kLine2);
inline const QString kTimeExKey = settingName(settings_keys::kTimeEx);

}  // namespace tivalo

#endif
