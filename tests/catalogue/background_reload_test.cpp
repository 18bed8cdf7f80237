// Product reloads once a list is held: the database work runs on a worker
// thread while the calling thread goes on handling events (a test timer
// stands for the console's 10 ms poll), a call made meanwhile waits for the
// running reload, and quitting or destroying the data module during one
// cancels it. The reloads are held in the server by a gate: the barcode
// table is a view whose rows wait on an advisory lock that the test holds.
#include "catalogue/background_reload.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>

#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "data_module_fixture.h"

namespace tivalo {
namespace {

constexpr const char* kCafe = "7896005000373";
constexpr const char* kLeite = "7898080004819";
const QString kServerCancel = QStringLiteral("canceling statement due to user request");
const QString kCancelled = QString::fromUtf8(kReloadCancelledMessage);

// codigobarra becomes a view whose every row first takes the advisory lock
// 4711 shared (for at most 30 s, so a test whose cancel fails ends with the
// lock timeout's error instead of hanging), then raises the message held in
// reload_gate_fail, if any.
constexpr const char* kGateSql = R"sql(
alter table codigobarra rename to codigobarra_data;
create table reload_gate_fail (message text);
create function reload_gate() returns boolean language plpgsql volatile as $$
declare
  refused text;
begin
  perform set_config('lock_timeout', '30s', true);
  perform pg_advisory_lock_shared(4711);
  perform pg_advisory_unlock_shared(4711);
  select message into refused from reload_gate_fail limit 1;
  if refused is not null then
    raise exception '%', refused;
  end if;
  return true;
end $$;
create view codigobarra as select * from codigobarra_data where reload_gate();
)sql";

// Calls `tick` every 10 ms while an event loop runs, as the console's poll.
class Ticker {
public:
    explicit Ticker(std::function<void()> tick) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, tick = std::move(tick)] {
            ++ticks;
            tick();
        });
        timer_.start();
    }
    int ticks = 0;

private:
    QTimer timer_;
};

QString outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("ok");
}

class BackgroundReloadTest : public DataModuleFixture {
protected:
    void SetUp() override {
        DataModuleFixture::SetUp();
        if (HasFatalFailure()) return;
        db_->query(
            "insert into produto (codproduto, descricao, preco) values (1, 'Café torrado', 18.90);"
            "insert into codigobarra (codproduto, codigobarra) values (1, '7896005000373');"
            "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values (true)");
        db_->query(kGateSql);
        writeSettings(kNoInstantText);
        makeDataModule();
        connectAndLoad();  // the first load, gate open
        if (HasFatalFailure()) return;
        keepOldRows();
        QObject::connect(&dm_->QProduto(), &ProductList::rowsReplaced, [this] {
            ++swaps_;
            swappedOnCallingThread_ = QThread::currentThread() == qApp->thread();
        });
        // The next reload finds the milk.
        db_->query(
            "insert into produto (codproduto, descricao, preco) values (2, 'Leite', 4.99);"
            "insert into codigobarra_data (codproduto, codigobarra) values (2, '7898080004819');"
            "update configuracao set pdvpesquisaf8avancadacodigobarrascomcampo1 = false");
    }
    void TearDown() override {
        if (gateClosed_) openGate();
        DataModuleFixture::TearDown();
    }

    void closeGate() {
        db_->query("select pg_advisory_lock(4711)");
        gateClosed_ = true;
    }
    void openGate() {
        if (!gateClosed_) return;
        gateClosed_ = false;
        db_->query("select pg_advisory_unlock(4711)");
    }
    // The data module's session is waiting at the gate: its reload is in the
    // server.
    bool reloadAtTheGate() {
        const auto rows = db_->query(
            "select count(*) from pg_stat_activity where datname = $1 and application_name = "
            "'buscapreco' and wait_event_type = 'Lock' and wait_event = 'advisory'",
            {db_->name().toStdString()});
        return rows.at(0).at(0) == "1";
    }

    // Notes the list held now, without holding it.
    void keepOldRows() {
        oldRowsHeld_ = dm_->QProduto().rows();
        oldRows_ = dm_->QProduto().rows().get();
    }
    bool findsTheOldProducts() {
        return dm_->QProduto().rows().get() == oldRows_ &&
               dm_->QProduto().locate(QString::fromLatin1(kCafe)) == 0 &&
               dm_->QProduto().rows()->find(QString::fromLatin1(kLeite)) < 0;
    }
    bool findsTheOldList() {
        return findsTheOldProducts() && dm_->TabConfiguracao().extendedDescriptionFlag();
    }
    bool findsTheNewList() {
        return dm_->QProduto().rows().get() != oldRows_ &&
               dm_->QProduto().rows()->find(QString::fromLatin1(kLeite)) >= 0 &&
               !dm_->TabConfiguracao().extendedDescriptionFlag();
    }

    const ProductRows* oldRows_ = nullptr;
    std::weak_ptr<const ProductRows> oldRowsHeld_;
    int swaps_ = 0;
    bool swappedOnCallingThread_ = false;
    bool gateClosed_ = false;
};

// While the reload waits in the server, the ticks go on and read the old
// list and configuration row; the new ones are swapped in on the calling
// thread when the reload is done, before the call returns.
TEST_F(BackgroundReloadTest, TheTicksGoOnWithTheOldListWhileAReloadWaitsForTheServer) {
    closeGate();
    constexpr int kTicksAtTheGate = 20;
    int ticksAtTheGate = 0;
    bool oldListThroughout = true;
    Ticker ticker([&] {
        // (Once the gate opens, the swap may come before the call returns.)
        if (gateClosed_) oldListThroughout = oldListThroughout && findsTheOldList();
        if (gateClosed_ && reloadAtTheGate() && ++ticksAtTheGate >= kTicksAtTheGate) openGate();
    });

    ASSERT_NO_THROW(dm_->AtualizaProdutos());
    EXPECT_EQ(ticksAtTheGate, kTicksAtTheGate) << "ticks while the reload was in the server";
    EXPECT_TRUE(oldListThroughout);
    EXPECT_TRUE(findsTheNewList());
    EXPECT_EQ(swaps_, 1);
    EXPECT_TRUE(swappedOnCallingThread_);
    EXPECT_EQ(dm_->QProduto().currentRow(), 0);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(oldRowsHeld_.expired()) << "the old rows are released";
}

// The first load, with no list yet, holds the calling thread: no tick runs
// during it.
TEST_F(BackgroundReloadTest, TheFirstLoadHoldsTheCallingThread) {
    TDM1 fresh(iniPath());
    RecordingHost host;
    ASSERT_TRUE(fresh.ConectaBanco(host));
    Ticker ticker([] {});
    QThread::msleep(30);  // the timer is due before the load starts
    ASSERT_NO_THROW(fresh.AtualizaProdutos());
    EXPECT_EQ(ticker.ticks, 0);
    EXPECT_TRUE(fresh.QProduto().active());
    EXPECT_GE(fresh.QProduto().rows()->find(QString::fromLatin1(kLeite)), 0);
}

// A second call while a reload runs (the operator's "Atualizar" during the
// timer's reload, or the reverse) starts no reload of its own: it waits for
// the running one, returns first, with its outcome, and the rows are
// swapped in once. ConectaBanco waits for it likewise.
TEST_F(BackgroundReloadTest, ACallDuringAReloadWaitsForItAndSharesItsOutcome) {
    const struct {
        const char* name;
        const char* refusal;  // the gate's error, or nullptr
        bool connectInstead;  // the call made during the reload is ConectaBanco
    } cases[] = {
        {"the reload completes", nullptr, false},
        {"the reload fails", "reload refused", false},
        {"ConectaBanco during the reload", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_->query("delete from reload_gate_fail");
        if (c.refusal) db_->query("insert into reload_gate_fail values ($1)", {c.refusal});
        swaps_ = 0;
        keepOldRows();
        closeGate();

        QStringList order;
        QString nested;
        bool nestedStarted = false;
        Ticker caller([&] {
            if (nestedStarted || !reloadAtTheGate()) return;
            nestedStarted = true;
            nested = outcomeOf([&] {
                if (c.connectInstead) {
                    RecordingHost host;
                    if (!dm_->ConectaBanco(host)) throw Error(host.messages.join("; "));
                } else {
                    dm_->AtualizaProdutos();
                }
            });
            order << "nested";
        });
        // Another timer opens the gate once the nested call has waited 5
        // ticks (or has returned, which it must not do before).
        int ticksWhileNested = 0;
        Ticker opener([&] {
            if (!nestedStarted || !gateClosed_) return;
            if (order.isEmpty()) ++ticksWhileNested;
            if (ticksWhileNested == 5 || !order.isEmpty()) openGate();
        });

        const QString outer = outcomeOf([&] { dm_->AtualizaProdutos(); });
        order << "outer";
        const QString expected = c.refusal ? QString::fromUtf8(c.refusal) : QStringLiteral("ok");
        EXPECT_TRUE(nestedStarted);
        EXPECT_EQ(ticksWhileNested, 5) << "the nested call waited in an event loop";
        EXPECT_EQ(outer, expected);
        EXPECT_EQ(nested, c.connectInstead ? QStringLiteral("ok") : expected);
        EXPECT_EQ(order, (QStringList{"nested", "outer"}));
        EXPECT_EQ(swaps_, c.refusal ? 0 : 1);
        if (c.refusal) {
            EXPECT_EQ(dm_->QProduto().rows().get(), oldRows_) << "the last good list stays";
        } else {
            EXPECT_TRUE(findsTheNewList());
        }
        openGate();
        if (HasFailure()) return;  // a connection used by two reloads at once is past use
    }
    // And the connection serves the next reload as before.
    db_->query("delete from reload_gate_fail");
    EXPECT_EQ(outcomeOf([&] { dm_->AtualizaProdutos(); }), QStringLiteral("ok"));
}

// A waiting call gets the outcome of the reload it waited for, even when a
// handler that ran inside its wait started another reload, which ended
// first and differently (the operator's "Atualizar" box open over the
// timer's reload, and the next timer tick reloading under the box).
TEST_F(BackgroundReloadTest, AWaitingCallKeepsItsReloadsOutcomeWhenALaterOneEndsFirst) {
    const struct {
        const char* name;
        const char* firstRefusal;  // the gate's error for the reload waited for
        const char* laterRefusal;  // for the one started inside the wait
    } cases[] = {
        {"the later reload fails", nullptr, "later reload refused"},
        {"the later reload succeeds", "first reload refused", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refuse = [this](const char* refusal) {
            db_->query("delete from reload_gate_fail");
            if (refusal) db_->query("insert into reload_gate_fail values ($1)", {refusal});
        };
        refuse(c.firstRefusal);
        closeGate();

        const auto outcome = [](const char* refusal) {
            return refusal ? QString::fromUtf8(refusal) : QStringLiteral("ok");
        };
        bool handlerRan = false;
        QString nested, later;
        Ticker handler([&] {
            if (handlerRan || !reloadAtTheGate()) return;
            handlerRan = true;
            openGate();
            nested = outcomeOf([&] { dm_->AtualizaProdutos(); });  // waits for the first
            refuse(c.laterRefusal);
            later = outcomeOf([&] { dm_->AtualizaProdutos(); });  // a reload of its own
        });
        const QString outer = outcomeOf([&] { dm_->AtualizaProdutos(); });
        EXPECT_TRUE(handlerRan);
        EXPECT_EQ(nested, outcome(c.firstRefusal));
        EXPECT_EQ(later, outcome(c.laterRefusal));
        EXPECT_EQ(outer, outcome(c.firstRefusal)) << "not the later reload's";
        if (HasFailure()) return;
    }
}

// The window closing during a reload: the program's event loop is told to
// quit while the reload waits in the server. The reload is cancelled there,
// its worker joined before the call returns with the error, the old list
// kept; the data module then goes away cleanly.
TEST_F(BackgroundReloadTest, QuittingDuringAReloadCancelsItAndJoinsTheWorker) {
    closeGate();
    QString outcome;
    bool returned = false;
    QTimer::singleShot(0, [&] {
        outcome = outcomeOf([&] { dm_->AtualizaProdutos(); });
        returned = true;
    });
    bool quitAsked = false;
    Ticker ticker([&] {
        if (!quitAsked && reloadAtTheGate()) {
            quitAsked = true;
            QCoreApplication::quit();  // as the console does once its close handler completed
        }
    });
    QCoreApplication::exec();

    EXPECT_TRUE(quitAsked);
    EXPECT_TRUE(returned) << "the reload's call returned before the program's loop ended";
    EXPECT_TRUE(outcome == kServerCancel || outcome == kCancelled) << outcome.toStdString();
    EXPECT_FALSE(reloadAtTheGate()) << "the reload no longer runs in the server";
    EXPECT_TRUE(findsTheOldProducts());
    EXPECT_FALSE(dm_->TabConfiguracao().extendedDescriptionFlag())
        << "the configuration query had completed: its row is taken";
    EXPECT_EQ(swaps_, 0);
    openGate();
    // The connection is usable after the cancel.
    EXPECT_EQ(outcomeOf([&] { dm_->AtualizaProdutos(); }), QStringLiteral("ok"));
    EXPECT_TRUE(findsTheNewList());
    dm_.reset();
}

// Should a handler inside the wait destroy the data module, its destructor
// cancels the reload and joins the worker, and the waiting call throws
// without touching the data module.
TEST_F(BackgroundReloadTest, DestroyingTheDataModuleDuringAReloadCancelsIt) {
    closeGate();
    TDM1* dm = dm_.get();
    bool destroyed = false;
    Ticker ticker([&] {
        if (!destroyed && reloadAtTheGate()) {
            destroyed = true;
            dm_.reset();
        }
    });
    const QString outcome = outcomeOf([&] { dm->AtualizaProdutos(); });
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(outcome, kCancelled);
    EXPECT_FALSE(reloadAtTheGate());
}

}  // namespace
}  // namespace tivalo
