// TDM1::reloading(): true while a product reload runs (a call then would
// join it), false once it has ended, completed or failed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "data_module_fixture.h"
#include "reload_wait.h"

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
        const auto outcome = std::make_shared<ReloadOutcome>();
        // Seen from the outcome's own caller: the reload is over, so a call
        // made there starts a reload of its own.
        std::optional<bool> atTheEnd;
        dm_->AtualizaProdutos([&, record = recordInto(outcome)](std::exception_ptr error) {
            atTheEnd = dm_->reloading();
            record(error);
        });
        EXPECT_TRUE(dm_->reloading()) << fails;
        ASSERT_TRUE(waitForEnd(*outcome)) << fails;
        EXPECT_EQ(outcome->error != nullptr, fails);
        ASSERT_TRUE(atTheEnd.has_value()) << fails;
        EXPECT_FALSE(*atTheEnd) << fails;
        EXPECT_FALSE(dm_->reloading()) << fails;
    }
}

// A caller that goes before the reload ends is forgotten: its `done` is
// never called; the other callers of the same reload still get the outcome.
TEST_F(ReloadingStateTest, AForgottenCallerIsNotCalledAndTheOthersAre) {
    db_->query("insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 20)");
    db_->query("insert into codigobarra (codproduto, codigobarra) values (1, '7890000000011')");
    writeSettings();
    makeDataModule();
    connectAndLoad();

    int gone = 0, stayed = 0, forgottenAlone = 0;
    const auto outcome = std::make_shared<ReloadOutcome>();
    const int goneCaller = 0, stayedCaller = 0;
    dm_->AtualizaProdutos([&](std::exception_ptr) { ++gone; }, &goneCaller);
    dm_->AtualizaProdutos(
        [&, record = recordInto(outcome)](std::exception_ptr error) {
            ++stayed;
            record(error);
        },
        &stayedCaller);
    dm_->forgetCaller(&goneCaller);
    dm_->forgetCaller(&forgottenAlone);  // no caller of the reload: nothing changes
    ASSERT_TRUE(waitForEnd(*outcome));
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(stayed, 1);
}

}  // namespace
}  // namespace tivalo
