/*
 * Turns the settings file into database settings and the host's instant text, and the database
 * settings into connection parameters. The two steps are separate: readSettings passes the port on
 * as text, and connectParams converts and checks it. TDM1::ConectaBanco calls the second inside
 * its try block, so a bad port is reported as a failed connection.
 */
#include "catalogue/settings.h"

#include "catalogue/data_module_host.h"
#include "common/qt/error.h"
#include "common/qt/integer_text.h"
#include "common/qt/profile_file.h"

namespace tivalo {

QString defaultLine1() { return QStringLiteral("Gande Promoção"); }
QString defaultLine2() { return QStringLiteral("Não Perca!"); }

ConnectParams connectParams(const DatabaseSettings& settings) {
    ConnectParams params;
    params.host = settings.host;
    params.password = settings.senha;
    params.user = settings.login;
    params.database = settings.nome;
    params.port = integerFromText(settings.porta);
    // Text that is no integer has already thrown above; 70000 converts and is refused here.
    if (params.port < 1 || params.port > 65535) {
        throw Error(QStringLiteral("Invalid port %1").arg(params.port));
    }
    return params;
}

DatabaseSettings readSettings(const QString& path, DataModuleHost& host) {
    // One read of the file for every key.
    const ProfileSnapshot ini = ProfileFile(path).load();
    DatabaseSettings settings;
    settings.host = ini.readString(QStringLiteral("bd"), QStringLiteral("host"),
                                   QString::fromLatin1(kDefaultHost));
    // read() rather than readString(): an absent key must stay nullopt, distinct from an empty
    // password.
    settings.senha = ini.read(QStringLiteral("dadosbanco"), QStringLiteral("senha"));
    settings.login = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("login"),
                                    QString::fromLatin1(kDefaultLogin));
    settings.porta = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("porta"),
                                    QString::fromLatin1(kDefaultPorta));
    settings.nome = ini.readString(QStringLiteral("bd"), QStringLiteral("nome"),
                                   QString::fromLatin1(kDefaultNome));
    // Set at once, so the host has its instant text even when the connection fails later.
    host.setInstantLine1(ini.readString(kInstantTextSection, kLine1Key, defaultLine1()));
    host.setInstantLine2(ini.readString(kInstantTextSection, kLine2Key, defaultLine2()));
    const std::optional<std::int32_t> timeex =
        parseIntegerText(ini.readString(kInstantTextSection, kTimeExKey, QString()));
    host.setInstantTimeEx(QString::number(timeex.value_or(kDefaultTimeEx)));
    return settings;
}

}  // namespace tivalo
