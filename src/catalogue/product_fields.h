// The fields of the product query QProduto, in one table that the loader
// (column names), the row store (types and where each value is kept), the
// list and its grid (titles, visibility, widths) and the price lines read.
//
// A new column is one constant in ProductField, one line in kProductFields
// at the same place, and its column in the query text. The compiler checks
// that the constants and the lines agree (productFieldsAreConsistent).
#ifndef TIVALO_CATALOGUE_PRODUCT_FIELDS_H
#define TIVALO_CATALOGUE_PRODUCT_FIELDS_H

#include <array>

namespace tivalo {

enum class FieldType { kInteger, kText, kFloat, kBoolean };

// Integer and floating-point fields: right-aligned, shown as numbers.
constexpr bool isNumeric(FieldType type) {
    return type == FieldType::kInteger || type == FieldType::kFloat;
}

// Fields of QProduto, in query order.
enum ProductField : int {
    kCodproduto = 0,
    kCodigobarra,
    kDescricao,
    kDescricaocp1,
    kUnidademedida,
    kPrecocp1,
    kPreco,
    kInativo,
    kPrincipal,
    kFatorbaixa,
    kProductFieldCount
};

// The grid's display width of numbers and booleans, in characters.
inline constexpr int kNumberDisplayWidth = 10;
inline constexpr int kBooleanDisplayWidth = 5;

// One field of the product query.
struct ProductFieldEntry {
    ProductField field;  // its constant, at its own index of kProductFields
    const char* name;    // the query's column name
    FieldType type;
    int size;           // text size in characters, 0 for other types
    const char* title;  // column title (UTF-8), "" when none
    bool visible;       // shown by the grid at load
    bool readOnly;
    int displayWidth;  // characters the grid's column is wide
    // Storage: an earlier text field whose value this text field often
    // repeats; the row store then keeps that text once. -1 for none.
    int sharesTextWith;
};

inline constexpr std::array<ProductFieldEntry, kProductFieldCount> kProductFields = {{
    {kCodproduto, "codproduto", FieldType::kInteger, 0, "", false, false, kNumberDisplayWidth, -1},
    {kCodigobarra, "codigobarra", FieldType::kText, 14, "Cód. Barras", true, true, 14, -1},
    {kDescricao, "descricao", FieldType::kText, 50, "Descrição", true, false, 50, -1},
    // descricao itself whenever the barcode's campo1 is empty.
    {kDescricaocp1, "descricaocp1", FieldType::kText, 103, "Descrição", false, true, 50,
     kDescricao},
    {kUnidademedida, "unidademedida", FieldType::kText, 10, "", false, false, 10, -1},
    {kPrecocp1, "precocp1", FieldType::kFloat, 0, "Preço", false, true, kNumberDisplayWidth, -1},
    {kPreco, "preco", FieldType::kFloat, 0, "Preço", true, false, kNumberDisplayWidth, -1},
    {kInativo, "inativo", FieldType::kBoolean, 0, "", false, false, kBooleanDisplayWidth, -1},
    {kPrincipal, "principal", FieldType::kBoolean, 0, "", false, true, kBooleanDisplayWidth, -1},
    {kFatorbaixa, "fatorbaixa", FieldType::kInteger, 0, "", false, true, kNumberDisplayWidth, -1},
}};

// How many fields have `type`.
constexpr int fieldsOfType(FieldType type) {
    int count = 0;
    for (const ProductFieldEntry& entry : kProductFields) count += entry.type == type ? 1 : 0;
    return count;
}

// The place of `field` among the fields of its type, in field order: its
// slot in the row store's record.
constexpr int storageSlot(int field) {
    int slot = 0;
    for (int f = 0; f < field; ++f) slot += kProductFields[f].type == kProductFields[field].type;
    return slot;
}

// Each line at the index of its constant, with a display width; a text
// shared only with an earlier text field.
constexpr bool productFieldsAreConsistent() {
    for (int f = 0; f < kProductFieldCount; ++f) {
        const ProductFieldEntry& entry = kProductFields[f];
        if (entry.field != f || entry.displayWidth <= 0) return false;
        const int shared = entry.sharesTextWith;
        if (shared >= 0 && (entry.type != FieldType::kText || shared >= f ||
                            kProductFields[shared].type != FieldType::kText)) {
            return false;
        }
    }
    return true;
}
static_assert(productFieldsAreConsistent(), "kProductFields does not match ProductField");

// The description and price of the price reply, which the grid shows when
// the list is opened: descricaocp1 and precocp1 under the extended-
// description flag, else descricao and preco.
struct PriceFields {
    ProductField description;
    ProductField price;
};
constexpr PriceFields priceFields(bool extendedDescription) {
    return extendedDescription ? PriceFields{kDescricaocp1, kPrecocp1}
                               : PriceFields{kDescricao, kPreco};
}

}  // namespace tivalo

#endif
