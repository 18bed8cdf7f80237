// The data module: settings file, database connection, the configuration
// query and the product list.
#ifndef TIVALO_CATALOGUE_UDM1_H
#define TIVALO_CATALOGUE_UDM1_H

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "catalogue/product_list.h"
#include "common/qt/log_output.h"

namespace tivalo {

// What the data module needs of the main window: the instant-text boxes and
// the message box. Implemented by the console (and by test doubles).
class DataModuleHost {
public:
    virtual ~DataModuleHost() = default;
    virtual void setInstantLine1(const QString& text) = 0;
    virtual void setInstantLine2(const QString& text) = 0;
    virtual void setInstantTimeEx(const QString& text) = 0;
    virtual QString instantLine1() const = 0;
    virtual QString instantLine2() const = 0;
    virtual QString instantTimeEx() const = 0;
    // A modal message box with an OK button, captioned with the application
    // title; returns when the operator closes it.
    virtual void showMessage(const QString& text) = 0;
    // The message box of a failed connection: `text` is the box's text;
    // `reason` says why, for whoever looks after the PC rather than for the
    // box (ConectaBanco's contract tells what it holds). By default the box
    // alone.
    virtual void showConnectionFailure(const QString& text, const QString& reason) {
        (void)reason;
        showMessage(text);
    }

    // The start-up is about to wait for what `text` names (the connection,
    // the first product load), holding the thread meanwhile; the host may
    // show it. Nothing by default.
    virtual void startingStep(const QString& text) { (void)text; }
    // The settings file gives the defaults: `text` names the file, why, and
    // the defaults (startup_texts.h). By default a warning in the program's
    // log.
    virtual void settingsFileUnread(const QString& text) {
        writeLogLine(LogPriority::kWarning, text);
    }
};

// A host without a window: the instant text kept as given, no box shown;
// for the programs that run the data module alone (the settings check, the
// benchmarks).
class StoredInstantText : public DataModuleHost {
public:
    void setInstantLine1(const QString& text) override { line1 = text; }
    void setInstantLine2(const QString& text) override { line2 = text; }
    void setInstantTimeEx(const QString& text) override { timeEx = text; }
    QString instantLine1() const override { return line1; }
    QString instantLine2() const override { return line2; }
    QString instantTimeEx() const override { return timeEx; }
    void showMessage(const QString&) override {}

    QString line1;
    QString line2;
    QString timeEx;
};

// The current row of the configuration query TabConfiguracao.
struct ConfiguracaoRow {
    std::optional<std::int32_t> codconfiguracao;
    std::optional<bool> pdvpesquisaf8avancadacodigobarrascomcampo1;
};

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

class Connection;        // the libpq connection, pg_connection.h
class BackgroundReload;  // the reloads' worker, background_reload.h
struct ReloadResult;

// TDM1. Created before the main window, lives until exit. Called on the GUI
// thread only; database calls return once the server has answered or the
// connect timeout (15 s) has passed. ConectaBanco and the first product load
// hold the GUI thread meanwhile; later reloads let the GUI thread go on
// handling events while their database work runs (see AtualizaProdutos). The
// libpq connection is used by one thread at a time.
class TDM1 {
public:
    // The two query texts; their lines are joined by "\n".
    static const char* const kConfigQueryText;
    static const char* const kProductQueryText;
    static const char* const kConnectFailedMessage;  // "Não foi possível ..."

    // `settingsPath`: the arquivo.ini the operations open.
    explicit TDM1(QString settingsPath);
    ~TDM1();
    TDM1(const TDM1&) = delete;
    TDM1& operator=(const TDM1&) = delete;

    const QString& settingsPath() const { return settingsPath_; }

    // Reads the settings into the host's instant-text boxes, connects and
    // opens TabConfiguracao, sets the grid's field visibility from its flag.
    // Any error of the connection steps: the host's message box with
    // kConnectFailedMessage (showConnectionFailure), then false, with no
    // connection and TabConfiguracao closed. The reason given with the box
    // is one text: "database NOME on HOST port PORTA as LOGIN: " and the
    // error's message (libpq's, the server's, or the port's conversion
    // error) as it stands; the password is no part of it. senha absent:
    // libpq's password file supplies the password; senha present (even
    // empty): that password only. A
    // product reload in progress is waited for first (as AtualizaProdutos).
    // A settings file that is missing or cannot be read is named to the
    // host first (settingsFileUnread); the host is told what the connection
    // waits for just before it is tried (startingStep).
    bool ConectaBanco(DataModuleHost& host);

    // Re-runs TabConfiguracao, then reloads QProduto, and returns when both
    // are done. Each query's new rows are built aside and swapped in only
    // when complete: on error the last good configuration row and product
    // list stay (a list never loaded stays closed) and the error
    // (tivalo::Error) reaches the caller. A connection that broke (the server
    // restarted or ended the session) is re-established with the same
    // settings, so a later reload succeeds once the server is back; that can
    // take up to the connect timeout. Field visibility is left as
    // ConectaBanco set it.
    //
    // Where the waiting happens: the queries, the rows and their index are
    // built on the reload's worker thread (BackgroundReload).
    // - While QProduto is closed (the first load), or without a
    //   QCoreApplication, the calling thread is held until done.
    // - Once QProduto holds a list, the calling (GUI) thread waits in a
    //   local event loop: timers, input and other handlers go on and read
    //   the old list and configuration row. The new ones are swapped in on
    //   the GUI thread as soon as the worker is done (from whatever event
    //   loop runs then), with ProductList's signals.
    // - A call made while a reload runs (from a handler inside that wait)
    //   starts none: it waits for the running one and returns its outcome,
    //   its error included; so does ConectaBanco.
    // - Should the application quit during the wait (every event loop told
    //   to end), the query is cancelled on the server, the worker joined,
    //   and the call throws the server's cancel error (or Error("QProduto:
    //   Reload cancelled") when it stopped between the queries), the old
    //   rows kept; a reload that completed anyway is swapped in.
    // The first reload that completes after failed ones writes a notice to
    // the program's log, with the number of failures and of products.
    // The data module must not be destroyed by a handler inside that wait;
    // if it is, its destructor cancels and joins the worker, and the waiting
    // calls throw that error without touching it.
    void AtualizaProdutos();

    // Writes BP/line1, BP/line2 and BP/timeex (decimal) from the host.
    // Throws Error("Unable to write to <path>") or the integer-text error;
    // writes already made stay.
    void GravaConfiguracao(const DataModuleHost& host);

    ProductList& QProduto() { return produto_; }
    const ProductList& QProduto() const { return produto_; }
    ConfigQuery& TabConfiguracao() { return configuracao_; }
    const ConfigQuery& TabConfiguracao() const { return configuracao_; }

private:
    void apply(const ReloadResult& result);

    QString settingsPath_;
    int failedReloads_ = 0;  // since the last reload that completed
    // Expires when the data module is destroyed, for a reload's wait to see.
    std::shared_ptr<void> lifetime_ = std::make_shared<int>(0);
    std::unique_ptr<Connection> conexaoBanco_;
    ConfigQuery configuracao_;
    ProductList produto_;
    // Last, so it goes first: it cancels a reload that still uses the
    // connection.
    std::unique_ptr<BackgroundReload> reload_;
};

// The one data module, set by the program entry.
extern TDM1* DM1;

}  // namespace tivalo

#endif
