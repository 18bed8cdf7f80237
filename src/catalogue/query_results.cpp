/*
 * Turns database results into the module's own types: the configuration row, and a product store
 * filled through ProductLoader. The loader takes rows either streamed from a connection or walked
 * from a complete result, and in both cases begin must run before the first row, since it finds
 * the columns and creates the builder. Values pass on as text with a null mark, and the store's
 * builder parses them.
 */
#include "catalogue/query_results.h"

#include <array>
#include <memory>

#include "catalogue/field_values.h"
#include "catalogue/pg_connection.h"
#include "catalogue/query_texts.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"
#include "common/qt/number_text.h"

namespace tivalo {

namespace {

constexpr const char* kConfigName = "TabConfiguracao";

// The value of column `column` of the first row, parsed by `parse`; nullopt
// for NULL. Throws the invalid-value error for a value `parse` refuses.
template <typename Parse>
auto configValue(const PgResult& result, int column, const char* name, Parse parse)
    -> decltype(parse(std::string_view())) {
    if (result.isNull(0, column)) return std::nullopt;
    const std::string_view text = result.value(0, column);
    auto value = parse(text);
    if (!value) throwInvalidValue(kConfigName, name, text);
    return value;
}

}  // namespace

std::optional<ConfiguracaoRow> readConfiguracao(const PgResult& result) {
    const char* kCod = "codconfiguracao";
    const char* kFlag = "pdvpesquisaf8avancadacodigobarrascomcampo1";
    // Both columns are looked up before the row count is tested, so a missing column is an error
    // even when the result is empty.
    const int cod = result.column(kCod, kConfigName);
    const int flag = result.column(kFlag, kConfigName);
    if (result.rows() == 0) return std::nullopt;

    ConfiguracaoRow row;
    row.codconfiguracao = configValue(result, cod, kCod, parseIntegerValue);
    row.pdvpesquisaf8avancadacodigobarrascomcampo1 =
        configValue(result, flag, kFlag, parseBooleanValue);
    return row;
}

namespace {

// Builds the rows of the product query as they arrive.
class ProductLoader : public RowSink {
public:
    void begin(const PgResult& columns) override {
        for (int field = 0; field < kProductFieldCount; ++field) {
            // Names are resolved once per load; row() then uses only the stored positions.
            column_[field] = columns.column(kProductFields[field].name, ProductList::kName);
        }
        builder_ = std::make_unique<ProductStore::Builder>();
    }

    void row(const PgResult& result, int row) override {
        for (int field = 0; field < kProductFieldCount; ++field) {
            const int column = column_[field];
            // A default FieldValue stands for NULL, which keeps it apart from an empty text. The
            // same array serves every row, and each pass overwrites all its fields.
            values_[field] = result.isNull(row, column) ? FieldValue{}
                                                        : FieldValue::of(result.value(row, column));
        }
        builder_->append(values_);
    }

    std::shared_ptr<const ProductStore> finish() {
        // Without a begin there is no builder, and the result is an empty, indexed store rather
        // than a null pointer.
        return builder_ ? builder_->finish() : ProductStore::Builder().finish();
    }

private:
    std::array<int, kProductFieldCount> column_{};
    ProductRowValues values_;
    std::unique_ptr<ProductStore::Builder> builder_;
};

}  // namespace

std::vector<QString> pricesBeyondRange(const ProductRows& rows) {
    std::vector<QString> lines;
    for (int row = 0; row < rows.size(); ++row) {
        const std::optional<double> price = rows.number(row, kPrecocp1);
        // A NULL price has nothing to report.
        if (!price || fitsNumeric10_2(*price)) continue;
        // text() gives "" for NULL, which would leave a gap in the line, so the word is written
        // instead.
        const QString product =
            rows.isNull(row, kCodproduto) ? QStringLiteral("NULL") : rows.text(row, kCodproduto);
        lines.push_back(
            QStringLiteral("QProduto: product %1 (barcode %2): price %3 is beyond 99999999.99, "
                           "shown as computed")
                .arg(product, rows.text(row, kCodigobarra), generalNumberText(*price, u'.')));
    }
    return lines;
}

std::shared_ptr<const ProductStore> loadProdutos(Connection& connection, const LoadReport& report) {
    ProductLoader loader;
    connection.stream(kProductQueryText, loader);
    std::shared_ptr<const ProductStore> store = loader.finish();
    // Reached only after the whole stream was read and indexed; a failed load throws earlier and
    // reports nothing.
    if (report) {
        for (const QString& line : pricesBeyondRange(*store)) report(line);
    }
    return store;
}

std::shared_ptr<const ProductStore> productsOf(const PgResult& result) {
    ProductLoader loader;
    // The whole result also serves as the column description that a stream would deliver first.
    loader.begin(result);
    for (int row = 0; row < result.rows(); ++row) loader.row(result, row);
    return loader.finish();
}

}  // namespace tivalo
