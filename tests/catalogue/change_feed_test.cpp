// The change log of db/change-log.sql on the private PostgreSQL: a list
// kept up to date from it answers as a full reload would, after any series
// of changes; where it cannot be trusted the console reloads in full; and
// nothing a session does with NOTIFY touches the shop's writes.
#include "catalogue/change_feed.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/change_log.h"
#include "catalogue/change_session.h"
#include "catalogue/changed_rows.h"
#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "data_module_fixture.h"
#include "pump_until.h"
#include "reload_wait.h"
#include "test_database.h"

namespace tivalo {
namespace {

std::string fileText(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return file.readAll().toStdString();
}

ConnectParams paramsOf(const TestServer& server, const QString& database) {
    ConnectParams p;
    p.host = server.host;
    p.port = server.port;
    p.user = server.user;
    p.database = database;
    p.password = server.password;
    return p;
}

// A second session of the shop's system, for transactions held open.
class SideSession {
public:
    SideSession(const TestServer& server, const QString& database) {
        const ConnectKeywords keywords(paramsOf(server, database));
        conn_ = PQconnectdbParams(keywords.keys(), keywords.values(), keywords.expandDbname());
        if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    }
    ~SideSession() { PQfinish(conn_); }
    void run(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        const std::string message = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(sql + ": " + message);
    }

private:
    PGconn* conn_ = nullptr;
};

// A row as text, every field, NULL marked.
std::string rowText(const ProductRows& rows, int row) {
    std::string text;
    for (int f = 0; f < kProductFieldCount; ++f) {
        text += rows.isNull(row, f) ? std::string("\\N") : rows.text(row, f).toStdString();
        text += '|';
    }
    return text;
}

// What identifies a row across loads: its product and its barcode.
std::string identity(const ProductRows& rows, int row) {
    return rows.text(row, kCodproduto).toStdString() + "/" +
           rows.text(row, kCodigobarra).toStdString();
}

QString keyOf(const ProductRows& rows, int row) {
    return rows.text(row, kCodigobarra).toCaseFolded();
}

// The list as the console holds it: the last full reload and the changes
// applied since.
struct Tracked {
    std::shared_ptr<const ProductStore> base;
    std::shared_ptr<const ChangedRows> overlay;
    std::optional<ChangeLogState> state;

    const ProductRows& rows() const {
        return overlay ? static_cast<const ProductRows&>(*overlay) : *base;
    }
};

class ChangeLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = TestServer::required();
        db_ = std::make_unique<TestDatabase>(server_, QStringLiteral("change_log"));
        db_->query(fileText(TIVALO_CHANGE_LOG_SQL));
        full_.connect(paramsOf(server_, db_->name()));
        session_ = std::make_unique<ChangeSession>(paramsOf(server_, db_->name()));
        session_->ensureConnected();
    }

    Tracked fullReload() {
        Tracked t;
        const std::optional<ChangeLogMark> mark = readChangeLogMark(full_);
        if (!mark) throw std::runtime_error("no change log");
        t.base = loadProdutos(full_, {});
        t.state.emplace(*mark);
        return t;
    }

    // One poll and what it gives; the reason when it is not trusted.
    std::optional<QString> delta(Tracked& t) {
        const ChangeLogPoll poll = session_->poll(*t.state);
        if (std::optional<QString> why = t.state->distrust(poll)) return why;
        const std::vector<std::int32_t> codes = ChangeLogState::codes(poll);
        if (!codes.empty())
            t.overlay =
                ChangedRows::make(t.base, t.overlay.get(), *session_->products(codes), codes);
        t.state->advance(poll);
        return std::nullopt;
    }

    // Fails the test unless every barcode is answered as `full` answers
    // it, and the rows are the same.
    void expectSameAnswers(const Tracked& t, const ProductStore& full) {
        const ProductRows& rows = t.rows();
        std::multiset<std::string> held, loaded;
        for (int r = 0; r < rows.size(); ++r) held.insert(rowText(rows, r));
        for (int r = 0; r < full.size(); ++r) loaded.insert(rowText(full, r));
        EXPECT_EQ(held, loaded) << "the rows differ";

        std::map<QString, int> firstHeld;  // key -> first row in the list's order
        for (int r = rows.size() - 1; r >= 0; --r) firstHeld[keyOf(rows, r)] = r;
        std::map<QString, std::vector<int>> loadedOf;
        for (int r = 0; r < full.size(); ++r) loadedOf[keyOf(full, r)].push_back(r);
        std::set<QString> barcodes;
        for (const ProductRows* source : {&rows, static_cast<const ProductRows*>(t.base.get()),
                                          static_cast<const ProductRows*>(&full)})
            for (int r = 0; r < source->size(); ++r) barcodes.insert(source->text(r, kCodigobarra));

        for (const QString& barcode : barcodes) {
            SCOPED_TRACE("barcode " + barcode.toStdString());
            const QString key = barcode.toCaseFolded();
            const int answer = rows.find(barcode);
            const auto candidates = loadedOf.find(key);
            if (candidates == loadedOf.end()) {
                EXPECT_EQ(answer, -1) << "a barcode that is gone is found";
                continue;
            }
            ASSERT_GE(answer, 0) << "a barcode of the database is not found";
            EXPECT_EQ(answer, firstHeld.at(key)) << "not the first row of the list's order";
            std::set<std::string> texts, ids;
            for (const int r : candidates->second) {
                texts.insert(rowText(full, r));
                ids.insert(identity(full, r));
            }
            EXPECT_TRUE(texts.count(rowText(rows, answer))) << rowText(rows, answer);
            // The row the last full reload put first answers while it stays.
            const int before = t.base->find(barcode);
            if (before >= 0 && ids.count(identity(*t.base, before)))
                EXPECT_EQ(identity(rows, answer), identity(*t.base, before));
        }
    }

    TestServer server_;
    std::unique_ptr<TestDatabase> db_;
    Connection full_;
    std::unique_ptr<ChangeSession> session_;
};

// The changes of a series, drawn from a small set of products and barcodes
// so that barcodes are shared, moved and written in other cases.
class ChangeMaker {
public:
    ChangeMaker(TestDatabase& db, std::mt19937& random) : db_(db), random_(random) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::string price() { return std::to_string(pick(5000)) + "." + std::to_string(10 + pick(90)); }
    std::string barcode() {
        static const char* const kBarcodes[] = {"B0", "B1", "B2", "B3", "b3", "B4", "B5",
                                                "B6", "B7", "ç1", "Ç1", "B8", "B9"};
        return kBarcodes[pick(static_cast<int>(std::size(kBarcodes)))];
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        for (const auto& row : db_.query(sql)) values.push_back(row.at(0).value_or(""));
        return values;
    }
    std::string product() {
        const std::vector<std::string> codes = column("select codproduto from produto order by 1");
        return codes.empty() ? std::string() : codes[pick(static_cast<int>(codes.size()))];
    }
    std::string barcodeRow() {
        const std::vector<std::string> rows =
            column("select codcodigobarra from codigobarra order by 1");
        return rows.empty() ? std::string() : rows[pick(static_cast<int>(rows.size()))];
    }

    // One change, committed; `describe` names it.
    void change(std::string& describe) {
        const std::string p = product();
        const std::string b = barcodeRow();
        switch (p.empty() ? 0 : pick(11)) {
            case 0: {
                const std::string code = std::to_string(1 + pick(12));
                describe = "insert product " + code;
                db_.query(
                    "insert into produto (codproduto, descricao, unidademedida, preco) values ($1, "
                    "$2, 'UN', $3) on conflict do nothing",
                    {code, "P" + code + "-" + std::to_string(pick(100)), price()});
                db_.query(
                    "insert into codigobarra (codproduto, codigobarra) select $1, $2 where exists "
                    "(select from produto where codproduto = $1::int)",
                    {code, barcode()});
                break;
            }
            case 1:
                describe = "price of " + p;
                db_.query("update produto set preco = $2 where codproduto = $1", {p, price()});
                break;
            case 2:
                describe = "description of " + p;
                db_.query(
                    "update produto set descricao = $2 where codproduto = $1",
                    {p, pick(4) ? "D" + std::to_string(pick(1000)) : std::optional<std::string>()});
                break;
            case 3:
                if (b.empty()) break;
                describe = "package of barcode row " + b;
                db_.query(
                    "update codigobarra set campo1 = $2, indicedesconto = $3, fatorbaixa = $4 "
                    "where codcodigobarra = $1",
                    {b,
                     pick(2) ? std::optional<std::string>("CX " + std::to_string(pick(20)))
                             : std::nullopt,
                     std::to_string(pick(3)), std::to_string(1 + pick(12))});
                break;
            case 4:
                if (b.empty()) break;
                describe = "delete barcode row " + b;
                db_.query("delete from codigobarra where codcodigobarra = $1", {b});
                break;
            case 5:
                describe = "delete product " + p;
                db_.query("delete from codigobarra where codproduto = $1; ", {p});
                db_.query("delete from produto where codproduto = $1", {p});
                break;
            case 6:
                if (b.empty()) break;
                describe = "move barcode row " + b + " to " + p;
                db_.query("update codigobarra set codproduto = $2 where codcodigobarra = $1",
                          {b, p});
                break;
            case 7:
                describe = "another barcode for " + p;
                if (db_.query("select count(*) from codigobarra").at(0).at(0).value() < "4" ||
                    pick(2))
                    db_.query(
                        "insert into codigobarra (codproduto, codigobarra, campo1) values ($1, $2, "
                        "$3)",
                        {p, barcode(), pick(2) ? std::optional<std::string>("UN") : std::nullopt});
                break;
            case 8:
                if (b.empty()) break;
                describe = "new text of barcode row " + b;
                db_.query("update codigobarra set codigobarra = $2 where codcodigobarra = $1",
                          {b, barcode()});
                break;
            case 9:
                describe = "every other price, in one statement";
                db_.query("update produto set preco = preco + 1 where codproduto % 2 = $1",
                          {std::to_string(pick(2))});
                break;
            case 10:
                describe = "inactive " + p;
                db_.query("update produto set inativo = not inativo where codproduto = $1", {p});
                break;
        }
    }

private:
    TestDatabase& db_;
    std::mt19937& random_;
};

// Several hundred seeded series of changes, each followed by a delta, and
// the list compared with a full reload each time.
TEST_F(ChangeLogTest, AListFollowingTheLogAnswersAsAFullReloadAfterAnySeriesOfChanges) {
    constexpr unsigned kSeries = 300;
    constexpr int kChanges = 8;
    for (unsigned seed = 1; seed <= kSeries; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        ChangeMaker maker(*db_, random);
        Tracked tracked = fullReload();
        for (int step = 0; step < kChanges; ++step) {
            std::string describe = "nothing";
            maker.change(describe);
            SCOPED_TRACE("step " + std::to_string(step) + ": " + describe);
            const std::optional<QString> distrusted = delta(tracked);
            ASSERT_FALSE(distrusted) << distrusted->toStdString();
            expectSameAnswers(tracked, *fullReload().base);
            if (HasFailure()) return;
        }
    }
}

// Two transactions of the shop commit in the other order than their seqs,
// one of them open across several polls, and one rolls back.
TEST_F(ChangeLogTest, AChangeCommittedAfterALaterOneIsAppliedWhenItCommits) {
    db_->query(
        "insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 10), (2, 'Feijão', "
        "20), (3, 'Sal', 3);"
        "insert into codigobarra (codproduto, codigobarra) values (1, 'A'), (2, 'F'), (3, 'S')");
    Tracked tracked = fullReload();
    SideSession early(server_, db_->name());
    SideSession rolledBack(server_, db_->name());
    early.run("begin; update produto set preco = 11 where codproduto = 1");  // the lower seq
    rolledBack.run("begin; update produto set preco = 99 where codproduto = 3");
    db_->query("update produto set preco = 21 where codproduto = 2");  // committed first
    rolledBack.run("rollback");
    for (int poll = 0; poll < 3; ++poll) ASSERT_FALSE(delta(tracked));
    EXPECT_EQ(tracked.rows().text(tracked.rows().find("F"), kPreco), "21");
    EXPECT_EQ(tracked.rows().text(tracked.rows().find("A"), kPreco), "10");
    early.run("commit");
    ASSERT_FALSE(delta(tracked));
    EXPECT_EQ(tracked.rows().text(tracked.rows().find("A"), kPreco), "11");
    expectSameAnswers(tracked, *fullReload().base);
    // Settled once every transaction of the cluster that was open at the
    // commit has ended (other tests' among them): nothing above the floor.
    QElapsedTimer waited;
    waited.start();
    do {
        ASSERT_FALSE(delta(tracked));
    } while (!tracked.state->appliedAboveFloor().empty() && waited.elapsed() < 20000 &&
             (test::pumpFor(20), true));
    EXPECT_TRUE(tracked.state->appliedAboveFloor().empty());
}

// What only a full reload mends, each found by the next poll.
TEST_F(ChangeLogTest, ALogThatLostRowsOrWentBackIsDistrusted) {
    db_->query(
        "insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 10);"
        "insert into codigobarra (codproduto, codigobarra) values (1, 'A')");
    struct Case {
        const char* what;
        const char* sql;
        const char* reason;
    } cases[] = {
        {"the log truncated", "update produto set preco = 12; truncate tivalo_catalogue_log",
         "lost rows"},
        {"rows deleted before they were read",
         "update produto set preco = 13; delete from tivalo_catalogue_log", "lost rows"},
        {"the sequence reset",
         "select setval('tivalo_catalogue_log_seq', 1, false); delete from tivalo_catalogue_log",
         "sequence went back"},
        {"the products truncated", "truncate codigobarra", "truncated"},
        {"the log installed anew", nullptr, "installed anew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db_->query(
            "insert into codigobarra (codproduto, codigobarra) select 1, 'A' where not exists "
            "(select from codigobarra)");
        db_->query("update produto set preco = 10");
        Tracked tracked = fullReload();
        ASSERT_FALSE(delta(tracked));
        if (c.sql) {
            db_->query(c.sql);
        } else {
            db_->query(fileText(TIVALO_CHANGE_LOG_REMOVE_SQL));
            db_->query(fileText(TIVALO_CHANGE_LOG_SQL));
        }
        const std::optional<QString> why = delta(tracked);
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->contains(QLatin1String(c.reason))) << why->toStdString();
    }
}

// The trim of old rows skips a state row that another session holds, so
// the shop's statement neither waits nor fails; rows below the floor
// removed by it leave the list trusted.
TEST_F(ChangeLogTest, TheTrimNeverHoldsTheShopsWritesAndOldRowsGoQuietly) {
    db_->query(
        "insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 10);"
        "insert into codigobarra (codproduto, codigobarra) values (1, 'A')");
    Tracked tracked = fullReload();
    db_->query("update produto set preco = preco + 1");
    ASSERT_FALSE(delta(tracked));
    ASSERT_FALSE(delta(tracked));
    db_->query("update tivalo_catalogue_log set at = at - interval '2 hours'");
    const auto count = [&] {
        return std::stoi(
            db_->query("select count(*) from tivalo_catalogue_log").at(0).at(0).value());
    };
    const int old = count();
    const std::string oldest =
        db_->query("select max(seq)::text from tivalo_catalogue_log").at(0).at(0).value();
    SideSession holder(server_, db_->name());
    holder.run("begin; select * from tivalo_catalogue_log_state for update");
    // A wait would end in the lock timeout's error.
    db_->query("set lock_timeout = '2s'; select setval('tivalo_catalogue_log_seq', 1023)");
    // Crosses 1024: the trim runs, finds the state row held, skips.
    db_->query("update produto set preco = preco + 1");
    EXPECT_EQ(count(), old + 1);
    holder.run("rollback");
    db_->query("select setval('tivalo_catalogue_log_seq', 2047)");
    db_->query("update produto set preco = preco + 1");
    EXPECT_EQ(count(), 2) << "the rows of two hours ago stay";
    EXPECT_EQ(
        db_->query("select trimmed_through::text from tivalo_catalogue_log_state").at(0).at(0),
        oldest);
    // The sequence jumped ahead: gaps, never rows lost.
    ASSERT_FALSE(delta(tracked));
    ASSERT_FALSE(delta(tracked));
    expectSameAnswers(tracked, *fullReload().base);
}

// The console's feed with its data module: the fault cases as the console
// meets them, each giving one full reload.
class ChangeFeedTest : public DataModuleFixture {
protected:
    void SetUp() override {
        DataModuleFixture::SetUp();
        if (HasFatalFailure()) return;
        db_->query(
            "insert into produto (codproduto, descricao, preco) values (1, 'Arroz', 10), (2, "
            "'Feijão', 20);"
            "insert into codigobarra (codproduto, codigobarra) values (1, 'A'), (2, 'F');"
            "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values (false)");
    }
    // `feedDatabase`: where the feed's session goes (the data module's
    // database when empty).
    void start(bool installed = true, const QString& feedDatabase = {},
               std::chrono::milliseconds fullEvery = std::chrono::hours(1)) {
        if (installed) db_->query(fileText(TIVALO_CHANGE_LOG_SQL));
        writeSettings();
        makeDataModule();
        connectAndLoad();
        ChangeFeed::Timing timing;
        timing.poll = std::chrono::milliseconds(20);
        timing.fullEvery = fullEvery;
        feed_ = std::make_unique<ChangeFeed>(
            *dm_, paramsOf(server_, feedDatabase.isEmpty() ? db_->name() : feedDatabase),
            [this] {
                ++fullReloads_;
                dm_->AtualizaProdutos();
            },
            timing);
        QObject::connect(feed_.get(), &ChangeFeed::fullReloadAsked,
                         [this](const QString& why) { reasons_.push_back(why); });
    }
    QString price(const char* barcode) const {
        const auto rows = dm_->QProduto().rows();
        const int row = rows->find(QString::fromUtf8(barcode));
        return row < 0 ? QString() : rows->text(row, kPreco);
    }
    bool priceBecomes(const char* barcode, const char* value) {
        return test::pumpUntil([&] { return price(barcode) == QLatin1String(value); }, 30000);
    }

    std::unique_ptr<ChangeFeed> feed_;
    int fullReloads_ = 0;
    std::vector<QString> reasons_;
};

TEST_F(ChangeFeedTest, AChangedPriceIsAppliedWithoutAFullReload) {
    start();
    ASSERT_TRUE(feed_->tracking());
    db_->query("update produto set preco = 11.5 where codproduto = 1");
    ASSERT_TRUE(priceBecomes("A", "11.5"));
    EXPECT_EQ(fullReloads_, 0);
    EXPECT_GE(feed_->deltasApplied(), 1);
    // The minute's tick while tracking reads the configuration alone.
    db_->query("update configuracao set pdvpesquisaf8avancadacodigobarrascomcampo1 = true");
    feed_->minuteTick();
    ASSERT_TRUE(test::pumpUntil([&] { return dm_->TabConfiguracao().extendedDescriptionFlag(); }));
    EXPECT_EQ(fullReloads_, 0);
}

// Following or not, the list is reloaded in full at least every
// Timing::fullEvery (an hour in the console).
TEST_F(ChangeFeedTest, TheMinutesTickReloadsInFullOnceFullEveryHasPassed) {
    start(true, {}, std::chrono::milliseconds(1500));
    ASSERT_TRUE(feed_->tracking());
    feed_->minuteTick();
    EXPECT_EQ(fullReloads_, 0);
    test::pumpFor(1600);
    feed_->minuteTick();
    EXPECT_EQ(fullReloads_, 1);
    ASSERT_TRUE(test::pumpUntil([&] { return feed_->tracking() && !dm_->reloading(); }));
    feed_->minuteTick();
    EXPECT_EQ(fullReloads_, 1) << "the reload starts the span again";
}

TEST_F(ChangeFeedTest, EachFaultGivesOneFullReloadAndTheFeedFollowsAgain) {
    start();
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* reason;
    } cases[] = {
        {"the log truncated",
         [&] {
             db_->query(
                 "update produto set preco = 30 where codproduto = 2; truncate "
                 "tivalo_catalogue_log");
         },
         "lost rows"},
        {"the sequence reset",
         [&] {
             db_->query(
                 "select setval('tivalo_catalogue_log_seq', 1, false);"
                 "delete from tivalo_catalogue_log");
         },
         "sequence went back"},
        {"the feed's session ended (a restart, a failover)",
         [&] {
             db_->query("select pg_terminate_backend($1::int)",
                        {std::to_string(feed_->sessionPid())});
         },
         "session failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::pumpUntil([&] { return feed_->tracking() && !dm_->reloading(); }));
        const int before = fullReloads_;
        reasons_.clear();
        c.fault();
        ASSERT_TRUE(test::pumpUntil([&] { return fullReloads_ > before; }));
        test::pumpUntil([&] { return feed_->tracking() && !dm_->reloading(); });
        EXPECT_EQ(fullReloads_, before + 1);
        ASSERT_EQ(reasons_.size(), 1u);
        EXPECT_TRUE(reasons_[0].contains(QLatin1String(c.reason))) << reasons_[0].toStdString();
        // Followed again: a change comes through the log.
        const std::string p = std::to_string(40 + fullReloads_);
        db_->query("update produto set preco = $1 where codproduto = 1", {p});
        EXPECT_TRUE(priceBecomes("A", p.c_str()));
        EXPECT_EQ(fullReloads_, before + 1);
    }
}

// Set back with its rows left, the sequence gives seqs that the log holds
// already: the shop's writes go on, and the console reloads in full each
// minute until the log is installed anew.
TEST_F(ChangeFeedTest, ASequenceSetBackWithItsRowsLeftStopsTheFollowingNotTheShopsWrites) {
    start();
    db_->query("update produto set preco = 16 where codproduto = 1");
    db_->query("update produto set preco = 17 where codproduto = 1");
    ASSERT_TRUE(priceBecomes("A", "17"));
    db_->query("select setval('tivalo_catalogue_log_seq', 1, false)");
    EXPECT_NO_THROW(db_->query("update produto set preco = 18 where codproduto = 1"));
    ASSERT_TRUE(test::pumpUntil([&] { return fullReloads_ == 1 && !dm_->reloading(); }));
    EXPECT_EQ(price("A"), "18");
    test::pumpFor(100);
    EXPECT_FALSE(feed_->tracking());
    db_->query(fileText(TIVALO_CHANGE_LOG_REMOVE_SQL));
    db_->query(fileText(TIVALO_CHANGE_LOG_SQL));
    feed_->minuteTick();
    ASSERT_TRUE(test::pumpUntil([&] { return feed_->tracking(); }));
}

// The feed's session and the reload on two servers (here two databases):
// the reload's mark says nothing of what the feed reads, and another full
// reload would not bring them together, so the minute's reloads serve.
TEST_F(ChangeFeedTest, ASessionOnAnotherServerThanTheReloadsFollowsNothing) {
    TestDatabase other(server_, QStringLiteral("change_feed_other"));
    other.query(fileText(TIVALO_CHANGE_LOG_SQL));
    start(true, other.name());
    ASSERT_TRUE(test::pumpUntil([&] { return !feed_->tracking(); }));
    db_->query("update produto set preco = 19 where codproduto = 1");
    test::pumpFor(200);
    EXPECT_EQ(price("A"), "10");
    EXPECT_EQ(fullReloads_, 0);
    feed_->minuteTick();
    EXPECT_TRUE(priceBecomes("A", "19"));
    EXPECT_EQ(fullReloads_, 1);
}

TEST_F(ChangeFeedTest, WithoutTheLogTheMinuteReloadsInFullAsBefore) {
    start(false);
    EXPECT_FALSE(feed_->tracking());
    db_->query("update produto set preco = 12 where codproduto = 1");
    test::pumpFor(200);
    EXPECT_EQ(price("A"), "10");
    feed_->minuteTick();
    EXPECT_TRUE(priceBecomes("A", "12"));
    EXPECT_EQ(fullReloads_, 1);
    EXPECT_TRUE(reasons_.empty());
    // Installed later: the next full reload finds it and the feed follows.
    db_->query(fileText(TIVALO_CHANGE_LOG_SQL));
    feed_->minuteTick();
    ASSERT_TRUE(test::pumpUntil([&] { return feed_->tracking(); }));
    db_->query("update produto set preco = 13 where codproduto = 1");
    EXPECT_TRUE(priceBecomes("A", "13"));
    EXPECT_EQ(fullReloads_, 2);
}

// Any login may LISTEN and NOTIFY: a session that listens and never reads,
// and another that floods notices, leave the shop's writes and the
// console's changes as they were, since the triggers send no notice.
TEST_F(ChangeFeedTest, ANotifyFloodAndAListenerThatNeverReadsChangeNothing) {
    start();
    SideSession holder(server_, db_->name());
    holder.run("listen tivalo_catalogue");
    const std::string before =
        db_->query("select pg_notification_queue_usage()::text").at(0).at(0).value();
    db_->query("update produto set preco = 14 where codproduto = 1");
    EXPECT_EQ(db_->query("select pg_notification_queue_usage()::text").at(0).at(0).value(), before)
        << "a write of the shop sent a notice";
    ASSERT_TRUE(priceBecomes("A", "14"));

    SideSession flood(server_, db_->name());
    flood.run(
        "select pg_notify('tivalo_catalogue', repeat('x', 7000)) from generate_series(1, 2000)");
    db_->query("update produto set preco = 15 where codproduto = 1");
    ASSERT_TRUE(priceBecomes("A", "15"));
    EXPECT_EQ(fullReloads_, 0);
}

}  // namespace
}  // namespace tivalo
