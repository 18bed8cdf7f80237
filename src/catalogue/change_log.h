// What the console reads of the catalogue's change log (db/change-log.sql)
// and how it decides which changes it has applied and when only a full
// reload can be trusted.
//
// The log's rows get their seq when the shop's transaction inserts them,
// but become visible when it commits, so in any order. A poll reads, in
// one snapshot, the log's rows it has not applied, the highest seq visible
// (M) and the snapshot's xmax. Every seq up to M was given to a
// transaction whose xid is below that xmax (a trigger runs after its
// statement changed rows, so the transaction has its xid by then); once a
// later poll's snapshot has an xmin at or above it, all those transactions
// are over and every row up to M that will ever be seen was seen. Up to
// there the seqs are settled (the floor); above it the applied seqs are
// remembered, so a long-open transaction of the shop makes the polls read
// the log rows above it again, never the products.
#ifndef TIVALO_CATALOGUE_CHANGE_LOG_H
#define TIVALO_CATALOGUE_CHANGE_LOG_H

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tivalo {

class Connection;
class PgResult;

// Closed ranges of seqs, disjoint, sorted.
using SeqRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// What one read of the log in one snapshot gives.
struct ChangeLogRead {
    QString origin;                   // of the log's state row
    std::int64_t trimmedThrough = 0;  // the highest seq removed so far
    std::int64_t lastValue = 0;       // the sequence's
    std::int64_t maxSeq = 0;          // the highest seq visible (0: none)
    std::uint64_t xmin = 0;           // of the snapshot
    std::uint64_t xmax = 0;
};

// The log as a full reload found it, read just before its product query:
// every change it lists is in that reload's rows.
struct ChangeLogMark {
    QString server;  // which server and database answered (serverIdentity)
    ChangeLogRead log;
    SeqRanges seen;  // the seqs of its rows
};

// A poll: the log, and its rows not yet applied (seq, codproduto; nullopt
// for the everything marker of a TRUNCATE). `capped`: more rows were
// waiting than a poll reads.
struct ChangeLogPoll {
    ChangeLogRead log;
    std::vector<std::pair<std::int64_t, std::optional<std::int32_t>>> rows;
    bool capped = false;
};

// The SQL texts. kChangeLogPollText takes $1 the floor, $2 and $3 the
// bounds of the applied ranges above it (bigint arrays), $4 the most rows
// to read; it gives one row without seq when there are none.
extern const char* const kChangeLogInstalledText;
extern const char* const kChangeLogMarkText;
extern const char* const kChangeLogPollText;
extern const char* const kServerIdentityText;
// The product query, restricted to the product codes of $1 (an integer
// array).
QByteArray changedProductsQueryText();

// The changes a console has applied since a full reload. Plain data,
// copied to the poll's thread and back.
class ChangeLogState {
public:
    static constexpr int kPollRows = 200000;  // a poll reads at most these

    explicit ChangeLogState(const ChangeLogMark& mark);

    // Why no state can start from `mark`, or nullopt: rows above what the
    // sequence gave out (it was set back) would hide new rows of the same
    // seqs.
    static std::optional<QString> unusable(const ChangeLogMark& mark);

    // What a poll asks for: rows above floor() outside applied().
    std::int64_t floor() const;
    SeqRanges appliedAboveFloor() const;

    // Why `poll` cannot be applied as a change of some products, or
    // nullopt: the log installed anew, its sequence gone back, rows removed
    // that were not read, a TRUNCATE of the products, too many rows.
    std::optional<QString> distrust(const ChangeLogPoll& poll) const;
    // The product codes of `poll`'s rows, each once.
    static std::vector<std::int32_t> codes(const ChangeLogPoll& poll);
    // Takes `poll`'s rows as applied.
    void advance(const ChangeLogPoll& poll);

    const SeqRanges& applied() const { return applied_; }

private:
    void add(std::int64_t lo, std::int64_t hi);

    QString origin_;
    std::int64_t highest_ = 0;  // the highest seq seen or given out
    std::int64_t trimmed_ = 0;  // trimmedThrough as last seen
    SeqRanges applied_;
    // (M, xmax) of earlier snapshots, both rising.
    std::deque<std::pair<std::int64_t, std::uint64_t>> promises_;
};

// The log's rows of text "{1,2,3}" (a bigint array); throws Error for
// anything else.
std::vector<std::int64_t> parseBigintArray(std::string_view text);
QByteArray bigintArrayText(const std::vector<std::int64_t>& values);

// The log columns of row `row` of a mark's or a poll's result.
ChangeLogRead readChangeLogHeader(const PgResult& result, int row);

// Reads the mark on `connection`: nullopt without an error when the log is
// not installed; an Error (with the server's message) when it is and
// cannot be read.
std::optional<ChangeLogMark> readChangeLogMark(Connection& connection);

}  // namespace tivalo

#endif
