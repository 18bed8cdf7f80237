#include "catalogue/query_results.h"

#include <charconv>

#include "catalogue/pg_connection.h"
#include "common/error.h"

namespace tivalo {

namespace {

constexpr const char* kConfigName = "TabConfiguracao";

[[noreturn]] void invalidConfigValue(const char* field, std::string_view text) {
    throw Error(QStringLiteral("%1: '%2' is not a valid value for field '%3'")
                    .arg(QLatin1String(kConfigName),
                         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         QLatin1String(field)));
}

}  // namespace

std::optional<ConfiguracaoRow> readConfiguracao(const PgResult& result) {
    const char* kCod = "codconfiguracao";
    const char* kFlag = "pdvpesquisaf8avancadacodigobarrascomcampo1";
    const int cod = result.column(kCod, kConfigName);
    const int flag = result.column(kFlag, kConfigName);
    if (result.rows() == 0) return std::nullopt;

    ConfiguracaoRow row;
    if (!result.isNull(0, cod)) {
        const std::string_view text = result.value(0, cod);
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) invalidConfigValue(kCod, text);
        row.codconfiguracao = value;
    }
    if (!result.isNull(0, flag)) {
        const std::string_view text = result.value(0, flag);
        if (text != "t" && text != "f") invalidConfigValue(kFlag, text);
        row.pdvpesquisaf8avancadacodigobarrascomcampo1 = text == "t";
    }
    return row;
}

std::shared_ptr<const ProductStore> readProdutos(const PgResult& result) {
    static constexpr std::array<const char*, kProductFieldCount> kColumns = {
        "codproduto", "codigobarra", "descricao", "descricaocp1", "unidademedida",
        "precocp1",   "preco",       "inativo",   "principal",    "fatorbaixa"};
    std::array<int, kProductFieldCount> column{};
    for (int field = 0; field < kProductFieldCount; ++field) {
        column[field] = result.column(kColumns[field], ProductList::kName);
    }
    const int rows = result.rows();

    // The exact size of the text arena, so it is allocated once; a
    // descricaocp1 equal to descricao takes no room of its own.
    std::size_t textBytes = 0;
    for (int row = 0; row < rows; ++row) {
        const std::string_view descricao = result.value(row, column[kDescricao]);
        const std::string_view descricaocp1 = result.value(row, column[kDescricaocp1]);
        textBytes += result.value(row, column[kCodigobarra]).size() + descricao.size() +
                     result.value(row, column[kUnidademedida]).size();
        if (descricaocp1 != descricao || result.isNull(row, column[kDescricao])) {
            textBytes += descricaocp1.size();
        }
    }

    ProductStore::Builder builder(static_cast<std::size_t>(rows), textBytes);
    ProductRowValues values;
    for (int row = 0; row < rows; ++row) {
        for (int field = 0; field < kProductFieldCount; ++field) {
            values[field] = result.isNull(row, column[field])
                                ? FieldValue{}
                                : FieldValue::of(result.value(row, column[field]));
        }
        builder.append(values);
    }
    return builder.finish();
}

}  // namespace tivalo
