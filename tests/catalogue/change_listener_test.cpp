// The change notices of db/change-notices.sql, heard by ChangeListener on
// the private PostgreSQL.
#include "catalogue/change_listener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <functional>
#include <memory>

#include "held_port.h"
#include "pump_until.h"
#include "test_database.h"

namespace tivalo {
namespace {

// Every wait ends as soon as its condition holds; the bound is far above
// what a busy machine needs.
constexpr int kWaitMs = 30000;

using test::pumpFor;

bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(done, kWaitMs); }

std::string fileText(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return file.readAll().toStdString();
}

class ChangeListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = TestServer::required();
        db_ = std::make_unique<TestDatabase>(server_, QStringLiteral("change_listener"));
        db_->query(
            "insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 20.00);"
            "insert into codigobarra (codproduto, codigobarra) values (1, '7890000000011');"
            "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values (false)");
    }

    ConnectParams params(const QString& host) const {
        ConnectParams p;
        p.host = host;
        p.port = server_.port;
        p.user = server_.user;
        p.database = db_->name();
        p.password = server_.password;
        return p;
    }
    // A listener on the test database, counting its notices.
    void listen(const QString& host) {
        listener_ = std::make_unique<ChangeListener>(params(host));
        QObject::connect(listener_.get(), &ChangeListener::changed, [this] { ++notices_; });
        QObject::connect(listener_.get(), &ChangeListener::listeningChanged,
                         [this](bool on) { (on ? listens_ : losses_)++; });
    }
    void listen() { listen(server_.host); }
    void installTriggers() { db_->query(fileText(TIVALO_CHANGE_NOTICES_SQL)); }
    // Runs `sql` and waits for the notice it gives.
    bool notifies(const std::string& sql) {
        const int before = notices_;
        db_->query(sql);
        return pumpUntil([&] { return notices_ > before; });
    }

    TestServer server_;
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<ChangeListener> listener_;
    int notices_ = 0;
    int listens_ = 0;
    int losses_ = 0;
};

TEST_F(ChangeListenerTest, EveryKindOfChangeToTheCatalogueTablesGivesANotice) {
    installTriggers();
    listen();
    ASSERT_TRUE(pumpUntil([&] { return listener_->listening(); }));
    const char* statements[] = {
        "update produto set preco = 21.50 where codproduto = 1",
        "insert into produto (codproduto, descricao, preco) values (2, 'Feijão', 8.90)",
        "insert into codigobarra (codproduto, codigobarra) values (2, '7890000000028')",
        "update codigobarra set campo1 = 'CX 12' where codproduto = 2",
        "delete from codigobarra where codproduto = 2",
        "delete from produto where codproduto = 2",
        "update configuracao set pdvpesquisaf8avancadacodigobarrascomcampo1 = true",
        "truncate codigobarra",
        "truncate configuracao",
        // A statement that touches no row is a statement all the same.
        "update produto set preco = 1 where codproduto = -1",
    };
    for (const char* sql : statements) EXPECT_TRUE(notifies(sql)) << sql;
    // A transaction's notices come once, at its commit.
    const int before = notices_;
    db_->query(
        "begin; update produto set preco = 30 where codproduto = 1;"
        "update produto set preco = 31 where codproduto = 1; commit");
    EXPECT_TRUE(pumpUntil([&] { return notices_ > before; }));
    pumpFor(300);
    EXPECT_EQ(notices_, before + 1);
    EXPECT_EQ(losses_, 0);
}

TEST_F(ChangeListenerTest, ASessionEndedByTheServerIsReopenedAndHearsLaterChanges) {
    installTriggers();
    listen();
    ASSERT_TRUE(pumpUntil([&] { return listener_->listening(); }));
    for (int round = 1; round <= 2; ++round) {
        const int pid = listener_->backendPid();
        ASSERT_NE(pid, 0);
        // A name of its own: what ends the reloads' session by its name
        // leaves this one alone.
        EXPECT_EQ(db_->query("select application_name from pg_stat_activity where pid = $1",
                             {std::to_string(pid)})
                      .at(0)
                      .at(0),
                  "buscapreco-changes");
        const auto ended =
            db_->query("select pg_terminate_backend($1, 5000)", {std::to_string(pid)});
        ASSERT_EQ(ended.at(0).at(0), "t");
        ASSERT_TRUE(pumpUntil([&] { return losses_ == round; })) << round;
        ASSERT_TRUE(pumpUntil([&] { return listener_->listening(); })) << round;
        EXPECT_NE(listener_->backendPid(), pid) << round;
        EXPECT_EQ(listens_, round + 1);
        EXPECT_TRUE(notifies("update produto set preco = preco + 1 where codproduto = 1")) << round;
    }
}

TEST_F(ChangeListenerTest, WithoutTheTriggersItListensAndHearsNothing) {
    listen();
    ASSERT_TRUE(pumpUntil([&] { return listener_->listening(); }));
    db_->query("update produto set preco = 22 where codproduto = 1");
    pumpFor(500);
    EXPECT_EQ(notices_, 0);
    EXPECT_TRUE(listener_->listening());
    // It was listening all along: a notice sent by hand comes.
    EXPECT_TRUE(notifies("notify tivalo_catalogue"));
    // Other channels are not its.
    const int before = notices_;
    db_->query("listen other; notify other");
    pumpFor(300);
    EXPECT_EQ(notices_, before);
    EXPECT_EQ(losses_, 0);
}

// The host list goes to libpq as written: a first host that refuses is
// passed over for the next.
TEST_F(ChangeListenerTest, ListensOnTheFirstHostOfTheListThatAnswers) {
    installTriggers();
    const test::HeldPort refused;  // nothing listens on 127.0.0.2 at the server's port either
    listen(QStringLiteral("127.0.0.2,") + server_.host);
    ASSERT_TRUE(pumpUntil([&] { return listener_->listening(); }));
    EXPECT_TRUE(notifies("update produto set preco = 23 where codproduto = 1"));
}

TEST_F(ChangeListenerTest, AServerThatRefusesLeavesItWaitingWithoutASignal) {
    const test::HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    ConnectParams p = params(server_.host);
    p.port = closed.port();
    ChangeListener listener(p);
    int listened = 0;
    QObject::connect(&listener, &ChangeListener::listeningChanged,
                     [&](bool on) { listened += on; });
    pumpFor(1500);  // the first attempt and its retry after 1 s
    EXPECT_FALSE(listener.listening());
    EXPECT_EQ(listened, 0);
    EXPECT_EQ(listener.backendPid(), 0);
}

}  // namespace
}  // namespace tivalo
