// TDM1::reloading(): true while a product reload runs (a call then would
// join it), false once it has ended, completed or failed.
#include <gtest/gtest.h>

#include <QTimer>

#include "common/qt/error.h"
#include "data_module_fixture.h"

namespace tivalo {
namespace {

class ReloadingStateTest : public DataModuleFixture {};

TEST_F(ReloadingStateTest, HoldsFromTheStartOfAReloadToItsEnd) {
    db_->query("insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 20)");
    db_->query("insert into codigobarra (codproduto, codigobarra) values (1, '7890000000011')");
    writeSettings();
    makeDataModule();
    EXPECT_FALSE(dm_->reloading());
    connectAndLoad();
    EXPECT_FALSE(dm_->reloading());

    for (const bool fails : {false, true}) {
        if (fails) db_->query("alter table codigobarra rename to codigobarra_old");
        // Seen from a handler that runs while the reload waits.
        std::optional<bool> during;
        QTimer::singleShot(0, [&] { during = dm_->reloading(); });
        bool threw = false;
        try {
            dm_->AtualizaProdutos();
        } catch (const Error&) {
            threw = true;
        }
        EXPECT_EQ(threw, fails);
        ASSERT_TRUE(during.has_value()) << fails;
        EXPECT_TRUE(*during) << fails;
        EXPECT_FALSE(dm_->reloading()) << fails;
    }
}

}  // namespace
}  // namespace tivalo
