// What the data module's tests against the private PostgreSQL stand on: a
// database of the test's own (TestDatabase), a folder for arquivo.ini and a
// password file, a RecordingHost, and the data module reading that
// arquivo.ini once the test makes it (makeDataModule). PGPASSFILE and
// PGPASSWORD set by a test are restored after it.
#ifndef TIVALO_TESTS_SUPPORT_DATA_MODULE_FIXTURE_H
#define TIVALO_TESTS_SUPPORT_DATA_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>

#include "catalogue/uDM1.h"
#include "recording_host.h"
#include "test_database.h"

namespace tivalo {

class DataModuleFixture : public ::testing::Test {
protected:
    using SettingsKeys = std::map<QString, std::optional<QString>>;
    // The [BP] keys left out: a settings file with no instant text.
    static const SettingsKeys kNoInstantText;

    // Fails the test when the private PostgreSQL is not set; else makes the
    // test database (no data module yet).
    void SetUp() override;
    void TearDown() override;

    QString iniPath() const;
    void makeDataModule();

    // arquivo.ini for the test database: [bd] host and nome, [dadosbanco]
    // login, senha and porta, [BP] line1, line2 and timeex. A key mapped to
    // nullopt is left out, and a section with no key left.
    void writeSettings(SettingsKeys overrides = {});

    // Points libpq's password file at a file holding `password` for the test
    // server (no line when nullopt).
    void usePasswordFile(const std::optional<QString>& password);
    // Sets libpq's PGPASSWORD for the rest of the test.
    void usePasswordVariable(const QString& password);

    // Connects and loads; fails the test unless both work.
    void connectAndLoad();

    TestServer server_;
    std::unique_ptr<TestDatabase> db_;
    QTemporaryDir dir_;
    RecordingHost host_;
    std::unique_ptr<TDM1> dm_;

private:
    bool passFileSet_ = false;
    std::optional<QByteArray> oldPassFile_;
    bool passwordVariableSet_ = false;
    std::optional<QByteArray> oldPasswordVariable_;
};

}  // namespace tivalo

#endif
