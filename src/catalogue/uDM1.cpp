#include "catalogue/uDM1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <exception>
#include <utility>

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

TDM1::TDM1(QString settingsPath, LogSink log)
    : settingsPath_(std::move(settingsPath)),
      log_(std::move(log)),
      conexaoBanco_(std::make_unique<Connection>()),
      reload_(std::make_unique<BackgroundReload>(
          *conexaoBanco_, [this](const ReloadResult& result) { reloadEnded(result); }, nullptr,
          log_)) {}

TDM1::~TDM1() = default;

namespace {

// Where the connection was tried and why it failed, as libpq or the server
// said it. The password is not part of it: libpq takes it as a parameter of
// its own and never repeats it in a message.
QString connectionFailureReason(const DatabaseSettings& settings, const QString& why) {
    return QStringLiteral("database %1 on %2 port %3 as %4: %5")
        .arg(settings.nome, settings.host, settings.porta, settings.login, why);
}

// The same in the operator's language, with what it means for the
// terminals and what to check.
QString connectionFailureShown(const DatabaseSettings& settings, const QString& why) {
    return QCoreApplication::translate("TDM1", "database %1 on %2 port %3 as %4: %5")
               .arg(settings.nome, settings.host, settings.porta, settings.login, why) +
           QStringLiteral("\n\n") +
           QCoreApplication::translate(
               "TDM1",
               "The console does not open, and the terminals get no price until it starts "
               "with the database.") +
           QStringLiteral("\n") +
           QCoreApplication::translate(
               "TDM1",
               "Check that the database server at %1, port %2, is on and accepts connections "
               "from this computer, and that the user and the password in arquivo.ini (or in "
               "the password file) are right; then start the console again.")
               .arg(settings.host, settings.porta);
}

}  // namespace

bool TDM1::ConectaBanco(DataModuleHost& host) {
    if (const std::optional<QString> unread = unreadSettingsText(settingsPath_))
        host.settingsFileUnread(*unread);
    const DatabaseSettings settings = readSettings(settingsPath_, host);
    reload_->finishNow();
    host.startingStep(connectingStepText(settings));
    QString why;
    try {
        conexaoBanco_->disconnect();
        conexaoBanco_->connect(connectParams(settings));

        configuracao_.close();
        configuracao_.setResult(readConfiguracao(conexaoBanco_->query(kConfigQueryText)));
        setFieldVisibility();
        return true;
    } catch (...) {
        why = currentErrorMessage();
    }
    configuracao_.close();
    conexaoBanco_->disconnect();
    host.explainConnectionFailure(QString::fromUtf8(kConnectFailedMessage),
                                  Wording(connectionFailureReason(settings, why),
                                          connectionFailureShown(settings, why)));
    return false;
}

// The grid shows the description and price the price reply uses.
void TDM1::setFieldVisibility() {
    const bool extended = configuracao_.extendedDescriptionFlag();
    for (const bool flag : {false, true}) {
        const PriceFields fields = priceFields(flag);
        produto_.setFieldVisible(fields.description, flag == extended);
        produto_.setFieldVisible(fields.price, flag == extended);
    }
}

void TDM1::ConnectInBackground(DataModuleHost& host, ConnectDone done, const void* caller) {
    if (const std::optional<QString> unread = unreadSettingsText(settingsPath_))
        host.settingsFileUnread(*unread);
    const DatabaseSettings settings = readSettings(settingsPath_, host);
    reload_->finishNow();
    host.startingStep(connectingStepText(settings));
    configuracao_.close();
    conexaoBanco_->disconnect();
    ConnectOutcome outcome;
    try {
        const ConnectParams params = connectParams(settings);
        connecting_ = std::move(done);
        connectingCaller_ = caller;
        connectingSettings_ = settings;
        reload_->start(BackgroundReload::Delivery::kEventLoop, params);
        return;
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.reason = connectionFailureReason(settings, currentErrorMessage());
    }
    // The port is no port, or no thread for the work.
    const ConnectDone told = connecting_ ? std::exchange(connecting_, {}) : std::move(done);
    told(outcome);
}

// GUI thread: the end of ConnectInBackground's reload.
void TDM1::connectEnded(const ReloadResult& result) {
    ConnectOutcome outcome;
    outcome.error = result.error;
    outcome.failure = result.connectFailure;
    if (result.error) {
        try {
            std::rethrow_exception(result.error);
        } catch (...) {
            outcome.reason = connectionFailureReason(connectingSettings_, currentErrorMessage());
        }
        configuracao_.close();
        conexaoBanco_->disconnect();
    } else {
        apply(result);
        setFieldVisibility();
    }
    const ConnectDone done = std::exchange(connecting_, {});
    const std::vector<Waiting> joined = std::exchange(waiting_, {});
    done(outcome);
    for (const Waiting& caller : joined) caller.done(result.error);
}

bool TDM1::stopReload(std::chrono::milliseconds bound) {
    if (!reload_->cancelWithin(bound)) return false;
    waiting_.clear();
    connecting_ = {};
    return true;
}

namespace {

// Whether a reload's end can come from the calling thread's event loop: the
// application's thread, with an application.
bool canDeliverFromEventLoop() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

void TDM1::forgetCaller(const void* caller) {
    if (!caller) return;
    std::erase_if(waiting_, [caller](const Waiting& waiting) { return waiting.caller == caller; });
    // The connection's end still comes (it sets the rows up), told to nobody.
    if (connecting_ && connectingCaller_ == caller) connecting_ = [](const ConnectOutcome&) {};
}

void TDM1::AtualizaProdutos(ReloadDone done, const void* caller) {
    if (done) waiting_.push_back({caller, std::move(done)});
    if (reload_->running()) return;
    const bool hold = !produto_.active() || !canDeliverFromEventLoop();
    try {
        reload_->start(hold ? BackgroundReload::Delivery::kHoldThread
                            : BackgroundReload::Delivery::kEventLoop);
    } catch (...) {
        ReloadResult failed;
        failed.error = std::current_exception();
        reloadEnded(failed);
    }
}

bool TDM1::reloading() const { return reload_->running(); }

// GUI thread, once the reload is over.
QString TDM1::recoveryNotice(int failedReloads, const QDateTime& since, std::size_t products) {
    return QStringLiteral(
               "QProduto: the database answers again, down since %1 (%2 failed %3): %4 "
               "%5")
        .arg(since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(failedReloads)
        .arg(failedReloads == 1 ? QStringLiteral("reload") : QStringLiteral("reloads"))
        .arg(products)
        .arg(products == 1 ? QStringLiteral("product") : QStringLiteral("products"));
}

void TDM1::reloadEnded(const ReloadResult& result) {
    if (connecting_) {
        connectEnded(result);
        return;
    }
    apply(result);
    if (result.error) {
        if (failedReloads_++ == 0) outageSince_ = QDateTime::currentDateTime();
    } else if (failedReloads_ > 0) {
        const std::shared_ptr<const ProductRows> rows = produto_.rows();
        log_(LogPriority::kNotice,
             recoveryNotice(failedReloads_, outageSince_, rows ? rows->size() : 0));
        failedReloads_ = 0;
    }
    // A caller's done may start the next reload (which gathers callers of
    // its own) or destroy the data module: nothing of it is touched from
    // here on.
    const std::vector<Waiting> callers = std::exchange(waiting_, {});
    const std::exception_ptr error = result.error;
    for (const Waiting& caller : callers) caller.done(error);
}

// GUI thread: swaps in what the reload completed. Each step's rows only if
// that step completed, so a failure keeps the last good ones. The old rows
// are released on a thread of their own (RowRelease).
void TDM1::apply(const ReloadResult& result) {
    if (result.configuracaoRead) configuracao_.setResult(result.configuracao);
    if (!result.produtos) return;
    changeLogMark_ = result.changeLogMark;
    changeLogProblem_ = result.changeLogProblem;
    std::shared_ptr<const ProductRows> old = produto_.rows();
    produto_.replaceRows(result.produtos);
    productsLoadedAt_ = QDateTime::currentDateTime();
    release_.release(std::move(old));
}

// The three keys in one read and one replace of the file. A display time
// that is not integer text is raised once line1 and line2 are written: the
// file then holds the new lines and the timeex it had.
void TDM1::GravaConfiguracao(const DataModuleHost& host) {
    ProfileFile ini(settingsPath_);
    QList<ProfileEntry> entries{{kInstantTextSection, kLine1Key, host.instantLine1()},
                                {kInstantTextSection, kLine2Key, host.instantLine2()}};
    std::int32_t timeex = 0;
    try {
        timeex = integerFromText(host.instantTimeEx());
    } catch (...) {
        ini.writeStrings(entries);
        throw;
    }
    entries.append({kInstantTextSection, kTimeExKey, QString::number(timeex)});
    ini.writeStrings(entries);
}

}  // namespace tivalo
