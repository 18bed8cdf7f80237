/*
 * Works out which rows of a change log have been taken in, which may still come, and when the log
 * can no longer be followed. readChangeLogMark() gives the mark that seeds a ChangeLogState; a
 * poll is then judged by distrust(), its products listed by codes(), and last folded in by
 * advance(). A sequence number is taken before its transaction commits, so 48 can appear after 50:
 * the state keeps ranges of applied numbers, not one last-read number. A gap is closed once the
 * transaction ids show that no open transaction can still fill it.
 */
#include "catalogue/change_log.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>

#include "catalogue/pg_connection.h"
#include "catalogue/query_texts.h"
#include "common/qt/error.h"

namespace tivalo {

// to_regclass gives null for a missing table where naming it would raise an error, so this is
// asked before the queries that name the tables.
const char* const kChangeLogInstalledText =
    "select to_regclass('tivalo_catalogue_log') is not null\n"
    "   and to_regclass('tivalo_catalogue_log_state') is not null\n"
    "   and to_regclass('tivalo_catalogue_log_seq') is not null as installed";

// The system identifier tells a restored cluster, the postmaster's start
// a restarted or another server (a standby, once promoted, is another
// server), the database's oid a database made again.
const char* const kServerIdentityText =
    "select (select system_identifier::text from pg_control_system()) || ' ' ||\n"
    "       pg_postmaster_start_time()::text || ' ' ||\n"
    "       (select oid::text from pg_database where datname = current_database()) as server";

// Within a run of consecutive numbers, seq minus its row number is constant, which makes the
// islands: 3, 4, 7 give 2, 2, 4, so the ranges 3-4 and 7-7. A sequence ignores snapshots, so
// last_value can be ahead of max_seq while writers are uncommitted or rolled back.
const char* const kChangeLogMarkText =
    "with islands as (\n"
    "    select min(seq) as lo, max(seq) as hi\n"
    "    from (select seq, seq - row_number() over (order by seq) as island\n"
    "          from tivalo_catalogue_log) as numbered\n"
    "    group by island)\n"
    "select (select system_identifier::text from pg_control_system()) || ' ' ||\n"
    "       pg_postmaster_start_time()::text || ' ' ||\n"
    "       (select oid::text from pg_database where datname = current_database()) as server,\n"
    "       s.origin::text as origin, s.trimmed_through,\n"
    "       (select last_value from tivalo_catalogue_log_seq) as last_value,\n"
    "       (select coalesce(max(seq), 0) from tivalo_catalogue_log) as max_seq,\n"
    "       pg_snapshot_xmin(pg_current_snapshot())::text as xmin,\n"
    "       pg_snapshot_xmax(pg_current_snapshot())::text as xmax,\n"
    "       (select coalesce(array_agg(lo order by lo), '{}') from islands)::text as los,\n"
    "       (select coalesce(array_agg(hi order by lo), '{}') from islands)::text as his\n"
    "from tivalo_catalogue_log_state s where s.id = 1";

// The left join keeps the state row when there is nothing new, so the header columns still arrive,
// with seq and codproduto null.
const char* const kChangeLogPollText =
    "select s.origin::text as origin, s.trimmed_through,\n"
    "       (select last_value from tivalo_catalogue_log_seq) as last_value,\n"
    "       (select coalesce(max(seq), 0) from tivalo_catalogue_log) as max_seq,\n"
    "       pg_snapshot_xmin(pg_current_snapshot())::text as xmin,\n"
    "       pg_snapshot_xmax(pg_current_snapshot())::text as xmax,\n"
    "       l.seq, l.codproduto\n"
    "from tivalo_catalogue_log_state s\n"
    "left join lateral (\n"
    "    select seq, codproduto from tivalo_catalogue_log\n"
    "    where seq > $1\n"
    "      and not exists (select from unnest($2::bigint[], $3::bigint[]) as a(lo, hi)\n"
    "                      where seq between a.lo and a.hi)\n"
    "    order by seq limit $4) as l on true\n"
    "where s.id = 1\n"
    "order by l.seq";

// The condition is appended as text, so kProductQueryText has to end inside its where clause and
// name the products p.
QByteArray changedProductsQueryText() {
    return QByteArray(kProductQueryText) + "\n  and p.codproduto = any($1::integer[])";
}

ChangeLogState::ChangeLogState(const ChangeLogMark& mark)
    : origin_(mark.log.origin),
      highest_(std::max(mark.log.maxSeq, mark.log.lastValue)),
      trimmed_(mark.log.trimmedThrough) {
    for (const auto& [lo, hi] : mark.seen) add(lo, hi);
    // A promise pairs a highest number with the snapshot's xmax: once a later xmin reaches that
    // xmax, the transactions open at the time have ended and the numbers up to it are settled.
    promises_.emplace_back(mark.log.maxSeq, mark.log.xmax);
    // No transaction was open: nothing below M can come any more.
    if (mark.log.xmin >= mark.log.xmax) {
        add(0, mark.log.maxSeq);
        promises_.clear();
    }
}

// A state made from such a mark would start with highest_ above the sequence, and distrust() would
// then report a sequence gone back until it caught up.
std::optional<QString> ChangeLogState::unusable(const ChangeLogMark& mark) {
    if (mark.log.maxSeq > mark.log.lastValue)
        return QStringLiteral("the change log holds rows above its sequence (%1, sequence at %2)")
            .arg(mark.log.maxSeq)
            .arg(mark.log.lastValue);
    return std::nullopt;
}

// The number up to which nothing is outstanding: ranges 0-40 and 43-45 give 40, while 5-9 alone
// gives 0, since 1 to 4 may still come.
std::int64_t ChangeLogState::floor() const {
    return !applied_.empty() && applied_.front().first <= 1 ? applied_.front().second : 0;
}

SeqRanges ChangeLogState::appliedAboveFloor() const {
    SeqRanges above;
    const std::int64_t f = floor();
    for (const auto& range : applied_)
        if (range.second > f) above.push_back(range);
    return above;
}

// Keeps applied_ sorted, with ranges that neither overlap nor touch. Into 1-3 and 7-9, adding 4-5
// gives 1-5 and 7-9; adding 4-6 touches both and leaves 1-9.
void ChangeLogState::add(std::int64_t lo, std::int64_t hi) {
    if (hi < lo) return;
    SeqRanges merged;
    merged.reserve(applied_.size() + 1);
    bool placed = false;
    for (const auto& range : applied_) {
        if (range.second + 1 < lo) {
            merged.push_back(range);
        } else if (hi + 1 < range.first) {
            if (!placed) merged.emplace_back(lo, hi);
            placed = true;
            merged.push_back(range);
        } else {
            lo = std::min(lo, range.first);
            hi = std::max(hi, range.second);
        }
    }
    if (!placed) merged.emplace_back(lo, hi);
    std::sort(merged.begin(), merged.end());
    applied_ = std::move(merged);
}

// The origin is compared first because the numbers of another installation cannot be measured
// against this state's.
std::optional<QString> ChangeLogState::distrust(const ChangeLogPoll& poll) const {
    if (poll.log.origin != origin_) return QStringLiteral("the change log was installed anew");
    if (poll.log.lastValue < highest_)
        return QStringLiteral("the change log's sequence went back (%1, after %2)")
            .arg(poll.log.lastValue)
            .arg(highest_);
    // Rows removed at or below the floor were already settled. With the floor at 40, a removal up
    // to 38 is harmless; one up to 45 may have taken 41 or 42 unread.
    if (poll.log.trimmedThrough > trimmed_ && poll.log.trimmedThrough > floor())
        return QStringLiteral("the change log lost rows not yet read (removed up to %1)")
            .arg(poll.log.trimmedThrough);
    for (const auto& row : poll.rows)
        if (!row.second) return QStringLiteral("the products or barcodes were truncated");
    if (poll.capped) return QStringLiteral("more than %1 changes at once").arg(kPollRows);
    return std::nullopt;
}

// A product changed several times in one poll is listed once, in ascending order.
std::vector<std::int32_t> ChangeLogState::codes(const ChangeLogPoll& poll) {
    std::vector<std::int32_t> codes;
    for (const auto& row : poll.rows)
        if (row.second) codes.push_back(*row.second);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Call it after distrust() has passed the poll: a capped poll lacks rows that closing a gap here
// would mark as applied.
void ChangeLogState::advance(const ChangeLogPoll& poll) {
    for (const auto& row : poll.rows) {
        add(row.first, row.first);
        highest_ = std::max(highest_, row.first);
    }
    highest_ = std::max({highest_, poll.log.maxSeq, poll.log.lastValue});
    trimmed_ = std::max(trimmed_, poll.log.trimmedThrough);
    if (promises_.empty() || poll.log.maxSeq > promises_.back().first) {
        constexpr std::size_t kMostPromises = 64;
        // When full, the newest promise gives way and the older ones stay, so the floor can still
        // rise while a long transaction holds back the later ones.
        if (promises_.size() == kMostPromises) promises_.pop_back();
        promises_.emplace_back(poll.log.maxSeq, poll.log.xmax);
    }
    // With the promise (50, 900) and 48 unseen, a poll with xmin 899 leaves the gap open. At 900
    // the writer of 48 has either committed, and its row was added above, or rolled back, so 0-50
    // is settled.
    while (!promises_.empty() && promises_.front().second <= poll.log.xmin) {
        add(0, promises_.front().first);
        promises_.pop_front();
    }
}

// Reads PostgreSQL's text form of an array: "{3,12}" gives 3 and 12, "{}" gives none. A null
// element, a space or a number too large for 64 bits throws.
std::vector<std::int64_t> parseBigintArray(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw Error(QStringLiteral("change log: not an array: %1")
                        .arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    std::vector<std::int64_t> values;
    text = text.substr(1, text.size() - 2);
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + comma, value);
        if (ec != std::errc() || end != text.data() + comma)
            throw Error(QStringLiteral("change log: not a bigint array"));
        values.push_back(value);
        text = comma < text.size() ? text.substr(comma + 1) : std::string_view();
    }
    return values;
}

QByteArray bigintArrayText(const std::vector<std::int64_t>& values) {
    QByteArray text("{");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += QByteArray::number(static_cast<qlonglong>(values[i]));
    }
    text += '}';
    return text;
}

namespace {

// A null is refused explicitly, and the whole text must be digits with at most a leading minus, so
// a bad column throws instead of passing as 0.
std::int64_t bigint(const PgResult& result, int row, const char* name) {
    const std::string_view text = result.value(row, result.column(name, "change log"));
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.isNull(row, result.column(name, "change log")) || ec != std::errc() ||
        end != text.data() + text.size())
        throw Error(QStringLiteral("change log: %1 is not a number").arg(QLatin1String(name)));
    return value;
}

}  // namespace

// Serves both the mark and the poll query, which must therefore keep the same names for these
// columns.
ChangeLogRead readChangeLogHeader(const PgResult& result, int row) {
    ChangeLogRead read;
    read.origin = QString::fromUtf8(result.value(row, result.column("origin", "change log")));
    read.trimmedThrough = bigint(result, row, "trimmed_through");
    read.lastValue = bigint(result, row, "last_value");
    read.maxSeq = bigint(result, row, "max_seq");
    read.xmin = static_cast<std::uint64_t>(bigint(result, row, "xmin"));
    read.xmax = static_cast<std::uint64_t>(bigint(result, row, "xmax"));
    return read;
}

// Returns nothing when the log is not installed and throws when it is there but cannot be read;
// ChangeFeed::reloaded() words the two cases differently.
std::optional<ChangeLogMark> readChangeLogMark(Connection& connection) {
    {
        const PgResult installed = connection.query(kChangeLogInstalledText);
        if (installed.rows() != 1 || installed.value(0, 0) != "t") return std::nullopt;
    }
    const PgResult result = connection.query(kChangeLogMarkText);
    if (result.rows() != 1) throw Error(QStringLiteral("change log: its state row is missing"));
    ChangeLogMark mark;
    mark.server = QString::fromUtf8(result.value(0, result.column("server", "change log")));
    mark.log = readChangeLogHeader(result, 0);
    const std::vector<std::int64_t> los =
        parseBigintArray(result.value(0, result.column("los", "change log")));
    const std::vector<std::int64_t> his =
        parseBigintArray(result.value(0, result.column("his", "change log")));
    // Both arrays are ordered by lo, so equal positions belong to one range.
    if (los.size() != his.size()) throw Error(QStringLiteral("change log: uneven ranges"));
    for (std::size_t i = 0; i < los.size(); ++i) mark.seen.emplace_back(los[i], his[i]);
    return mark;
}

}  // namespace tivalo
