// The data module: settings file, database connection, the configuration
// query and the product list.
#ifndef TIVALO_CATALOGUE_UDM1_H
#define TIVALO_CATALOGUE_UDM1_H

#include <QDateTime>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/change_log.h"
#include "catalogue/configuration_row.h"
#include "catalogue/data_module_host.h"
#include "catalogue/log_sink.h"
#include "catalogue/pg_connection.h"
#include "catalogue/product_list.h"
#include "catalogue/query_texts.h"
#include "catalogue/row_release.h"
#include "catalogue/settings.h"

namespace tivalo {

// TabConfiguracao. GUI thread only.
class ConfigQuery {
public:
    bool active() const { return active_; }
    // The current row; nullopt when closed or empty.
    const std::optional<ConfiguracaoRow>& current() const { return current_; }
    // The extended-description flag of the current row: false when NULL,
    // when there is no row or when the query is closed.
    bool extendedDescriptionFlag() const;

    void close();
    void setResult(std::optional<ConfiguracaoRow> firstRow);

private:
    bool active_ = false;
    std::optional<ConfiguracaoRow> current_;
};

class BackgroundReload;  // the reloads' worker, background_reload.h
struct ReloadResult;

// TDM1. Created before the main window, lives until exit. Called on the GUI
// thread only; database calls end once the server has answered or the
// connect timeout (15 s) has passed. ConectaBanco and the first product load
// hold the GUI thread meanwhile; later reloads run while the GUI thread goes
// on handling events (see AtualizaProdutos). The libpq connection is used by
// one thread at a time.
class TDM1 {
public:
    // The two query texts (query_texts.h).
    static constexpr const char* kConfigQueryText = tivalo::kConfigQueryText;
    static constexpr const char* kProductQueryText = tivalo::kProductQueryText;
    static const char* const kConnectFailedMessage;  // "Não foi possível ..."

    // The end of a product reload: null when it completed, else its error
    // (tivalo::Error).
    using ReloadDone = std::function<void(std::exception_ptr error)>;

    // `settingsPath`: the arquivo.ini the operations open. `log` takes the
    // data module's log lines, and those of its reloads and change feed.
    explicit TDM1(QString settingsPath, LogSink log = programLogSink());
    // A reload still running is cancelled on the server and its worker
    // joined; no ReloadDone of it is called.
    ~TDM1();
    TDM1(const TDM1&) = delete;
    TDM1& operator=(const TDM1&) = delete;

    const QString& settingsPath() const { return settingsPath_; }
    // Where the data module's log lines go; safe from any thread.
    const LogSink& log() const { return log_; }

    // Reads the settings into the host's instant-text boxes, connects and
    // opens TabConfiguracao, sets the grid's field visibility from its flag.
    // Any error of the connection steps: the host's message box with
    // kConnectFailedMessage (showConnectionFailure), then false, with no
    // connection and TabConfiguracao closed. The reason given with the box
    // is one text: "database NOME on HOST port PORTA as LOGIN: " and the
    // error's message (libpq's, the server's, or the port's conversion
    // error) as it stands; the password is no part of it. senha absent:
    // libpq's password file supplies the password; senha present (even
    // empty): that password only. A product reload in progress is first
    // waited for, holding the thread, and its end handed over as
    // AtualizaProdutos does, before this returns. A settings file that is
    // missing or cannot be read is named to the host first
    // (settingsFileUnread); the host is told what the connection waits for
    // just before it is tried (startingStep).
    bool ConectaBanco(DataModuleHost& host);

    // Re-runs TabConfiguracao, then reloads QProduto; returns at once and
    // calls `done` with the outcome once both are done. Each query's new rows
    // are built aside and swapped in only when complete: on error the last
    // good configuration row and product list stay (a list never loaded
    // stays closed) and `done` gets the error. A connection that broke (the
    // server restarted or ended the session) is re-established with the same
    // settings, so a later reload succeeds once the server is back; that can
    // take up to the connect timeout. Field visibility is left as
    // ConectaBanco set it.
    //
    // The queries, the rows and their index are built on the reload's worker
    // thread (BackgroundReload).
    // - While QProduto is closed (the first load), without a
    //   QCoreApplication, or off the application's thread, the calling
    //   thread is held until the reload is done, and `done` is called before
    //   this returns.
    // - Otherwise the calling (GUI) thread goes on: timers, input and other
    //   handlers read the old list and configuration row. The reload's end
    //   comes from the event loop as soon as the worker is done.
    // - A call made while a reload runs starts none: it joins the running
    //   one and gets its outcome.
    // - A reload that cannot start (no thread) ends at once with that error.
    // At the end, on the GUI thread: the new rows are swapped in (with
    // ProductList's signals); the first reload that completes after failed
    // ones writes a notice to the program's log (recoveryNotice): the
    // database answers again, since when it did not, the number of failures
    // and of products; then every `done` of the callers that started or
    // joined this reload is called, in the order of their calls. From then
    // on the reload is over: a `done` may start the next one, or destroy the
    // data module (the remaining callers still get their outcome).
    // `caller`, when given, names the caller for forgetCaller.
    void AtualizaProdutos(ReloadDone done = {}, const void* caller = nullptr);

    // Drops every `done` that `caller` handed to the reload running or to
    // ConnectInBackground: none of them is called any more. For a caller
    // that goes before the data module.
    void forgetCaller(const void* caller);

    // A reload was started and has not ended yet.
    bool reloading() const;

    // The outcome of ConnectInBackground: `error` null once the list is
    // loaded; otherwise the error, `failure` set when the connection could
    // not be made (nullopt when a query failed, or the port is no port), and
    // `reason` as ConectaBanco gives it ("database NOME on HOST port PORTA
    // as LOGIN: " and the message).
    struct ConnectOutcome {
        std::exception_ptr error;
        std::optional<ConnectFailure> failure;
        QString reason;
    };
    using ConnectDone = std::function<void(const ConnectOutcome& outcome)>;

    // For a program that must not wait on the network (the service): what
    // ConectaBanco and the first AtualizaProdutos do, with the calling
    // thread never held. The settings are read as ConectaBanco reads them
    // (the host told of a file that gives none, and of the step), then the
    // connection, TabConfiguracao and QProduto are made on the reload's
    // worker, and `done` gets the outcome from the event loop, with the
    // rows swapped in and the field visibility set as ConectaBanco sets it.
    // On failure the connection is dropped, TabConfiguracao closed, and no
    // box shown: the caller tells. Needs a QCoreApplication on the calling
    // thread; a reload running is waited for first.
    void ConnectInBackground(DataModuleHost& host, ConnectDone done,
                             const void* caller = nullptr);

    // Asks the server to cancel a reload running and waits at most `bound`
    // for it: true once none runs (no ReloadDone of it is called), false
    // when it still waits on the network.
    bool stopReload(std::chrono::milliseconds bound);

    // The notice of the first reload that completes after `failedReloads`
    // failed ones, the first of which ended at `since`.
    static QString recoveryNotice(int failedReloads, const QDateTime& since, std::size_t products);

    // Writes BP/line1, BP/line2 and BP/timeex (decimal) from the host.
    // Throws Error("Unable to write to <path>") or the integer-text error;
    // writes already made stay.
    void GravaConfiguracao(const DataModuleHost& host);

    // The change log's mark read by the last reload that completed: every
    // change it lists is in the rows it swapped in (nullopt: no change log,
    // or `changeLogProblem` says why it could not be read).
    const std::optional<ChangeLogMark>& changeLogMark() const { return changeLogMark_; }
    const QString& changeLogProblem() const { return changeLogProblem_; }

    // When the product list in use was loaded in full (the changes laid
    // over it since aside); null while none ever loaded.
    const QDateTime& productsLoadedAt() const { return productsLoadedAt_; }

    ProductList& QProduto() { return produto_; }
    const ProductList& QProduto() const { return produto_; }
    ConfigQuery& TabConfiguracao() { return configuracao_; }
    const ConfigQuery& TabConfiguracao() const { return configuracao_; }

private:
    void reloadEnded(const ReloadResult& result);
    void connectEnded(const ReloadResult& result);
    void setFieldVisibility();
    void apply(const ReloadResult& result);

    QString settingsPath_;
    LogSink log_;
    int failedReloads_ = 0;            // since the last reload that completed
    QDateTime outageSince_;            // when the first of those failed
    QDateTime productsLoadedAt_;       // the last full load that completed
    struct Waiting {
        const void* caller;
        ReloadDone done;
    };
    std::vector<Waiting> waiting_;  // the callers of the running reload
    // The caller of ConnectInBackground, while its reload runs.
    ConnectDone connecting_;
    const void* connectingCaller_ = nullptr;
    DatabaseSettings connectingSettings_;
    std::unique_ptr<Connection> conexaoBanco_;
    RowRelease release_;  // outlives the rows it is handed
    ConfigQuery configuracao_;
    std::optional<ChangeLogMark> changeLogMark_;
    QString changeLogProblem_;
    ProductList produto_;
    // Last, so it goes first: it cancels a reload that still uses the
    // connection.
    std::unique_ptr<BackgroundReload> reload_;
};

// The one data module, set by the program entry.
extern TDM1* DM1;

}  // namespace tivalo

#endif
