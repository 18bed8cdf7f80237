#include "catalogue/settings.h"

#include "catalogue/uDM1.h"
#include "common/integer_text.h"
#include "common/profile_file.h"

namespace tivalo {

QString defaultLine1() { return QStringLiteral("Gande Promoção"); }
QString defaultLine2() { return QStringLiteral("Não Perca!"); }

DatabaseSettings readSettings(const QString& path, DataModuleHost& host) {
    // One read of the file for every key.
    const ProfileSnapshot ini = ProfileFile(path).load();
    DatabaseSettings settings;
    settings.host = ini.readString(QStringLiteral("bd"), QStringLiteral("host"),
                                   QString::fromLatin1(kDefaultHost));
    settings.senha = ini.read(QStringLiteral("dadosbanco"), QStringLiteral("senha"));
    settings.login = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("login"),
                                    QString::fromLatin1(kDefaultLogin));
    settings.porta = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("porta"),
                                    QString::fromLatin1(kDefaultPorta));
    settings.nome = ini.readString(QStringLiteral("bd"), QStringLiteral("nome"),
                                   QString::fromLatin1(kDefaultNome));
    host.setInstantLine1(
        ini.readString(QStringLiteral("BP"), QStringLiteral("line1"), defaultLine1()));
    host.setInstantLine2(
        ini.readString(QStringLiteral("BP"), QStringLiteral("line2"), defaultLine2()));
    const std::optional<std::int32_t> timeex =
        parseIntegerText(ini.readString(QStringLiteral("BP"), QStringLiteral("timeex"), QString()));
    host.setInstantTimeEx(QString::number(timeex.value_or(kDefaultTimeEx)));
    return settings;
}

}  // namespace tivalo
