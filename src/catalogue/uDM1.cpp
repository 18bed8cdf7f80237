#include "catalogue/uDM1.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <exception>

#include "catalogue/background_reload.h"
#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/settings.h"
#include "catalogue/startup_texts.h"
#include "common/qt/error.h"
#include "common/qt/integer_text.h"
#include "common/qt/log_output.h"
#include "common/qt/profile_file.h"

namespace tivalo {

TDM1* DM1 = nullptr;

// Line breaks are "\n"; the blanks at line ends belong to the texts.
const char* const TDM1::kConfigQueryText =
    "select codconfiguracao,\n"
    "       pdvpesquisaf8avancadacodigobarrascomcampo1\n"
    "\n"
    "from configuracao";

// precocp1 of a package barcode is rounded to cents by the server (round()
// rounds half away from zero, as a numeric(10,2) cast does) but has no upper
// bound: one package priced at 10^8 or more would make a numeric(10,2) cast
// fail the whole query, so every reload. loadProdutos names such rows.
const char* const TDM1::kProductQueryText =
    "select p.codproduto, \n"
    "       cb.codigobarra, \n"
    "       p.descricao,\n"
    "       cast((case when COALESCE(cb.campo1,'') <> '' then\n"
    "       p.descricao || ' - ' || cb.campo1 \n"
    "       else p.descricao end)as varchar(103))   as descricaocp1, \n"
    "       p.unidademedida, \n"
    "       case when cb.indicedesconto > 0 then round(cast((p.preco/cb.indicedesconto)"
    "*cb.fatorbaixa as \"numeric\"), 2) \n"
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
    : settingsPath_(std::move(settingsPath)),
      conexaoBanco_(std::make_unique<Connection>()),
      reload_(std::make_unique<BackgroundReload>(*conexaoBanco_)) {
    QObject::connect(reload_.get(), &BackgroundReload::done, reload_.get(),
                     [this](const ReloadResult& result) { apply(result); });
}

TDM1::~TDM1() = default;

namespace {

// Where the connection was tried and why it failed, as libpq or the server
// said it. The password is not part of it: libpq takes it as a parameter of
// its own and never repeats it in a message.
QString connectionFailureReason(const DatabaseSettings& settings, const QString& why) {
    return QStringLiteral("database %1 on %2 port %3 as %4: %5")
        .arg(settings.nome, settings.host, settings.porta, settings.login, why);
}

}  // namespace

bool TDM1::ConectaBanco(DataModuleHost& host) {
    if (const std::optional<QString> unread = unreadSettingsText(settingsPath_))
        host.settingsFileUnread(*unread);
    const DatabaseSettings settings = readSettings(settingsPath_, host);
    reload_->wait();
    host.startingStep(connectingStepText(settings));
    QString why;
    try {
        conexaoBanco_->disconnect();
        conexaoBanco_->connect(connectParams(settings));

        configuracao_.close();
        configuracao_.setResult(readConfiguracao(conexaoBanco_->query(kConfigQueryText)));

        // The grid shows the description and price the price reply uses.
        const bool extended = configuracao_.extendedDescriptionFlag();
        for (const bool flag : {false, true}) {
            const PriceFields fields = priceFields(flag);
            produto_.setFieldVisible(fields.description, flag == extended);
            produto_.setFieldVisible(fields.price, flag == extended);
        }
        return true;
    } catch (...) {
        why = currentErrorMessage();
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

// GUI thread. The swap comes through the reload's done(), from whatever
// event loop runs when its worker is done.
void TDM1::AtualizaProdutos() {
    const bool hold = !produto_.active() || !canWaitInEventLoop();
    // A handler inside the wait may destroy the data module: then nothing
    // of it is touched after the wait.
    const std::weak_ptr<void> alive = lifetime_;
    try {
        reload_->run(hold ? BackgroundReload::Wait::kHoldThread
                          : BackgroundReload::Wait::kEventLoop);
    } catch (...) {
        if (!alive.expired()) ++failedReloads_;
        throw;
    }
    if (alive.expired()) return;
    if (failedReloads_ > 0) {
        const std::shared_ptr<const ProductRows> rows = produto_.rows();
        writeLogLine(LogPriority::kNotice,
                     QStringLiteral("QProduto: reloaded after %1 failed reloads: %2 products")
                         .arg(failedReloads_)
                         .arg(rows ? rows->size() : 0));
        failedReloads_ = 0;
    }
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

// The three keys in one read and one replace of the file. A display time
// that is not integer text is raised after line1 and line2 are written, as
// when each key was written in turn.
void TDM1::GravaConfiguracao(const DataModuleHost& host) {
    ProfileFile ini(settingsPath_);
    const QString section = QStringLiteral("BP");
    QList<ProfileEntry> entries{{section, QStringLiteral("line1"), host.instantLine1()},
                                {section, QStringLiteral("line2"), host.instantLine2()}};
    std::int32_t timeex = 0;
    try {
        timeex = integerFromText(host.instantTimeEx());
    } catch (...) {
        ini.writeStrings(entries);
        throw;
    }
    entries.append({section, QStringLiteral("timeex"), QString::number(timeex)});
    ini.writeStrings(entries);
}

}  // namespace tivalo
