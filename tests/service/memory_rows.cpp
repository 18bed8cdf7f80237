/*
 * Builds product rows in memory by writing each field as text, the way a query result would carry
 * it, and passing the fields to the store's builder. A field without text is left unset and stands
 * for NULL.
 */
#include "memory_rows.h"

#include <array>
#include <string>

#include "catalogue/product_store.h"

namespace tivalo::test {
namespace {

std::optional<std::string> textOf(const std::optional<QString>& v) {
    if (!v) return std::nullopt;
    return v->toStdString();
}

std::optional<std::string> numberOf(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    // 17 significant digits are enough for any double to be read back exactly; 2.5 still prints as
    // 2.5.
    return QByteArray::number(*v, 'g', 17).toStdString();
}

}  // namespace

std::shared_ptr<const ProductRows> makeRows(const std::vector<Product>& products) {
    ProductStore::Builder builder;
    int code = 1;
    for (const Product& p : products) {
        std::array<std::optional<std::string>, kProductFieldCount> texts;
        texts[kCodproduto] = std::to_string(code++);
        texts[kCodigobarra] = p.codigobarra.toStdString();
        texts[kDescricao] = textOf(p.descricao);
        texts[kDescricaocp1] = textOf(p.descricaocp1 ? p.descricaocp1 : p.descricao);
        texts[kUnidademedida] = "UN";
        // An unset precocp1 takes preco; when both are unset, both fields stay NULL.
        texts[kPrecocp1] = numberOf(p.precocp1 ? p.precocp1 : p.preco);
        texts[kPreco] = numberOf(p.preco);
        texts[kInativo] = "f";
        texts[kPrincipal] = "f";
        texts[kFatorbaixa] = "1";
        ProductRowValues values;
        for (int f = 0; f < kProductFieldCount; ++f) {
            if (texts[f]) values[f] = FieldValue::of(*texts[f]);
        }
        builder.append(values);
    }
    return builder.finish();
}

}  // namespace tivalo::test
