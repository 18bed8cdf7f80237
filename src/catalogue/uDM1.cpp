#include "catalogue/uDM1.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <exception>

#include "catalogue/background_reload.h"
#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/settings.h"
#include "common/error.h"
#include "common/integer_text.h"
#include "common/profile_file.h"

namespace tivalo {

TDM1* DM1 = nullptr;

// Line breaks are "\n"; the blanks at line ends belong to the texts.
const char* const TDM1::kConfigQueryText =
    "select codconfiguracao,\n"
    "       pdvpesquisaf8avancadacodigobarrascomcampo1\n"
    "\n"
    "from configuracao";

const char* const TDM1::kProductQueryText =
    "select p.codproduto, \n"
    "       cb.codigobarra, \n"
    "       p.descricao,\n"
    "       cast((case when COALESCE(cb.campo1,'') <> '' then\n"
    "       p.descricao || ' - ' || cb.campo1 \n"
    "       else p.descricao end)as varchar(103))   as descricaocp1, \n"
    "       p.unidademedida, \n"
    "       case when cb.indicedesconto > 0 then cast((p.preco/cb.indicedesconto)*cb.fatorbaixa "
    "as \"numeric\"(10,2)) \n"
    "       else p.preco end as precocp1,\n"
    "       p.preco,\n"
    "       p.inativo,\n"
    "       false as principal,\n"
    "       cb.fatorbaixa\n"
    "       \n"
    "from produto p \n"
    "\n"
    "inner join codigobarra cb  on p.codproduto = cb.codproduto\n"
    "\n"
    "where cb.codigobarra <> ''";

const char* const TDM1::kConnectFailedMessage =
    "Não foi possível estabelecer conexão com o Banco de dados!";

bool ConfigQuery::extendedDescriptionFlag() const {
    return active_ && current_ &&
           current_->pdvpesquisaf8avancadacodigobarrascomcampo1.value_or(false);
}

void ConfigQuery::close() {
    active_ = false;
    current_.reset();
}

void ConfigQuery::setResult(std::optional<ConfiguracaoRow> firstRow) {
    active_ = true;
    current_ = std::move(firstRow);
}

TDM1::TDM1(QString settingsPath)
    : settingsPath_(std::move(settingsPath)), conexaoBanco_(std::make_unique<Connection>()) {}

TDM1::~TDM1() {
    // Only if destroyed from inside a reload's wait: the worker uses the
    // connection, which goes away with this object.
    if (reload_) reload_->abandon();
}

namespace {

// Where the connection was tried and why it failed, without the password:
// libpq and the server never repeat it, but a password that is also part of
// a name (or of text the server sends back) would show there.
QString connectionFailureReason(const DatabaseSettings& settings, const QString& why) {
    QString reason = QStringLiteral("database %1 on %2 port %3 as %4: %5")
                         .arg(settings.nome, settings.host, settings.porta, settings.login, why);
    if (settings.senha && !settings.senha->isEmpty())
        reason.replace(*settings.senha, QStringLiteral("****"));
    return reason;
}

}  // namespace

bool TDM1::ConectaBanco(DataModuleHost& host) {
    const DatabaseSettings settings = readSettings(settingsPath_, host);
    waitForReload();
    QString why;
    try {
        conexaoBanco_->disconnect();
        ConnectParams params;
        params.host = settings.host;
        params.password = settings.senha;
        params.user = settings.login;
        params.database = settings.nome;
        params.port = integerFromText(settings.porta);
        if (params.port < 1 || params.port > 65535) {
            throw Error(QStringLiteral("Invalid port %1").arg(params.port));
        }
        conexaoBanco_->connect(params);

        configuracao_.close();
        configuracao_.setResult(readConfiguracao(conexaoBanco_->query(kConfigQueryText)));

        const bool extended = configuracao_.extendedDescriptionFlag();
        produto_.setFieldVisible(kDescricao, !extended);
        produto_.setFieldVisible(kPreco, !extended);
        produto_.setFieldVisible(kDescricaocp1, extended);
        produto_.setFieldVisible(kPrecocp1, extended);
        return true;
    } catch (const Error& e) {
        why = e.message();
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
    } catch (...) {
        why = QStringLiteral("Unknown error");
    }
    configuracao_.close();
    conexaoBanco_->disconnect();
    host.showConnectionFailure(QString::fromUtf8(kConnectFailedMessage),
                               connectionFailureReason(settings, why));
    return false;
}

namespace {

// Whether the calling thread can wait in a local event loop: the
// application's thread, with an application.
bool canWaitInEventLoop() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

// GUI thread. The database work runs on the calling thread for the first
// load, on the reload's worker thread otherwise; the swap always here.
void TDM1::AtualizaProdutos() {
    std::shared_ptr<BackgroundReload> reload = reload_;
    if (!reload) {
        if (!produto_.active() || !canWaitInEventLoop()) {
            // The first load: on the calling thread, holding it.
            const ReloadResult result = runReload(*conexaoBanco_);
            apply(result);
            if (result.error) std::rethrow_exception(result.error);
            return;
        }
        reload = startReload();
    }
    // Nested calls (from a handler running inside this wait) come here too
    // and wait for the same reload.
    reload->wait();
    if (reload->abandoned()) throw Error(QString::fromUtf8(kReloadCancelledMessage));
    takeReload(*reload);
    if (reload->result().error) std::rethrow_exception(reload->result().error);
}

// GUI thread: returns once no reload runs (before the connection is used
// here).
void TDM1::waitForReload() {
    if (const std::shared_ptr<BackgroundReload> reload = reload_) {
        reload->wait();
        if (!reload->abandoned()) takeReload(*reload);
    }
}

// GUI thread: the worker takes the connection until it is done.
std::shared_ptr<BackgroundReload> TDM1::startReload() {
    auto reload = std::make_shared<BackgroundReload>(*conexaoBanco_);
    // Swaps the rows in as soon as the worker is done, on the GUI thread,
    // even while the waiting caller is held below another loop (a box).
    // Runs while `reload` lives (it is the context), and the caller that
    // started it holds it until after done().
    BackgroundReload* raw = reload.get();
    QObject::connect(raw, &BackgroundReload::done, raw, [this, raw] {
        if (!raw->abandoned()) takeReload(*raw);
    });
    reload->start();
    reload_ = reload;
    return reload;
}

// GUI thread, once per reload.
void TDM1::takeReload(BackgroundReload& reload) {
    if (reload.taken()) return;
    reload.setTaken();
    if (reload_.get() == &reload) reload_.reset();
    apply(reload.result());
}

// GUI thread: swaps in what the reload completed. Each step's rows only if
// that step completed, so a failure keeps the last good ones. The old rows
// are released on the application's thread pool: freeing a million rows
// takes some 20 ms, which the poll would wait for.
void TDM1::apply(const ReloadResult& result) {
    if (result.configuracaoRead) configuracao_.setResult(result.configuracao);
    if (!result.produtos) return;
    std::shared_ptr<const ProductRows> old = produto_.rows();
    produto_.replaceRows(result.produtos);
    if (old && QCoreApplication::instance()) {
        // The pool is waited for when the application ends.
        QThreadPool::globalInstance()->start([rows = std::move(old)]() mutable { rows.reset(); });
    }
}

void TDM1::GravaConfiguracao(const DataModuleHost& host) {
    ProfileFile ini(settingsPath_);
    ini.writeString(QStringLiteral("BP"), QStringLiteral("line1"), host.instantLine1());
    ini.writeString(QStringLiteral("BP"), QStringLiteral("line2"), host.instantLine2());
    const std::int32_t timeex = integerFromText(host.instantTimeEx());
    ini.writeString(QStringLiteral("BP"), QStringLiteral("timeex"), QString::number(timeex));
}

}  // namespace tivalo
