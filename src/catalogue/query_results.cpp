#include "catalogue/query_results.h"

#include <array>
#include <charconv>
#include <memory>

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

namespace {

// Builds the rows of the product query as they arrive.
class ProductLoader : public RowSink {
public:
    void begin(const PgResult& columns) override {
        static constexpr std::array<const char*, kProductFieldCount> kColumns = {
            "codproduto", "codigobarra", "descricao", "descricaocp1", "unidademedida",
            "precocp1",   "preco",       "inativo",   "principal",    "fatorbaixa"};
        for (int field = 0; field < kProductFieldCount; ++field) {
            column_[field] = columns.column(kColumns[field], ProductList::kName);
        }
        builder_ = std::make_unique<ProductStore::Builder>();
    }

    void row(const PgResult& result, int row) override {
        for (int field = 0; field < kProductFieldCount; ++field) {
            const int column = column_[field];
            values_[field] = result.isNull(row, column) ? FieldValue{}
                                                        : FieldValue::of(result.value(row, column));
        }
        builder_->append(values_);
    }

    std::shared_ptr<const ProductStore> finish() {
        return builder_ ? builder_->finish() : ProductStore::Builder().finish();
    }

private:
    std::array<int, kProductFieldCount> column_{};
    ProductRowValues values_;
    std::unique_ptr<ProductStore::Builder> builder_;
};

}  // namespace

std::shared_ptr<const ProductStore> loadProdutos(Connection& connection) {
    ProductLoader loader;
    connection.stream(TDM1::kProductQueryText, loader);
    return loader.finish();
}

}  // namespace tivalo
