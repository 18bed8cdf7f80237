// [bd] host naming several servers, as libpq takes them ("primary,standby",
// one port for all): the connection, each reload's reconnection and the
// failure's reason.
#include <gtest/gtest.h>

#include "common/qt/error.h"
#include "data_module_fixture.h"
#include "reload_wait.h"

namespace tivalo {
namespace {

class HostListTest : public DataModuleFixture {
protected:
    // Nothing listens on 127.0.0.2 at the test server's port: the server
    // listens on 127.0.0.1 alone, so a connection there is refused.
    QString refusingHost() const { return QStringLiteral("127.0.0.2"); }

    int sessions() {
        return std::stoi(*db_->query("select count(*) from pg_stat_activity where datname = $1 "
                                     "and application_name = 'buscapreco'",
                                     {db_->name().toStdString()})
                              .at(0)
                              .at(0));
    }
};

TEST_F(HostListTest, TheFirstHostThatAnswersServesTheStartAndEveryReconnection) {
    db_->query("insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 20)");
    db_->query("insert into codigobarra (codproduto, codigobarra) values (1, '7890000000011')");
    writeSettings({{"host", refusingHost() + "," + server_.host}});
    makeDataModule();
    connectAndLoad();
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(dm_->QProduto().rows()->size(), 1u);

    // The reload's reconnection goes through the list again.
    db_->query(
        "select pg_terminate_backend(pid, 5000) from pg_stat_activity "
        "where datname = $1 and application_name = 'buscapreco'",
        {db_->name().toStdString()});
    db_->query("insert into codigobarra (codproduto, codigobarra) values (1, '7890000000028')");
    try {
        reloadAndWait(*dm_);
    } catch (const Error& e) {
        FAIL() << e.message().toStdString();
    }
    EXPECT_EQ(dm_->QProduto().rows()->size(), 2u);
    EXPECT_EQ(sessions(), 1);
}

TEST_F(HostListTest, AListWhereNoneAnswersNamesEveryHostInTheReason) {
    const QString hosts = refusingHost() + ",127.0.0.3";
    writeSettings({{"host", hosts}});
    makeDataModule();
    EXPECT_FALSE(dm_->ConectaBanco(host_));
    ASSERT_EQ(host_.reasons.size(), 1);
    const QString& reason = host_.reasons[0];
    EXPECT_TRUE(reason.contains(QStringLiteral(" on %1 port ").arg(hosts))) << reason.toStdString();
    for (const char* each : {"\"127.0.0.2\"", "\"127.0.0.3\""})
        EXPECT_TRUE(reason.contains(QLatin1String(each))) << reason.toStdString();
}

}  // namespace
}  // namespace tivalo
