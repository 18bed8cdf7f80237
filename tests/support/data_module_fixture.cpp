/*
 * Gives each test its own database, settings file and libpq password sources. SetUp fills server_
 * and db_, which writeSettings and usePasswordFile read. makeDataModule has to come before
 * connectAndLoad, which uses dm_. The first change of a password variable saves its old value, and
 * TearDown puts it back.
 */
#include "data_module_fixture.h"

#include <QFile>
#include <QFileDevice>
#include <utility>
#include <vector>

#include "reload_wait.h"
#include "settings_file.h"

namespace tivalo {

// Given to writeSettings as overrides, these replace the three default texts with nullopt.
const DataModuleFixture::SettingsKeys DataModuleFixture::kNoInstantText = {
    {"line1", std::nullopt}, {"line2", std::nullopt}, {"timeex", std::nullopt}};

void DataModuleFixture::SetUp() {
    QString missing;
    const std::optional<TestServer> server = TestServer::fromEnvironment(&missing);
    ASSERT_TRUE(server) << missingServerText(missing);
    server_ = *server;
    db_ = std::make_unique<TestDatabase>(server_);
}

void DataModuleFixture::TearDown() {
    // Unset first, then restore only what had a value, so a variable that was absent before the
    // test is absent again rather than empty.
    if (passFileSet_) qunsetenv("PGPASSFILE");
    if (oldPassFile_) qputenv("PGPASSFILE", *oldPassFile_);
    if (passwordVariableSet_) qunsetenv("PGPASSWORD");
    if (oldPasswordVariable_) qputenv("PGPASSWORD", *oldPasswordVariable_);
}

QString DataModuleFixture::iniPath() const { return dir_.filePath(QStringLiteral("arquivo.ini")); }

void DataModuleFixture::makeDataModule() { dm_ = std::make_unique<TDM1>(iniPath()); }

void DataModuleFixture::writeSettings(SettingsKeys overrides) {
    SettingsKeys keys = {
        {"host", server_.host},
        {"nome", db_->name()},
        {"login", server_.user},
        {"senha", server_.password},
        {"porta", QString::number(server_.port)},
        {"line1", QStringLiteral("Oferta da semana")},
        {"line2", QStringLiteral("Confira!")},
        {"timeex", QStringLiteral("6")},
    };
    // An override wins over the default, nullopt included; a key that `layout` does not name is
    // never written.
    for (auto& [key, value] : overrides) keys[key] = value;
    // Vectors keep sections and keys in the order given here, where a map would sort them.
    const std::vector<std::pair<const char*, std::vector<const char*>>> layout = {
        {"bd", {"host", "nome"}},
        {"dadosbanco", {"login", "senha", "porta"}},
        {"BP", {"line1", "line2", "timeex"}},
    };
    std::vector<test::SettingsSection> sections;
    for (const auto& [section, names] : layout) {
        sections.push_back({QLatin1String(section), {}});
        for (const char* key : names) {
            if (keys[key]) sections.back().keys.emplace_back(QLatin1String(key), *keys[key]);
        }
    }
    test::writeSettingsFile(iniPath(), sections);
}

void DataModuleFixture::usePasswordFile(const std::optional<QString>& password) {
    // Saved on the first call only; a second call would otherwise record the test's own file as
    // the old value.
    if (!passFileSet_) {
        if (qEnvironmentVariableIsSet("PGPASSFILE")) oldPassFile_ = qgetenv("PGPASSFILE");
        passFileSet_ = true;
    }
    const QString path = dir_.filePath(QStringLiteral("pgpass"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (password) {
        // The fields are host, port, database, user and password, with * for any database. User
        // and password are filled in by one arg call, so a "%4" inside the user name is not taken
        // for the password's place.
        file.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(server_.host)
                       .arg(server_.port)
                       .arg(server_.user, *password)
                       .toUtf8());
    }
    // On Unix libpq ignores a password file that group or others can access.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    qputenv("PGPASSFILE", QFile::encodeName(path));
}

void DataModuleFixture::usePasswordVariable(const QString& password) {
    if (!passwordVariableSet_) {
        if (qEnvironmentVariableIsSet("PGPASSWORD")) oldPasswordVariable_ = qgetenv("PGPASSWORD");
        passwordVariableSet_ = true;
    }
    qputenv("PGPASSWORD", password.toUtf8());
}

void DataModuleFixture::connectAndLoad() {
    // ASSERT returns from this method only: a failed connection skips the reload, but the calling
    // test goes on unless it checks for the failure.
    ASSERT_TRUE(dm_->ConectaBanco(host_)) << host_.messages.join("; ").toStdString();
    ASSERT_NO_THROW(reloadAndWait(*dm_));
}

}  // namespace tivalo
