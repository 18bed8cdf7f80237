/*
 * Reads the program's settings from a profile file and turns the database part into connection
 * parameters. Every key comes from one snapshot of the file, so the values belong together. The
 * database values are returned, while the instant texts and their time go straight to the host.
 */
#include "catalogue/settings.h"

#include "catalogue/data_module_host.h"
#include "common/qt/error.h"
#include "common/qt/integer_text.h"
#include "common/qt/profile_file.h"
#include "common/text/utf16_view.h"

namespace tivalo {
namespace {

QString text(std::u16string_view view) {
    return QStringView(view.data(), static_cast<qsizetype>(view.size())).toString();
}

}  // namespace

QString settingSection(const settings_keys::Key& key) { return text(key.section); }
QString settingName(const settings_keys::Key& key) { return text(key.name); }
QString settingDefault(const settings_keys::Key& key) {
    // A key without a default gives a null QString.
    return key.defaultValue ? text(*key.defaultValue) : QString();
}

ConnectParams connectParams(const DatabaseSettings& settings) {
    ConnectParams params;
    params.host = settings.host;
    params.password = settings.senha;
    params.user = settings.login;
    params.database = settings.nome;
    params.port = integerFromText(settings.porta);
    // The number is stored before this check because the error message prints it. A refused port
    // throws, so no parameters are returned with it.
    if (!settings_keys::portFromText(utf16View(settings.porta))) {
        throw Error(QStringLiteral("Invalid port %1").arg(params.port));
    }
    return params;
}

DatabaseSettings readSettings(const QString& path, DataModuleHost& host) {
    namespace keys = settings_keys;
    // One read of the file for every key.
    const ProfileSnapshot ini = ProfileFile(path).load();
    const auto read = [&ini](const keys::Key& key) {
        return ini.readString(settingSection(key), settingName(key), settingDefault(key));
    };
    DatabaseSettings settings;
    settings.host = read(keys::kHost);
    // Read without a default, unlike the keys that go through the lambda above.
    settings.senha = ini.read(settingSection(keys::kSenha), settingName(keys::kSenha));
    settings.login = read(keys::kLogin);
    settings.porta = read(keys::kPorta);
    settings.nome = read(keys::kNome);
    host.setInstantLine1(read(keys::kLine1));
    host.setInstantLine2(read(keys::kLine2));
    // Not integer text, the empty value included: the default.
    const std::optional<std::int32_t> timeex =
        parseIntegerText(ini.readString(kInstantTextSection, kTimeExKey, QString()));
    // The number is written out again from its parsed value, so the host gets integer text
    // whatever the file holds. The key's own default must itself be integer text, since its parsed
    // value is used without a test, and on every call, because value_or evaluates its argument
    // first.
    host.setInstantTimeEx(
        QString::number(timeex.value_or(*parseIntegerText(settingDefault(keys::kTimeEx)))));
    return settings;
}

}  // namespace tivalo
