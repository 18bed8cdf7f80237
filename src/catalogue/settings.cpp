#include "catalogue/settings.h"

#include "catalogue/uDM1.h"
#include "common/integer_text.h"
#include "common/profile_file.h"

namespace tivalo {

namespace {

// The default that tells an absent senha from an empty one: no value read
// from a file can hold U+FFFF followed by NUL.
const QString& absentMarker() {
    static const QString marker = QString(QChar(0xFFFF)) + QChar(0);
    return marker;
}

}  // namespace

QString defaultLine1() { return QStringLiteral("Gande Promoção"); }
QString defaultLine2() { return QStringLiteral("Não Perca!"); }

DatabaseSettings readSettings(const QString& path, DataModuleHost& host) {
    const ProfileFile ini(path);
    DatabaseSettings settings;
    settings.host = ini.readString(QStringLiteral("bd"), QStringLiteral("host"),
                                   QString::fromLatin1(kDefaultHost));
    QString senha =
        ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("senha"), absentMarker());
    if (senha != absentMarker()) settings.senha = std::move(senha);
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
