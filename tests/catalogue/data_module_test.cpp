// TDM1 against the private PostgreSQL: connecting with the settings file,
// the two queries, reloads that fail and reloads after the connection broke.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "data_module_fixture.h"
#include "held_port.h"
#include "reload_wait.h"

namespace tivalo {
namespace {

// Expected text for a failed ConectaBanco. The tests compare the host's whole message list with
// it, so a second message or a different wording fails them.
const QString kFailed = QString::fromUtf8(TDM1::kConnectFailedMessage);
// The error a lookup gives while no list has been loaded. A failed first load leaves the list in
// this state.
const QString kClosed =
    QStringLiteral("QProduto: Cannot perform this operation on a closed dataset");

// SetUp only makes the data module and leaves it unconnected, so each test can first arrange
// tables and settings. What a test inserts before connectAndLoad is in the list it then checks;
// later changes show only after a reload.
class DataModuleTest : public DataModuleFixture {
protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the check here is
    // what stops makeDataModule from running on a half-built fixture.
    void SetUp() override {
        DataModuleFixture::SetUp();
        if (HasFatalFailure()) return;
        makeDataModule();
    }

    // Adds a product without a barcode and returns the key the server gave it, for use with
    // addBarcode. A nullopt is stored as NULL, and unidade must be passed as nullopt explicitly
    // because it defaults to "UN".
    int addProduct(const std::optional<std::string>& descricao,
                   const std::optional<std::string>& preco, bool inativo = false,
                   const std::optional<std::string>& unidade = "UN") {
        const auto rows = db_->query(
            "insert into produto (descricao, unidademedida, preco, inativo) values ($1, $2, $3, "
            "$4) "
            "returning codproduto",
            {descricao, unidade, preco, inativo ? "true" : "false"});
        // The returning clause yields one row with one text value, and the key is not null, so the
        // optional can be read without a check.
        return std::stoi(*rows.at(0).at(0));
    }
    // Values left out are stored as NULL, which the product query treats differently from an empty
    // campo1 or a zero indicedesconto only where the tests say so. The numbers travel as text and
    // the server converts them to the column types.
    void addBarcode(int codproduto, const std::string& barcode,
                    const std::optional<std::string>& campo1 = std::nullopt,
                    const std::optional<std::string>& indicedesconto = std::nullopt,
                    const std::optional<std::string>& fatorbaixa = std::nullopt) {
        db_->query(
            "insert into codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa) "
            "values ($1, $2, $3, $4, $5)",
            {std::to_string(codproduto), barcode, campo1, indicedesconto, fatorbaixa});
    }
    // Leaves exactly one configuration row. A nullopt flag makes a row whose flag is NULL, which
    // is not the same state as having no row; for that state a test deletes from the table itself.
    void setFlag(const std::optional<std::string>& flag) {
        db_->query("delete from configuracao");
        db_->query(
            "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values ($1)",
            {flag});
    }

    // Runs one reload to its end and returns the error's message, or an empty string when it
    // succeeded. Only tivalo::Error is caught, so an exception of another type leaves the helper
    // and fails the test.
    QString reloadError() {
        try {
            reloadAndWait(*dm_);
        } catch (const Error& e) {
            return e.message();
        }
        return QString();
    }
};

// Every row and value of the list equals what the server returns for the
// same query, in the server's order.
TEST_F(DataModuleTest, LoadsTheDemoCatalogueAsTheServerReturnsIt) {
    ASSERT_NO_THROW(db_->loadDemoCatalogue());
    writeSettings();
    connectAndLoad();

    // The same query text runs on the test's own connection, so the expected rows follow the
    // server's order and can be compared by index.
    const TestDatabase::Rows expected = db_->query(TDM1::kProductQueryText);
    const std::shared_ptr<const ProductRows> rows = dm_->QProduto().rows();
    // Guards against an empty or tiny catalogue, with which the loops below would pass while
    // comparing next to nothing.
    ASSERT_GE(expected.size(), 50u);
    // Fatal because the loop indexes the expected rows by the list's row numbers; a longer list
    // would read past their end.
    ASSERT_EQ(rows->size(), static_cast<int>(expected.size()));
    const auto& fields = dm_->QProduto().fields();
    for (int r = 0; r < rows->size(); ++r) {
        for (int f = 0; f < kProductFieldCount; ++f) {
            const std::optional<std::string>& want = expected[r][f];
            SCOPED_TRACE(testing::Message() << "row " << r << " field " << fields[f].entry->name);
            // Nullness is compared before the value and ends the test on a mismatch, so the typed
            // comparisons below run only when both sides hold a value.
            ASSERT_EQ(rows->isNull(r, f), !want.has_value());
            if (!want) continue;
            const QString text = QString::fromStdString(*want);
            // The expected values are the server's text, so each is converted to the field's own
            // type first.
            switch (fields[f].entry->type) {
                case FieldType::kText:
                    EXPECT_EQ(rows->text(r, f), text);
                    break;
                case FieldType::kInteger:
                    EXPECT_EQ(rows->value(r, f), QVariant(text.toInt()));
                    break;
                case FieldType::kFloat:
                    // Compared without a tolerance: both sides come from the same decimal text and
                    // must give the same double.
                    EXPECT_EQ(rows->number(r, f), text.toDouble());
                    break;
                case FieldType::kBoolean:
                    // PostgreSQL writes booleans as "t" and "f" in text form.
                    EXPECT_EQ(rows->value(r, f), QVariant(*want == "t"));
                    break;
            }
        }
    }
    EXPECT_EQ(dm_->QProduto().currentRow(), 0);
    EXPECT_TRUE(dm_->TabConfiguracao().active());
    EXPECT_TRUE(dm_->TabConfiguracao().extendedDescriptionFlag()) << "the demo's flag is on";
    EXPECT_TRUE(host_.messages.isEmpty());

    // The demo's coffee, by its barcode, in any case of letters.
    const int coffee = rows->find(QStringLiteral("7896005000373"));
    ASSERT_GE(coffee, 0);
    EXPECT_EQ(rows->text(coffee, kDescricao), QStringLiteral("Café torrado moído extra forte"));
}

// What the product query makes of campo1, indicedesconto and fatorbaixa.
TEST_F(DataModuleTest, TheServerComputesThePackageDescriptionAndPrice) {
    // The prices fit preco * fatorbaixa / indicedesconto rounded to cents: 4.99 * 12 / 1 = 59.88,
    // and 4.99 * 1 / 3 = 1.663, giving 1.66. An indicedesconto that is NULL, 0 or -1 leaves 4.99
    // whatever the factor, while a positive one with a NULL factor gives a NULL price. An empty
    // campo1 adds no " - " suffix, just like a NULL one.
    const struct {
        const char* barcode;
        std::optional<std::string> campo1, indicedesconto, fatorbaixa;
        const char* descricaocp1;
        std::optional<double> precocp1;
    } cases[] = {
        {"1", std::nullopt, std::nullopt, std::nullopt, "Leite UHT integral 1L", 4.99},
        {"2", "", std::nullopt, std::nullopt, "Leite UHT integral 1L", 4.99},
        {"3", "CX 12", "1", "12", "Leite UHT integral 1L - CX 12", 59.88},
        {"4", std::nullopt, "0", "12", "Leite UHT integral 1L", 4.99},
        {"5", std::nullopt, "3", "1", "Leite UHT integral 1L", 1.66},
        {"6", "FARDO 6", "-1", "6", "Leite UHT integral 1L - FARDO 6", 4.99},
        {"7", std::nullopt, "2", std::nullopt, "Leite UHT integral 1L", std::nullopt},
    };
    // The cases share one product, so any difference between their rows comes from the barcode's
    // columns alone.
    const int leite = addProduct("Leite UHT integral 1L", "4.99");
    for (const auto& c : cases) {
        addBarcode(leite, c.barcode, c.campo1, c.indicedesconto, c.fatorbaixa);
    }
    writeSettings();
    connectAndLoad();
    const auto rows = dm_->QProduto().rows();
    for (const auto& c : cases) {
        // Looked up by barcode because the list is in the query's order, which need not be the
        // order of the cases.
        const int row = rows->find(QString::fromLatin1(c.barcode));
        ASSERT_GE(row, 0) << c.barcode;
        EXPECT_EQ(rows->text(row, kDescricaocp1), QString::fromUtf8(c.descricaocp1)) << c.barcode;
        EXPECT_EQ(rows->number(row, kPrecocp1), c.precocp1) << c.barcode;
        // The base price stays 4.99 in the same row even where the package price differs or is
        // null.
        EXPECT_EQ(rows->number(row, kPreco), 4.99) << c.barcode;
    }
}

TEST_F(DataModuleTest, ListsEveryNonEmptyBarcodeOfActiveAndInactiveProducts) {
    const int active = addProduct("Arroz branco tipo 1 5kg", "27.49");
    const int inactive = addProduct("Pipoca para micro-ondas 100g", "3.99", true);
    // This product has no description, price or unit, to show how NULLs pass through the computed
    // columns.
    const int bare = addProduct(std::nullopt, std::nullopt, false, std::nullopt);
    addBarcode(active, "7894900000740");
    addBarcode(active, "");
    addBarcode(inactive, "7891000020722");
    addBarcode(bare, "2000000000015");
    addProduct("Sem código de barras", "1.00");
    writeSettings();
    connectAndLoad();

    const auto rows = dm_->QProduto().rows();
    // Four products and four barcodes give three rows: the empty barcode is left out, and so is
    // the product that has no barcode at all.
    ASSERT_EQ(rows->size(), 3);
    // An empty search text finds nothing, which agrees with empty barcodes being kept out of the
    // list.
    EXPECT_EQ(rows->find(QString()), -1);
    const int popcorn = rows->find(QStringLiteral("7891000020722"));
    ASSERT_GE(popcorn, 0);
    EXPECT_EQ(rows->value(popcorn, kInativo), QVariant(true));
    // addBarcode does not set this column, yet the list holds false for it and not null.
    EXPECT_EQ(rows->value(popcorn, kPrincipal), QVariant(false));
    const int nulls = rows->find(QStringLiteral("2000000000015"));
    ASSERT_GE(nulls, 0);
    // The computed description and price are null too when the product's own are: no suffix or
    // number is made up for them.
    for (int f : {kDescricao, kDescricaocp1, kUnidademedida, kPrecocp1, kPreco, kFatorbaixa}) {
        EXPECT_TRUE(rows->isNull(nulls, f)) << f;
    }
    EXPECT_EQ(rows->value(nulls, kCodproduto), QVariant(bare));
}

// Rows whose barcodes differ only in case: the first in the server's order
// wins; accents and other characters count.
TEST_F(DataModuleTest, FindsTheFirstRowInQueryOrderIgnoringCase) {
    const int first = addProduct("Primeiro", "1.00");
    const int second = addProduct("Segundo", "2.00");
    addBarcode(first, "abc12");
    addBarcode(second, "ABC12");
    addBarcode(second, "123");
    addBarcode(first, "AÇÃO-1");
    writeSettings();
    connectAndLoad();

    // Which of "abc12" and "ABC12" comes first is decided by the query's ordering on the server,
    // so the test asks for that order instead of assuming it.
    const TestDatabase::Rows order = db_->query(TDM1::kProductQueryText);
    const auto rows = dm_->QProduto().rows();
    int firstAbc = -1;
    for (int r = 0; r < static_cast<int>(order.size()); ++r) {
        // Folding the server's text the same way for both spellings makes the loop stop at
        // whichever comes first.
        if (QString::fromStdString(*order[r][kCodigobarra]).toCaseFolded() ==
            QStringLiteral("abc12")) {
            firstAbc = r;
            break;
        }
    }
    // Without this, -1 would pass for "not found" in the table below and the lookups would agree
    // with it for the wrong reason.
    ASSERT_GE(firstAbc, 0);
    // A row of -1 means not found, and -2 means found at any row, since the accented barcode's
    // place is not worked out. The probe "12" shows that a part of "abc12" is no match, and
    // "AÇÃO1" that the hyphen counts.
    const struct {
        const char* probe;
        int row;
    } cases[] = {{"abc12", firstAbc}, {"ABC12", firstAbc}, {"Abc12", firstAbc}, {"12", -1},
                 {"ação-1", -2},      {"acao-1", -1},      {"AÇÃO1", -1}};
    for (const auto& c : cases) {
        const int row = rows->find(QString::fromUtf8(c.probe));
        if (c.row == -2) {
            EXPECT_GE(row, 0) << c.probe;
        } else {
            EXPECT_EQ(row, c.row) << c.probe;
        }
    }
    // locate returns the row and also makes it the current one.
    EXPECT_EQ(dm_->QProduto().locate(QStringLiteral("ABC12")), firstAbc);
    EXPECT_EQ(dm_->QProduto().currentRow(), firstAbc);
}

TEST_F(DataModuleTest, TheFlagChoosesTheVisibleDescriptionAndPrice) {
    const struct {
        const char* name;
        bool rowExists;
        std::optional<std::string> flag;
        bool extended;
    } cases[] = {
        {"no configuration row", false, std::nullopt, false},
        {"flag NULL", true, std::nullopt, false},
        {"flag false", true, "false", false},
        {"flag true", true, "true", true},
    };
    // Written once, because the cases differ only in the database.
    writeSettings();
    for (const auto& c : cases) {
        db_->query("delete from configuracao");
        // With no row inserted, the table stays empty and the configuration must still count as
        // active, only without a current row.
        if (c.rowExists) setFlag(c.flag);
        // A new data module for each case, since the visible fields are chosen when connecting and
        // a reload leaves them alone.
        TDM1 dm(iniPath());
        RecordingHost host;
        ASSERT_TRUE(dm.ConectaBanco(host)) << c.name;
        EXPECT_TRUE(dm.TabConfiguracao().active()) << c.name;
        EXPECT_EQ(dm.TabConfiguracao().current().has_value(), c.rowExists) << c.name;
        EXPECT_EQ(dm.TabConfiguracao().extendedDescriptionFlag(), c.extended) << c.name;
        const auto& fields = dm.QProduto().fields();
        // The plain and the package columns are opposites: whichever way the flag stands, one
        // description and one price are visible.
        EXPECT_EQ(fields[kDescricao].visible, !c.extended) << c.name;
        EXPECT_EQ(fields[kPreco].visible, !c.extended) << c.name;
        EXPECT_EQ(fields[kDescricaocp1].visible, c.extended) << c.name;
        EXPECT_EQ(fields[kPrecocp1].visible, c.extended) << c.name;
        EXPECT_TRUE(host.messages.isEmpty()) << c.name;
    }
}

// A reload reads the flag again but leaves the grid's columns as they were.
TEST_F(DataModuleTest, AReloadReadsTheFlagButKeepsTheVisibleFields) {
    setFlag("false");
    writeSettings();
    connectAndLoad();
    // Changed after connecting, so the flag and the visible fields come to disagree: the reload
    // picks up true, while the fields keep the choice made for false.
    setFlag("true");
    ASSERT_NO_THROW(reloadAndWait(*dm_));
    EXPECT_TRUE(dm_->TabConfiguracao().extendedDescriptionFlag());
    EXPECT_TRUE(dm_->QProduto().fields()[kDescricao].visible);
    EXPECT_FALSE(dm_->QProduto().fields()[kDescricaocp1].visible);
}

TEST_F(DataModuleTest, ConnectsWithTheApplicationNameAndTheHexadecimalPortForms) {
    // For a port of 5432 the hexadecimal form is 1538, so the loop tries "$1538", "0x1538" and
    // "+5432", the second with its hex digits in upper case.
    const QString hex = QString::number(server_.port, 16);
    for (const QString& porta : {QStringLiteral("$") + hex, QStringLiteral("0x") + hex.toUpper(),
                                 QStringLiteral("+") + QString::number(server_.port)}) {
        writeSettings({{"porta", porta}});
        TDM1 dm(iniPath());
        RecordingHost host;
        EXPECT_TRUE(dm.ConectaBanco(host)) << porta.toStdString();
        EXPECT_TRUE(host.messages.isEmpty()) << porta.toStdString();
    }
    writeSettings();
    ASSERT_TRUE(dm_->ConectaBanco(host_));
    // Counts the sessions by database and application name while dm_ is connected; the loop's data
    // modules were destroyed at the end of their passes.
    const auto sessions = db_->query(
        "select count(*) from pg_stat_activity where datname = $1 and application_name = "
        "'buscapreco'",
        {db_->name().toStdString()});
    EXPECT_EQ(sessions.at(0).at(0), "1");
}

// With senha absent the password file supplies the password; with senha
// present and empty the empty password is used and the file is not read.
TEST_F(DataModuleTest, AnAbsentPasswordComesFromThePasswordFileAnEmptyOneDoesNot) {
    // In senha, nullopt means the key is absent, while QString("") is a value that is present and
    // empty; the two must not be merged. A nullopt passwordFile stands for a file with no entry
    // for the server. The right password is placed on one side and a wrong or missing one on the
    // other, so the result tells which source was used.
    const struct {
        const char* name;
        std::optional<QString> senha;
        std::optional<QString> passwordFile;
        bool connects;
    } cases[] = {
        {"senha absent, file right", std::nullopt, server_.password, true},
        {"senha absent, file without the server", std::nullopt, std::nullopt, false},
        {"senha absent, file wrong", std::nullopt, QStringLiteral("wrong"), false},
        {"senha empty, file right", QString(""), server_.password, false},
        {"senha right, file wrong", server_.password, QStringLiteral("wrong"), true},
        {"senha wrong, file right", QStringLiteral("wrong"), server_.password, false},
    };
    for (const auto& c : cases) {
        usePasswordFile(c.passwordFile);
        writeSettings({{"senha", c.senha}});
        TDM1 dm(iniPath());
        RecordingHost host;
        EXPECT_EQ(dm.ConectaBanco(host), c.connects) << c.name;
        // Success must be silent and failure must give the message exactly once.
        EXPECT_EQ(host.messages, c.connects ? QStringList() : QStringList({kFailed})) << c.name;
    }
}

// Regression: libpq takes an empty password value for no value and falls back
// on the PGPASSWORD variable, so an empty senha logged in with the password of
// the environment instead of the empty one.
TEST_F(DataModuleTest, AnEmptyPasswordIsNotReplacedByThePasswordVariable) {
    // The file and the variable both hold the right password, so falling back on either would log
    // in and fail the test.
    usePasswordFile(server_.password);
    usePasswordVariable(server_.password);
    writeSettings({{"senha", QString("")}});
    TDM1 dm(iniPath());
    RecordingHost host;
    EXPECT_FALSE(dm.ConectaBanco(host));
    EXPECT_EQ(host.messages, QStringList({kFailed}));

    // A password that is given is still the one used.
    writeSettings();
    // Now the variable is wrong and senha is right, so connecting proves that the given password
    // wins over the environment.
    usePasswordVariable(QStringLiteral("wrong"));
    TDM1 right(iniPath());
    RecordingHost rightHost;
    EXPECT_TRUE(right.ConectaBanco(rightHost)) << rightHost.messages.join("; ").toStdString();
}

// Each failure of the connection steps gives the one message, after the
// instant-text boxes were set, and leaves the data module unconnected.
TEST_F(DataModuleTest, ConnectionFailuresGiveTheOneMessage) {
    // Held for the whole test, so that no other program starts to listen on the port while the
    // refused connection is tried.
    const test::HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    // The settings replace single defaults of the fixture's file, and sql breaks the database
    // first when it is not empty. The changes are not undone, so the cases that alter tables must
    // stay last: after them no connection succeeds, whatever the settings.
    const struct {
        const char* name;
        std::map<QString, std::optional<QString>> settings;
        const char* sql;
    } cases[] = {
        {"refused connection", {{"porta", QString::number(closed.port())}}, ""},
        // The test server's host is the default one: this shows bd/host is used.
        {"host where the server does not listen", {{"host", QStringLiteral("127.0.0.2")}}, ""},
        {"wrong password", {{"senha", QStringLiteral("not-the-password")}}, ""},
        {"unknown user", {{"login", QStringLiteral("caixa")}}, ""},
        {"unknown database", {{"nome", QStringLiteral("no_such_database")}}, ""},
        {"port out of range", {{"porta", QStringLiteral("70000")}}, ""},
        {"missing flag column",
         {},
         "alter table configuracao drop column pdvpesquisaf8avancadacodigobarrascomcampo1"},
        {"missing configuration table", {}, "drop table configuracao"},
    };
    for (const auto& c : cases) {
        if (*c.sql) db_->query(c.sql);
        writeSettings(c.settings);
        TDM1 dm(iniPath());
        RecordingHost host;
        EXPECT_FALSE(dm.ConectaBanco(host)) << c.name;
        // The full call list is compared, which also fixes the order: the three instant-text
        // values come first and the message last.
        EXPECT_EQ(
            host.calls,
            QStringList({QStringLiteral("line1=Oferta da semana"), QStringLiteral("line2=Confira!"),
                         QStringLiteral("timeex=6"), QStringLiteral("message=") + kFailed}))
            << c.name;
        // This holds even for the last two cases, where the login itself works and only reading
        // the configuration fails.
        EXPECT_FALSE(dm.TabConfiguracao().active()) << c.name;
        // A reload cannot stand in for the failed connection: it throws, and the product list
        // stays closed.
        EXPECT_THROW(reloadAndWait(dm), Error) << c.name;
        EXPECT_FALSE(dm.QProduto().active()) << c.name;
    }
}

// The reason given with the box: where the connection was tried and
// libpq's or the server's message as it stands, which never holds the
// password.
TEST_F(DataModuleTest, AFailedConnectionsReasonTellsWhereAndWhyWithoutThePassword) {
    const test::HeldPort held;
    ASSERT_NE(held.port(), 0) << held.error();
    const int closed = held.port();
    // The table is dropped in the last case and not put back, so new cases belong before it.
    const struct {
        const char* name;
        std::map<QString, std::optional<QString>> settings;
        const char* sql;
        QStringList parts;   // held by the reason
        QStringList hidden;  // never in it
    } cases[] = {
        {"refused connection",
         {{"porta", QString::number(closed)}},
         "",
         {QStringLiteral(" on %1 port %2 as %3: ").arg(server_.host).arg(closed).arg(server_.user),
          QStringLiteral("Connection refused")},
         {server_.password}},
        {"wrong password",
         {{"senha", QStringLiteral("not-the-password")}},
         "",
         {QStringLiteral("password authentication failed for user \"%1\"").arg(server_.user)},
         {QStringLiteral("not-the-password"), server_.password}},
        // Nothing is altered to hide the password: the user name is the
        // user name, as libpq says it.
        {"a password that is also the user name",
         {{"login", QStringLiteral("caixa")}, {"senha", QStringLiteral("caixa")}},
         "",
         {QStringLiteral(" as caixa: "), QStringLiteral("for user \"caixa\"")},
         {QStringLiteral("****")}},
        {"unknown database",
         {{"nome", QStringLiteral("no_such_database")}},
         "",
         {QStringLiteral("database no_such_database on "),
          QStringLiteral("database \"no_such_database\" does not exist")},
         {server_.password}},
        {"port that is no number",
         {{"porta", QStringLiteral("abc")}},
         "",
         {QStringLiteral(" port abc as "), QStringLiteral("'abc' is not a valid integer value")},
         {server_.password}},
        {"port out of range",
         {{"porta", QStringLiteral("70000")}},
         "",
         {QStringLiteral("Invalid port 70000")},
         {server_.password}},
        {"missing configuration table",
         {},
         "drop table configuracao",
         {QStringLiteral("relation \"configuracao\" does not exist")},
         {server_.password}},
    };
    for (const auto& c : cases) {
        if (*c.sql) db_->query(c.sql);
        writeSettings(c.settings);
        TDM1 dm(iniPath());
        RecordingHost host;
        EXPECT_FALSE(dm.ConectaBanco(host)) << c.name;
        EXPECT_EQ(host.messages, QStringList{kFailed}) << c.name;
        // Fatal because the next line reads the first reason.
        ASSERT_EQ(host.reasons.size(), 1) << c.name;
        const QString& reason = host.reasons[0];
        for (const QString& part : c.parts)
            EXPECT_TRUE(reason.contains(part)) << c.name << ": " << reason.toStdString();
        for (const QString& secret : c.hidden)
            EXPECT_FALSE(reason.contains(secret)) << c.name << ": " << reason.toStdString();
    }
}

TEST_F(DataModuleTest, AFirstLoadThatFailsLeavesTheListClosed) {
    // Renaming the table makes the product query fail while the configuration can still be read,
    // which is why connecting succeeds below and only the load fails.
    db_->query("alter table produto rename to produto_antigo");
    writeSettings();
    ASSERT_TRUE(dm_->ConectaBanco(host_));
    EXPECT_EQ(reloadError(), QStringLiteral("relation \"produto\" does not exist"));
    EXPECT_FALSE(dm_->QProduto().active());
    // A try block instead of EXPECT_THROW, because the message is checked as well; ADD_FAILURE is
    // reached only if locate returns.
    try {
        dm_->QProduto().locate(QStringLiteral("7891000100103"));
        ADD_FAILURE() << "a lookup on the closed list";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), kClosed);
    }
}

// The list of the last good load keeps answering when a reload fails, at
// either step; the next good reload replaces it.
TEST_F(DataModuleTest, AReloadThatFailsKeepsTheLastGoodList) {
    const int cafe = addProduct("Café torrado moído extra forte", "18.90");
    addBarcode(cafe, "7896005000373");
    // Fifty more barcodes, 2000000000010 to 2000000000059, make a list of 51 rows, so the failures
    // amid the rows have good rows around them.
    for (int i = 0; i < 50; ++i) addBarcode(cafe, "20000000000" + std::to_string(10 + i));
    setFlag("true");
    writeSettings();
    connectAndLoad();
    // Holding this pointer keeps the old rows alive, so their address cannot be reused and
    // comparing pointers below really tells whether the list was replaced.
    const std::shared_ptr<const ProductRows> good = dm_->QProduto().rows();

    // Each breakIt must be fully reversed by its mendIt, because the next case starts from the
    // same tables. The out-of-range case uses 3000000000, above the 2147483647 that a 32-bit
    // integer can hold; the column is widened so that the server sends the value and the client
    // side refuses it.
    const struct {
        const char* name;
        const char* breakIt;
        const char* mendIt;
        const char* error;
    } cases[] = {
        {"product query fails", "alter table codigobarra rename to cb_antigo",
         "alter table cb_antigo rename to codigobarra", "relation \"codigobarra\" does not exist"},
        {"configuration query fails", "alter table configuracao rename to cfg_antiga",
         "alter table cfg_antiga rename to configuracao",
         "relation \"configuracao\" does not exist"},
        // The server fails after sending some rows: the barcodes are read
        // through a view that divides by zero at rows added last.
        {"server error amid the rows",
         "alter table codigobarra rename to cb_dados; "
         "create view codigobarra as select * from cb_dados "
         "where 1 / (case when codigobarra = '9990000000001' then 0 else 1 end) = 1; "
         "insert into cb_dados (codproduto, codigobarra) "
         "select codproduto, '9990000000001' from produto",
         "drop view codigobarra; delete from cb_dados where codigobarra = '9990000000001'; "
         "alter table cb_dados rename to codigobarra",
         "division by zero"},
        // A value that the integer field cannot hold, amid the rows.
        {"value out of its field's range",
         "alter table codigobarra alter column fatorbaixa type bigint; "
         "insert into codigobarra (codproduto, codigobarra, fatorbaixa) "
         "select codproduto, '9990000000002', 3000000000 from produto",
         "delete from codigobarra where codigobarra = '9990000000002'; "
         "alter table codigobarra alter column fatorbaixa type integer",
         "QProduto: '3000000000' is not a valid value for field 'fatorbaixa'"},
    };
    for (const auto& c : cases) {
        db_->query(c.breakIt);
        EXPECT_EQ(reloadError(), QString::fromUtf8(c.error)) << c.name;
        EXPECT_TRUE(dm_->QProduto().active()) << c.name;
        // The same object, not an equal copy: rows read before the failure are not installed. In
        // the configuration case the product query itself is intact, yet the rows stay as well, so
        // a load takes effect only when both steps succeed.
        EXPECT_EQ(dm_->QProduto().rows(), good) << c.name;
        EXPECT_EQ(dm_->QProduto().locate(QStringLiteral("7896005000373")), 0) << c.name;
        EXPECT_TRUE(dm_->TabConfiguracao().active()) << c.name;
        EXPECT_TRUE(dm_->TabConfiguracao().extendedDescriptionFlag()) << c.name;
        // The checks above are not fatal, so the tables are mended even after one of them failed.
        db_->query(c.mendIt);
    }

    const int leite = addProduct("Leite UHT integral 1L", "4.99");
    addBarcode(leite, "7898080004819");
    ASSERT_NO_THROW(reloadAndWait(*dm_));
    // With the tables mended, a good reload puts a new object in place instead of changing the old
    // rows.
    EXPECT_NE(dm_->QProduto().rows(), good);
    EXPECT_GE(dm_->QProduto().locate(QStringLiteral("7898080004819")), 0);
    // The 1 + 50 barcodes from the start; the milk added since is only in the new list.
    EXPECT_EQ(good->size(), 51);  // a reader holding the old rows still has them
}

// The server ending the session (as at a restart) does not stop the reloads:
// the next one reconnects with the same settings.
TEST_F(DataModuleTest, AReloadReconnectsAfterTheServerEndedTheSession) {
    const int arroz = addProduct("Arroz branco tipo 1 5kg", "27.49");
    addBarcode(arroz, "7894900000740");
    writeSettings();
    connectAndLoad();

    // The second round ends the session that the first round's reload opened, so reconnecting has
    // to work more than once.
    for (int round = 0; round < 2; ++round) {
        // The 5000 makes the server wait up to five seconds for the session to end, and "t" then
        // means it is gone, so the reload meets a connection that is already dead.
        const auto ended = db_->query(
            "select pg_terminate_backend(pid, 5000) from pg_stat_activity "
            "where datname = $1 and application_name = 'buscapreco'",
            {db_->name().toStdString()});
        // Exactly one session may match: the reload of the first round must have replaced the lost
        // one under the same application name and left no extra one.
        ASSERT_EQ(ended.size(), 1u) << round;
        ASSERT_EQ(ended[0][0], "t") << round;
        addBarcode(arroz, "789490000074" + std::to_string(round));
        // An empty text means the reload succeeded: the lost session is dealt with inside it and
        // does not reach the caller as an error.
        EXPECT_EQ(reloadError(), QString()) << round;
        EXPECT_GE(dm_->QProduto().rows()->find(
                      QString::fromStdString("789490000074" + std::to_string(round))),
                  0)
            << round;
    }
}

// No arquivo.ini: the defaults reach the boxes, the connection is tried with
// the default settings (nothing answers for them here), and closing writes a
// file that holds only the instant text.
TEST(DataModuleWithoutSettings, UsesTheDefaultsAndWritesOnlyTheInstantText) {
    QTemporaryDir dir;
    // Only the path is set up; the file does not exist when the data module is made.
    const QString path = dir.filePath(QStringLiteral("arquivo.ini"));
    TDM1 dm(path);
    RecordingHost host;
    // Either result is accepted, because a server on this machine might answer to the default
    // settings.
    const bool connected = dm.ConectaBanco(host);
    // Only the first three calls are compared, since a message follows them only when the
    // connection failed.
    EXPECT_EQ(host.calls.mid(0, 3),
              QStringList({QStringLiteral("line1=Gande Promoção"),
                           QStringLiteral("line2=Não Perca!"), QStringLiteral("timeex=4")}));
    EXPECT_EQ(host.messages, connected ? QStringList() : QStringList({kFailed}));
    // Using the defaults must not write them: connecting leaves no file behind.
    EXPECT_FALSE(QFile::exists(path));

    dm.GravaConfiguracao(host);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Accepts both line endings; the blank lines are then dropped, so only the section and its
    // keys are compared.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression("\r?\n"));
    lines.removeAll(QString());
    // The whole file is compared, so a connection setting written along with the instant text
    // would fail the test.
    EXPECT_EQ(lines, QStringList({QStringLiteral("[BP]"), QStringLiteral("line1=Gande Promoção"),
                                  QStringLiteral("line2=Não Perca!"), QStringLiteral("timeex=4")}));
}

}  // namespace
}  // namespace tivalo
