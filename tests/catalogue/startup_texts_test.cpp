// What the data module tells its host while the console starts: the file
// that gives no settings, then what the connection waits for, in that order
// and before the connection is tried.
#include "catalogue/startup_texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "as_nobody.h"
#include "catalogue/settings.h"
#include "catalogue/uDM1.h"
#include "held_port.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

const QString kDefaults =
    QStringLiteral("; using the defaults (postgres@127.0.0.1:5432, database tivalo)");

class StartupTextsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    void write(const QString& file, const QByteArray& text) const {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }

    QTemporaryDir dir_;
};

TEST_F(StartupTextsTest, NamesAFileThatGivesTheDefaultsAndWhy) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    write(path("arquivo.ini"), "[bd]\nhost=db\n");
    write(path("empty.ini"), "");
    const struct {
        QString file;
        std::optional<QString> text;
    } cases[] = {
        {path("missing.ini"), path("missing.ini") + ": no such settings file" + kDefaults},
        {path("absent/arquivo.ini"),
         path("absent/arquivo.ini") + ": no such settings file" + kDefaults},
        {path("folder.ini"),
         path("folder.ini") + ": cannot read the settings file: Is a directory" + kDefaults},
        {path("arquivo.ini"), std::nullopt},
        {path("empty.ini"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(unreadSettingsText(c.file), c.text);
    }
}

TEST_F(StartupTextsTest, ARelativePathIsNamedInFull) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const std::optional<QString> text = unreadSettingsText(QStringLiteral("arquivo.ini"));
    QDir::setCurrent(previous);
    EXPECT_EQ(text, path("arquivo.ini") + ": no such settings file" + kDefaults);
}

// A file the account may not read: the system's reason. Root reads any
// file, so as root the check runs as nobody.
TEST_F(StartupTextsTest, AFileThatMayNotBeReadIsNamedWithTheSystemsReason) {
    const QString file = path("arquivo.ini");
    write(file, "[bd]\nhost=db\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), ::geteuid() == 0 ? 0600 : 0), 0);
    const QString expected =
        file + ": cannot read the settings file: Permission denied" + kDefaults;
    if (::geteuid() != 0) {
        EXPECT_EQ(unreadSettingsText(file), expected);
        return;
    }
    const NobodyRun run = runAsNobody({}, [&] {
        return unreadSettingsText(file).value_or(QStringLiteral("<none>")).toStdString();
    });
    ASSERT_EQ(run.failure, QString());
    EXPECT_EQ(QString::fromStdString(run.result), expected);
}

TEST(StartupSteps, TheConnectionNamesHostAndPortAsWritten) {
    const struct {
        const char* host;
        const char* porta;
        const char* text;
    } cases[] = {
        {"127.0.0.1", "5432", "Connecting to the database 127.0.0.1:5432…"},
        {"db1.loja,db2.loja", "0x1538", "Connecting to the database db1.loja,db2.loja:0x1538…"},
    };
    for (const auto& c : cases) {
        DatabaseSettings settings;
        settings.host = QString::fromUtf8(c.host);
        settings.porta = QString::fromUtf8(c.porta);
        EXPECT_EQ(connectingStepText(settings), QString::fromUtf8(c.text));
    }
}

// A host that records the start-up's calls in order.
class StepHost : public StoredInstantText {
public:
    void setInstantLine1(const QString& text) override {
        StoredInstantText::setInstantLine1(text);
        calls << QStringLiteral("line1");
    }
    void showConnectionFailure(const QString&, const QString&) override {
        calls << QStringLiteral("box");
    }
    void startingStep(const QString& text) override { calls << "step " + text; }
    void settingsFileUnread(const QString& text) override { calls << "unread " + text; }
    QStringList calls;
};

// The file's trouble comes before the settings are read, the step just
// before the connection is tried (here refused: nothing listens on the
// port), and the box after it.
TEST_F(StartupTextsTest, ConectaBancoNamesTheFileThenTheStepThenFails) {
    const test::HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    const QString present = path("arquivo.ini");
    write(present, QStringLiteral("[bd]\nhost=127.0.0.1\n[dadosbanco]\nporta=%1\n")
                       .arg(closed.port())
                       .toUtf8());
    const QString missing = path("absent/arquivo.ini");
    const struct {
        QString file;
        QStringList calls;
    } cases[] = {
        {present,
         {"line1",
          QStringLiteral("step Connecting to the database 127.0.0.1:%1…").arg(closed.port()),
          "box"}},
        {missing,
         {"unread " + missing + ": no such settings file" + kDefaults, "line1",
          QStringLiteral("step Connecting to the database 127.0.0.1:5432…")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TDM1 dm(c.file);
        StepHost host;
        const bool connected = dm.ConectaBanco(host);
        // The defaults reach whatever listens on 127.0.0.1:5432: the outcome
        // is the machine's; the calls before it are not.
        ASSERT_GE(host.calls.size(), c.calls.size()) << host.calls.join(" | ").toStdString();
        EXPECT_EQ(host.calls.mid(0, c.calls.size()), c.calls);
        if (c.file == present) {
            EXPECT_FALSE(connected);
        }
    }
}

}  // namespace
}  // namespace tivalo
