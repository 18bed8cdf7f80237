/*
 * Builds a synthetic product catalogue in memory, deriving each row from its index alone, so equal
 * sizes give equal contents.
 */
#include "catalogue_rows.h"

#include <string>

namespace tivalo::bench {

// Zero padding keeps the length at 13 digits for any non-negative index: 42 gives 7890000000042.
QString barcodeOf(int i) { return QStringLiteral("789%1").arg(i, 10, 10, QLatin1Char('0')); }

std::shared_ptr<const ProductRows> buildCatalogue(int rows) {
    ProductStore::Builder builder;
    for (int i = 0; i < rows; ++i) {
        const std::string code = std::to_string(i + 1);
        const std::string barcode = barcodeOf(i).toStdString();
        const std::string descricao = "Produto de teste numero " + code + " embalagem 500g";
        // The part after the point is not padded: row 5 costs "6.5", and row 997 starts again at 1
        // with "1.97".
        const std::string preco = std::to_string(1 + i % 997) + "." + std::to_string(i % 100);
        ProductRowValues v;
        v[kCodproduto] = FieldValue::of(code);
        v[kCodigobarra] = FieldValue::of(barcode);
        v[kDescricao] = FieldValue::of(descricao);
        v[kDescricaocp1] = FieldValue::of(descricao);
        v[kUnidademedida] = FieldValue::of("UN");
        v[kPrecocp1] = FieldValue::of(preco);
        v[kPreco] = FieldValue::of(preco);
        v[kInativo] = FieldValue::of("f");
        v[kPrincipal] = FieldValue::of("f");
        v[kFatorbaixa] = FieldValue::of("1");
        builder.append(v);
    }
    return builder.finish();
}

}  // namespace tivalo::bench
