// The settings file arquivo.ini as the tests write it: sections of
// key=value lines, in the order given.
#ifndef TIVALO_TESTS_SUPPORT_SETTINGS_FILE_H
#define TIVALO_TESTS_SUPPORT_SETTINGS_FILE_H

#include <QString>
#include <utility>
#include <vector>

namespace tivalo {

struct TestServer;

namespace test {

struct SettingsSection {
    QString name;                                   // "bd", "BP", ...
    std::vector<std::pair<QString, QString>> keys;  // in order
};

// The [bd] (host, nome) and [dadosbanco] (login, senha, porta) sections
// for `database` on `server`; senha is left out when `withPassword` is
// false (the password then comes from libpq's password file).
std::vector<SettingsSection> databaseSections(const TestServer& server, const QString& database,
                                              bool withPassword = true);

// What a console started end to end reads: databaseSections, an instant
// text ([BP] "Oferta", "Hoje", 4) and the terminal server on
// 127.0.0.1:`port` ([termlink]).
std::vector<SettingsSection> consoleSections(const TestServer& server, const QString& database,
                                             int port, bool withPassword = true);

// Replaces the file at `path` with `sections` ("[name]" and a "key=value"
// line each key; a section with no key is left out), then `rest` as it is,
// in UTF-8 with LF line breaks. Throws std::runtime_error when the file
// cannot be written.
void writeSettingsFile(const QString& path, const std::vector<SettingsSection>& sections,
                       const QString& rest = {});

}  // namespace test
}  // namespace tivalo

#endif
