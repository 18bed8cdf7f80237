// The console's own login, made by db/leitura.sql: the data module connects
// with it and runs its two queries, and it can write nothing and read no
// other table, even in a session it makes writable.
#include <libpq-fe.h>

#include <QFile>
#include <QUuid>
#include <string>

#include "catalogue/change_log.h"
#include "catalogue/change_session.h"
#include "data_module_fixture.h"

namespace tivalo {
namespace {

// A PostgreSQL role belongs to the whole server, so it would outlive the test's own database; this
// fixture removes it after each test.
class ReadOnlyRoleTest : public DataModuleFixture {
protected:
    // The order matters: PostgreSQL refuses to drop a role while a database still holds rights
    // granted to it, so db_ goes before the role, and dm_, which connects to that database, goes
    // before db_.
    void TearDown() override {
        DataModuleFixture::TearDown();
        dm_.reset();
        db_.reset();  // with the rights granted in it
        // The drop needs a connection to some database, and the test's own is gone by now. With
        // "if exists", a test that stopped before making the role still ends cleanly.
        TestDatabase(server_, QStringLiteral("role_drop"))
            .query("drop role if exists tivalo_leitura");
    }
};

TEST_F(ReadOnlyRoleTest, RunsTheConsolesQueriesAndCanDoNothingElse) {
    QFile file(QStringLiteral(TIVALO_LEITURA_SQL));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string sql = file.readAll().toStdString();
    QFile changeLog(QStringLiteral(TIVALO_CHANGE_LOG_SQL));
    ASSERT_TRUE(changeLog.open(QIODevice::ReadOnly));
    db_->query(changeLog.readAll().toStdString());
    db_->query(sql);
    db_->query(sql);  // again: changes nothing
    // Id128 gives 32 hex digits without braces or hyphens, so the password can be joined into the
    // quoted literal below with nothing to escape.
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    db_->query("alter role tivalo_leitura password '" + password.toStdString() + "'");
    // The table cliente has to exist: selecting from a missing table would give 42P01
    // (undefined_table), not the refusal checked below.
    db_->query(
        "insert into produto (codproduto, descricao, unidademedida, preco, inativo)"
        " values (1, 'Café', 'UN', 12.50, false);"
        "insert into codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa)"
        " values (1, '7891000100103', null, 0, 1);"
        "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values (false);"
        "create table cliente (id integer);");

    writeSettings({{"login", QStringLiteral("tivalo_leitura")}, {"senha", password}});
    makeDataModule();
    connectAndLoad();
    EXPECT_EQ(dm_->QProduto().rowCount(), 1);
    // It reads the change log too, and polls it in a read-only session.
    ASSERT_TRUE(dm_->changeLogMark()) << dm_->changeLogProblem().toStdString();
    {
        ConnectParams params;
        params.host = server_.host;
        params.port = server_.port;
        params.user = QStringLiteral("tivalo_leitura");
        params.database = db_->name();
        params.password = password;
        ChangeSession session(params);
        ASSERT_NO_THROW(session.ensureConnected());
        // Polling starts from the mark the data module holds after its load; the ASSERT above
        // makes the dereference valid.
        const ChangeLogState state(*dm_->changeLogMark());
        EXPECT_NO_THROW(session.poll(state));
        EXPECT_EQ(session.products({1})->size(), 1);
    }

    // These named arrays own the bytes that `values` points to, so they must live until the
    // connection call returns.
    const QByteArray host = server_.host.toUtf8(), port = QByteArray::number(server_.port),
                     database = db_->name().toUtf8(), secret = password.toUtf8();
    const char* keys[] = {"host", "port", "user", "dbname", "password", nullptr};
    const char* values[] = {host.constData(),     port.constData(),   "tivalo_leitura",
                            database.constData(), secret.constData(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // Its sessions start read-only; the rights are checked without that.
    PQclear(PQexec(conn, "set default_transaction_read_only = off"));
    // Each PQexec is a transaction of its own, so one refusal does not make the next statement
    // fail with 25P02 (in_failed_sql_transaction).
    for (const char* refused : {
             "insert into produto (codproduto, descricao) values (2, 'x')",
             "update codigobarra set campo1 = 'x'",
             "delete from configuracao",
             "truncate produto",
             "create table intruso (id integer)",
             "select * from cliente",
             "delete from tivalo_catalogue_log",
             "update tivalo_catalogue_log_state set trimmed_through = 0",
         }) {
        PGresult* result = PQexec(conn, refused);
        // The field is null when the statement succeeded, which then shows as "(done)". The text
        // belongs to `result`, so PQclear comes after the comparison.
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        EXPECT_STREQ(state ? state : "(done)", "42501") << refused;  // insufficient_privilege
        PQclear(result);
    }
    PQfinish(conn);
}

}  // namespace
}  // namespace tivalo
