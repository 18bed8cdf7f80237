// Product reloads once a list is held: AtualizaProdutos returns at once, the
// database work runs on a worker thread while the calling thread goes on
// handling events (a test timer stands for the console's 10 ms poll), and
// the reload's end comes later from the event loop, once, to every caller
// that started or joined it. Destroying the data module during one cancels
// it. The reloads are held in the server by a gate: the barcode table is a
// view whose rows wait on an advisory lock that the test holds.
#include "catalogue/background_reload.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "catalogue/background_thread.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "data_module_fixture.h"
#include "pump_until.h"
#include "reload_wait.h"

namespace tivalo {
namespace {

constexpr const char* kCafe = "7896005000373";
constexpr const char* kLeite = "7898080004819";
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

// "ok", or the error's message.
QString outcomeText(std::exception_ptr error) {
    if (!error) return QStringLiteral("ok");
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("an error that is no tivalo::Error");
    }
}

bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(done, 30000); }

// The nice value of this process's thread named `name`, as the kernel keeps
// it (/proc/self/task/ID/stat, field 19); nullopt when no thread has that
// name.
std::optional<int> niceOfThreadNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return std::nullopt;
    std::optional<int> nice;
    while (const dirent* entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        if (!std::getline(std::ifstream(task + "/comm"), comm) || comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // After the name in brackets: the state (field 3), ..., nice (19).
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
            if (number == 19) nice = std::stoi(field);
        }
        break;
    }
    closedir(tasks);
    return nice;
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

    // Runs the event loop until the reload waits at the gate (bounded).
    bool reachesTheGate() {
        return pumpUntil([this] { return reloadAtTheGate(); });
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

// AtualizaProdutos returns at once. While the reload waits in the server,
// the ticks go on and read the old list and configuration row; the new ones
// are swapped in on the calling thread when the reload is done, and then its
// end comes, once.
TEST_F(BackgroundReloadTest, TheTicksGoOnWithTheOldListWhileAReloadWaitsForTheServer) {
    closeGate();
    constexpr int kTicksAtTheGate = 20;
    int ticksAtTheGate = 0;
    bool oldListThroughout = true;
    bool endedBeforeTheGateOpened = false;
    const auto outcome = std::make_shared<ReloadOutcome>();
    Ticker ticker([&] {
        if (!gateClosed_) return;
        oldListThroughout = oldListThroughout && findsTheOldList();
        endedBeforeTheGateOpened = endedBeforeTheGateOpened || outcome->ended();
        if (reloadAtTheGate() && ++ticksAtTheGate >= kTicksAtTheGate) openGate();
    });

    dm_->AtualizaProdutos(recordInto(outcome));
    EXPECT_FALSE(outcome->ended()) << "the call returned before the reload ended";
    EXPECT_TRUE(dm_->reloading());
    ASSERT_TRUE(waitForEnd(*outcome));
    EXPECT_EQ(outcomeText(outcome->error), QStringLiteral("ok"));
    EXPECT_EQ(ticksAtTheGate, kTicksAtTheGate) << "ticks while the reload was in the server";
    EXPECT_FALSE(endedBeforeTheGateOpened);
    EXPECT_TRUE(oldListThroughout);
    EXPECT_TRUE(findsTheNewList());
    EXPECT_FALSE(dm_->reloading());
    EXPECT_EQ(swaps_, 1);
    EXPECT_TRUE(swappedOnCallingThread_);
    EXPECT_EQ(dm_->QProduto().currentRow(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome->calls, 1);
    // Released on the data module's release thread, soon after.
    QElapsedTimer released;
    released.start();
    while (!oldRowsHeld_.expired() && released.elapsed() < 60000) QThread::msleep(5);
    EXPECT_TRUE(oldRowsHeld_.expired()) << "the old rows are released";
}

// The reload's thread and the release of the old rows run at the background
// weight (or the caller's, when that is lower still); the thread that called
// keeps its own.
TEST_F(BackgroundReloadTest, TheReloadAndTheReleaseOfTheOldRowsRunAsBackgroundThreads) {
    const int callerNice = getpriority(PRIO_PROCESS, 0);  // this thread's
    const int background = std::max(callerNice, kBackgroundNice);
    closeGate();
    const auto outcome = std::make_shared<ReloadOutcome>();
    dm_->AtualizaProdutos(recordInto(outcome));
    ASSERT_TRUE(reachesTheGate());
    EXPECT_EQ(niceOfThreadNamed("QProduto reload"), background);
    openGate();
    ASSERT_TRUE(waitForEnd(*outcome));
    EXPECT_EQ(outcomeText(outcome->error), QStringLiteral("ok"));
    QElapsedTimer released;
    released.start();
    while (!oldRowsHeld_.expired() && released.elapsed() < 60000) QThread::msleep(5);
    ASSERT_TRUE(oldRowsHeld_.expired());
    EXPECT_EQ(niceOfThreadNamed("QProduto free"), background);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), callerNice);
}

// The first load, with no list yet, holds the calling thread: no tick runs
// during it, and its end comes before the call returns.
TEST_F(BackgroundReloadTest, TheFirstLoadHoldsTheCallingThread) {
    TDM1 fresh(iniPath());
    RecordingHost host;
    ASSERT_TRUE(fresh.ConectaBanco(host));
    Ticker ticker([] {});
    QThread::msleep(30);  // the timer is due before the load starts
    const auto outcome = std::make_shared<ReloadOutcome>();
    fresh.AtualizaProdutos(recordInto(outcome));
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcomeText(outcome->error), QStringLiteral("ok"));
    EXPECT_EQ(ticker.ticks, 0);
    EXPECT_FALSE(fresh.reloading());
    EXPECT_TRUE(fresh.QProduto().active());
    EXPECT_GE(fresh.QProduto().rows()->find(QString::fromLatin1(kLeite)), 0);
}

// A second call while a reload runs (the operator's "Atualizar" during the
// timer's reload, or the reverse) starts no reload of its own: it returns at
// once, joins the running one, and each caller gets its outcome, in the
// order of the calls; the rows are swapped in once. ConectaBanco during a
// reload holds the thread until that reload is done and hands its end over
// before it connects.
TEST_F(BackgroundReloadTest, ACallDuringAReloadJoinsItAndSharesItsOutcome) {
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
        QString outer, joined;
        dm_->AtualizaProdutos([&](std::exception_ptr error) {
            outer = outcomeText(error);
            order << "outer";
        });
        ASSERT_TRUE(reachesTheGate());
        if (c.connectInstead) {
            openGate();
            RecordingHost host;
            EXPECT_TRUE(dm_->ConectaBanco(host)) << host.messages.join("; ").toStdString();
            order << "connected";
        } else {
            dm_->AtualizaProdutos([&](std::exception_ptr error) {
                joined = outcomeText(error);
                order << "joined";
            });
            EXPECT_TRUE(order.isEmpty()) << "the joining call returned at once";
            // The event loop runs on while both wait.
            int ticksWhileJoined = 0;
            {
                Ticker waiting([&] { ++ticksWhileJoined; });
                EXPECT_TRUE(pumpUntil([&] { return ticksWhileJoined >= 5; }));
            }
            EXPECT_TRUE(order.isEmpty()) << "no end while the reload is at the gate";
            EXPECT_TRUE(reloadAtTheGate()) << "one reload, still waiting";
            openGate();
            EXPECT_TRUE(pumpUntil([&] { return order.size() == 2; }));
        }
        const QString expected = c.refusal ? QString::fromUtf8(c.refusal) : QStringLiteral("ok");
        EXPECT_EQ(outer, expected);
        if (c.connectInstead) {
            EXPECT_EQ(order, (QStringList{"outer", "connected"}));
        } else {
            EXPECT_EQ(joined, expected);
            EXPECT_EQ(order, (QStringList{"outer", "joined"}));
        }
        EXPECT_EQ(swaps_, c.refusal ? 0 : 1);
        if (c.refusal) {
            EXPECT_EQ(dm_->QProduto().rows().get(), oldRows_) << "the last good list stays";
        } else {
            EXPECT_TRUE(findsTheNewList());
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(order.size(), 2) << "each caller's outcome came once";
        openGate();
        if (HasFailure()) return;  // a connection used by two reloads at once is past use
    }
    // And the connection serves the next reload.
    db_->query("delete from reload_gate_fail");
    EXPECT_NO_THROW(reloadAndWait(*dm_));
}

// Each caller gets the outcome of the reload it started or joined, even when
// a caller's done starts the next reload at once and that one ends
// differently (the operator's "Atualizar" box open over the timer's reload,
// and the next timer tick reloading under the box).
TEST_F(BackgroundReloadTest, EachCallerGetsTheOutcomeOfItsOwnReloadWhenADoneStartsTheNext) {
    const struct {
        const char* name;
        const char* firstRefusal;  // the gate's error for the first reload
        const char* laterRefusal;  // for the one a done starts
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
        const auto outcome = [](const char* refusal) {
            return refusal ? QString::fromUtf8(refusal) : QStringLiteral("ok");
        };
        refuse(c.firstRefusal);
        closeGate();

        QString outer, joined;
        const auto later = std::make_shared<ReloadOutcome>();
        dm_->AtualizaProdutos([&](std::exception_ptr error) {
            outer = outcomeText(error);
            refuse(c.laterRefusal);
            dm_->AtualizaProdutos(recordInto(later));  // a reload of its own
        });
        dm_->AtualizaProdutos([&](std::exception_ptr error) { joined = outcomeText(error); });
        ASSERT_TRUE(reachesTheGate());
        openGate();
        ASSERT_TRUE(waitForEnd(*later));
        EXPECT_EQ(outer, outcome(c.firstRefusal));
        EXPECT_EQ(joined, outcome(c.firstRefusal)) << "not the later reload's";
        EXPECT_EQ(outcomeText(later->error), outcome(c.laterRefusal));
        EXPECT_EQ(later->calls, 1);
        if (HasFailure()) return;
    }
}

// The window closing during a reload: the program's event loop ends while
// the reload waits in the server, without waiting for it and with no end
// given. The data module then goes away: its destructor cancels the query
// on the server and joins the worker, and calls no caller's done.
TEST_F(BackgroundReloadTest, QuittingDuringAReloadLeavesItToTheDataModulesDestructor) {
    closeGate();
    const auto outcome = std::make_shared<ReloadOutcome>();
    QTimer::singleShot(0, [&] { dm_->AtualizaProdutos(recordInto(outcome)); });
    bool quitAsked = false;
    Ticker ticker([&] {
        if (!quitAsked && reloadAtTheGate()) {
            quitAsked = true;
            QCoreApplication::quit();  // as the console does once its close handler completed
        }
    });
    QCoreApplication::exec();

    EXPECT_TRUE(quitAsked);
    EXPECT_FALSE(outcome->ended());
    EXPECT_TRUE(reloadAtTheGate()) << "the loop ended without waiting for the reload";
    EXPECT_TRUE(findsTheOldList());
    dm_.reset();
    EXPECT_FALSE(reloadAtTheGate()) << "the reload has left the server";
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome->ended());
}

// Destroying the data module while a reload waits in the server cancels it
// there, joins the worker and calls no done; one done of a reload that ends
// may destroy the data module, and the other callers still get the outcome.
TEST_F(BackgroundReloadTest, DestroyingTheDataModuleDuringAReloadCancelsIt) {
    closeGate();
    const auto outcome = std::make_shared<ReloadOutcome>();
    dm_->AtualizaProdutos(recordInto(outcome));
    ASSERT_TRUE(reachesTheGate());
    dm_.reset();
    EXPECT_FALSE(reloadAtTheGate());
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome->ended());
    openGate();

    makeDataModule();
    connectAndLoad();
    if (HasFatalFailure()) return;
    closeGate();
    const auto joined = std::make_shared<ReloadOutcome>();
    dm_->AtualizaProdutos([this](std::exception_ptr) { dm_.reset(); });
    dm_->AtualizaProdutos(recordInto(joined));
    ASSERT_TRUE(reachesTheGate());
    openGate();
    ASSERT_TRUE(waitForEnd(*joined));
    EXPECT_EQ(outcomeText(joined->error), QStringLiteral("ok"));
    EXPECT_EQ(dm_.get(), nullptr);
}

// A bounded stop of a reload that waits in the server: with no time left it
// says the reload still runs; given time, the cancel reaches the server and
// the worker is joined, no done is called, the old list stays and the data
// module reloads as before.
TEST_F(BackgroundReloadTest, AStopWithinABoundCancelsTheReloadOrSaysItStillRuns) {
    closeGate();
    const auto outcome = std::make_shared<ReloadOutcome>();
    dm_->AtualizaProdutos(recordInto(outcome));
    ASSERT_TRUE(reachesTheGate());
    EXPECT_FALSE(dm_->stopReload(std::chrono::milliseconds(0)));
    EXPECT_TRUE(dm_->reloading());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(dm_->stopReload(std::chrono::seconds(10)));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(dm_->reloading());
    EXPECT_FALSE(reloadAtTheGate()) << "the reload has left the server";
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome->ended());
    EXPECT_TRUE(findsTheOldList());

    openGate();
    const auto next = std::make_shared<ReloadOutcome>();
    dm_->AtualizaProdutos(recordInto(next));
    ASSERT_TRUE(waitForEnd(*next));
    EXPECT_EQ(outcomeText(next->error), QStringLiteral("ok"));
    EXPECT_TRUE(findsTheNewList());
    EXPECT_FALSE(outcome->ended());
}

}  // namespace
}  // namespace tivalo
