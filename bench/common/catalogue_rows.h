// The product rows the benchmarks run on, built one way for all of them.
#ifndef TIVALO_BENCH_COMMON_CATALOGUE_ROWS_H
#define TIVALO_BENCH_COMMON_CATALOGUE_ROWS_H

#include <QString>
#include <memory>

#include "catalogue/product_store.h"

namespace tivalo::bench {

// The barcode of row `i`: "789" and `i` in ten digits.
QString barcodeOf(int i);

// `rows` rows: row i is product i + 1 with barcode barcodeOf(i), the
// description "Produto de teste numero <i + 1> embalagem 500g" (also its
// descricaocp1), unit UN, both prices "<1 + i % 997>.<i % 100>", not
// inactive, not principal, fatorbaixa 1. Built anew on each call.
std::shared_ptr<const ProductRows> buildCatalogue(int rows);

}  // namespace tivalo::bench

#endif
