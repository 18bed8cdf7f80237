/*
 * Carries the console's queries over one libpq connection and turns failed connects and queries
 * into an Error. ensureConnected() opens the session, reads which server answered and prepares the
 * poll; poll(), products() and configuration() then build parameters, pass them to run() and read
 * the result. None of these three connects by itself, so ensureConnected() has to come first, and
 * again after a call that lost the connection, because run() then drops it.
 */
#include "catalogue/change_session.h"

#include <libpq-fe.h>

#include <charconv>

#include "catalogue/field_values.h"
#include "catalogue/query_results.h"
#include "catalogue/query_texts.h"
#include "common/qt/error.h"

namespace tivalo {

namespace {

// Without a result, as after a failed connect, or when the result has no primary message, the
// connection's own text is taken. Call it before PQclear, PQfinish or disconnect() frees what it
// reads.
QString message(const PGresult* result, const PGconn* conn) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    QString text = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
    return text.isEmpty() ? QStringLiteral("Database error") : text;
}

constexpr const char* kPollStatement = "tivalo_change_log_poll";

}  // namespace

ChangeSession::ChangeSession(ConnectParams params) : params_(std::move(params)) {}

ChangeSession::~ChangeSession() { disconnect(); }

void ChangeSession::disconnect() {
    // cancel_ goes first, since it was set from the connection that PQfinish frees. With no
    // connection this does nothing harmful, so the destructor and the failure paths may call it
    // again.
    cancel_.clear();
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    server_.clear();
}

bool ChangeSession::ensureConnected() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return false;
    disconnect();
    const ConnectKeywords keywords(params_, {{"application_name", "buscapreco-changes"}});
    PGconn* conn = PQconnectdbParams(keywords.keys(), keywords.values(), keywords.expandDbname());
    if (!conn) throw Error(QStringLiteral("Out of memory"));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString why = message(nullptr, conn);
        // PQconnectdbParams gives an object even when connecting fails, and it must be finished
        // here: conn_ does not hold it yet, so disconnect() would miss it.
        PQfinish(conn);
        throw Error(why);
    }
    // Set before the two steps below because run() works on conn_. If either fails, the catch
    // closes the connection, so no session stays open without its prepared poll.
    conn_ = conn;
    cancel_.set(conn_);
    try {
        const PgResult identity = run(kServerIdentityText, {});
        server_ = QString::fromUtf8(identity.value(0, 0));
        // The poll planned once for the session, not four times a second.
        PGresult* prepared = PQprepare(conn_, kPollStatement, kChangeLogPollText, 0, nullptr);
        const bool ok = prepared && PQresultStatus(prepared) == PGRES_COMMAND_OK;
        const QString why = ok ? QString() : message(prepared, conn_);
        PQclear(prepared);
        if (!ok) throw Error(why);
    } catch (...) {
        disconnect();
        throw;
    }
    return true;
}

int ChangeSession::backendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

PgResult ChangeSession::run(const char* sql, const std::vector<QByteArray>& params, bool prepared) {
    if (!conn_) throw Error(QStringLiteral("change log: not connected"));
    std::vector<const char*> values;
    for (const QByteArray& p : params) values.push_back(p.constData());
    PGresult* result = prepared ? PQexecPrepared(conn_, sql, static_cast<int>(values.size()),
                                                 values.data(), nullptr, nullptr, 0)
                                : PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                               values.data(), nullptr, nullptr, 0);
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK) {
        const QString why = message(result, conn_);
        PQclear(result);
        // An error on a live connection keeps the session and its prepared poll; only a lost
        // connection is dropped.
        if (PQstatus(conn_) != CONNECTION_OK) disconnect();
        throw Error(why);
    }
    return PgResult(result);
}

ChangeLogPoll ChangeSession::poll(const ChangeLogState& state) {
    // The ranges travel as two parallel arrays: (12,14) and (17,17) become {12,17} and {14,17}.
    std::vector<std::int64_t> los, his;
    for (const auto& [lo, hi] : state.appliedAboveFloor()) {
        los.push_back(lo);
        his.push_back(hi);
    }
    const PgResult result =
        run(kPollStatement,
            {QByteArray::number(static_cast<qlonglong>(state.floor())), bigintArrayText(los),
             bigintArrayText(his), QByteArray::number(ChangeLogState::kPollRows + 1)},
            true);
    if (result.rows() == 0) throw Error(QStringLiteral("change log: its state row is missing"));
    ChangeLogPoll poll;
    poll.log = readChangeLogHeader(result, 0);
    const int seq = result.column("seq", "change log");
    const int code = result.column("codproduto", "change log");
    for (int row = 0; row < result.rows(); ++row) {
        // With nothing to apply, the single row carries the log's columns alone, so `rows` stays
        // empty.
        if (result.isNull(row, seq)) continue;
        const std::string_view s = result.value(row, seq);
        std::optional<std::int32_t> product;
        if (!result.isNull(row, code)) {
            const std::optional<std::int32_t> parsed = parseIntegerValue(result.value(row, code));
            if (!parsed) throw Error(QStringLiteral("change log: a product code is not a number"));
            product = parsed;
        }
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
        // from_chars stops at the first character that is no digit without an error, so "12x"
        // would pass as 12 but for the test of `end`.
        if (ec != std::errc() || end != s.data() + s.size())
            throw Error(QStringLiteral("change log: a seq is not a number"));
        poll.rows.emplace_back(number, product);
    }
    // The query was allowed one row above the limit: 200001 rows mean that more are waiting and
    // the last is cut off, while exactly 200000 are a complete poll.
    if (poll.rows.size() > static_cast<std::size_t>(ChangeLogState::kPollRows)) {
        poll.rows.resize(ChangeLogState::kPollRows);
        poll.capped = true;
    }
    return poll;
}

std::shared_ptr<const ProductStore> ChangeSession::products(
    const std::vector<std::int32_t>& codes) {
    QByteArray list("{");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i) list += ',';
        list += QByteArray::number(codes[i]);
    }
    list += '}';
    const QByteArray sql = changedProductsQueryText();
    return productsOf(run(sql.constData(), {list}));
}

std::optional<ConfiguracaoRow> ChangeSession::configuration() {
    return readConfiguracao(run(kConfigQueryText, {}));
}

// Uses cancel_ alone and leaves conn_ to the thread that makes the other calls.
void ChangeSession::cancel() { cancel_.send(); }

}  // namespace tivalo
