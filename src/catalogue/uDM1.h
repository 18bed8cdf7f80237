// The data module: settings file, database connection, the configuration
// query and the product list.
#ifndef TIVALO_CATALOGUE_UDM1_H
#define TIVALO_CATALOGUE_UDM1_H

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "catalogue/product_list.h"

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

class Connection;  // the libpq connection, pg_connection.h

// TDM1. Created before the main window, lives until exit. GUI thread only;
// database calls block the caller until the server answers or the connect
// timeout (15 s) passes.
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
    // kConnectFailedMessage, then false, with no connection and
    // TabConfiguracao closed. senha absent: libpq's password file supplies
    // the password; senha present (even empty): that password only.
    bool ConectaBanco(DataModuleHost& host);

    // Re-runs TabConfiguracao, then reloads QProduto. Each query's new rows
    // are built aside and swapped in only when complete: on error the last
    // good configuration row and product list stay (a list never loaded stays
    // closed) and the error (tivalo::Error) reaches the caller. A connection
    // that broke (the server restarted or ended the session) is
    // re-established with the same settings, so a later reload succeeds once
    // the server is back; that can hold the caller up to the connect timeout.
    // Field visibility is left as ConectaBanco set it.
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
    QString settingsPath_;
    std::unique_ptr<Connection> conexaoBanco_;
    ConfigQuery configuracao_;
    ProductList produto_;
};

// The one data module, set by the program entry.
extern TDM1* DM1;

}  // namespace tivalo

#endif
