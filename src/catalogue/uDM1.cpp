#include "catalogue/uDM1.h"

#include <new>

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

TDM1::~TDM1() = default;

bool TDM1::ConectaBanco(DataModuleHost& host) {
    const DatabaseSettings settings = readSettings(settingsPath_, host);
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
    } catch (...) {
        configuracao_.close();
        conexaoBanco_->disconnect();
        host.showMessage(QString::fromUtf8(kConnectFailedMessage));
        return false;
    }
}

void TDM1::AtualizaProdutos() {
    try {
        // Each step replaces its query's rows only once they are complete, so
        // a failure leaves the configuration row and the product list of the
        // last good run in place.
        configuracao_.setResult(readConfiguracao(conexaoBanco_->query(kConfigQueryText)));
        produto_.replaceRows(loadProdutos(*conexaoBanco_));
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("Out of memory"));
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
