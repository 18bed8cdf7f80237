// The product list kept up to date from the catalogue's change log
// (db/change-log.sql): a few times a second the log is polled, and the
// products it names are read again and laid over the list (ChangedRows).
// Where the log cannot be trusted, or is not installed, the full reload of
// every minute serves, as without it.
#ifndef TIVALO_CATALOGUE_CHANGE_FEED_H
#define TIVALO_CATALOGUE_CHANGE_FEED_H

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/change_log.h"
#include "catalogue/pg_connection.h"

class QTimer;

namespace tivalo {

class ChangedRows;
class ProductStore;
class TDM1;

// GUI thread only. Made once the data module is connected, by the window
// and by the service; `dm` outlives it. The log is read on a thread of its
// own (named "QProduto change") over a connection of its own
// (application_name buscapreco-changes), so the GUI thread never waits for
// the server; what a poll found is applied on the GUI thread, between two
// handlers, to the rows the list holds then (ProductList::applyChanges).
//
// After each full reload of the list (ProductList::rowsReplaced) the feed
// takes the change log's mark that reload read (TDM1::changeLogMark) and
// from then on applies every change committed after it. It asks for a full
// reload (`fullReload`, once, with one line in the program's log) when the
// log cannot be trusted: installed anew, its sequence gone back, rows
// removed before they were read, the products truncated, more changes at
// once than it reads, its session lost; and when the changed products laid
// over the list grow large. It stops following (one line) when there is no
// log, the console's login cannot read it, or its session reached another
// server than the reload: while it does not follow, minuteTick() reloads
// in full, as the minute's tick always did, and each full reload that
// completes is tried again.
class ChangeFeed : public QObject {
    Q_OBJECT
public:
    using FullReload = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::milliseconds poll{250};
        // Tracking or not, a full reload at least this often.
        std::chrono::milliseconds fullEvery{std::chrono::hours(1)};
    };

    // Polls with the connection settings of the data module's settings
    // file, read again; settings that give no connection leave it without
    // a session (minute reloads only), which the log says.
    ChangeFeed(TDM1& dm, FullReload fullReload, QObject* parent = nullptr);
    ChangeFeed(TDM1& dm, std::optional<ConnectParams> params, FullReload fullReload, Timing timing,
               QObject* parent = nullptr);
    // Cancels a poll on the server and joins the thread.
    ~ChangeFeed() override;

    // Polls no more: the poll running is cancelled on the server, and its
    // thread waited for at most `within`. True once the thread has ended;
    // false while it still waits on the server (a connection being made, a
    // network that does not answer), and then destroying the feed waits
    // for it. The feed follows nothing after this.
    bool stopWithin(std::chrono::milliseconds within);

    // The minute's tick: the configuration query alone while tracking,
    // else (and at least every Timing::fullEvery) a full reload.
    void minuteTick();

    // Applies the changes of the log now rather than at the next poll.
    void pollNow();

    bool tracking() const { return tracking_; }
    int deltasApplied() const { return deltas_; }
    int fullReloadsAsked() const { return fullAsked_; }
    // The server process of the feed's session (0 without one); read on
    // the feed's thread, so only between polls.
    int sessionPid() const;

signals:
    // A poll's changes were laid over the list.
    void applied();
    // The feed asked for a full reload, for `reason`.
    void fullReloadAsked(const QString& reason);

private slots:
    void takeOutcomes();

private:
    struct Worker;
    struct Outcome;
    void reloaded();
    void finished(const Outcome& outcome);
    void distrust(const QString& reason);
    void stopTracking(const QString& line);

    TDM1& dm_;
    FullReload fullReload_;
    Timing timing_;
    std::unique_ptr<Worker> worker_;
    QTimer* timer_ = nullptr;
    bool tracking_ = false;
    bool polling_ = false;
    bool again_ = false;
    bool foldAsked_ = false;
    bool announced_ = false;  // the first following written
    int generation_ = 0;
    int deltas_ = 0;
    int fullAsked_ = 0;
    QString lastNote_;  // the last line written about not tracking
    std::optional<ChangeLogState> state_;
    QString server_;
    std::shared_ptr<const ProductStore> base_;
    std::shared_ptr<const ChangedRows> overlay_;
    Clock::time_point lastFull_;
};

}  // namespace tivalo

#endif
