// Product rows for handler tests: what one load of the product query would
// hold, built by the catalogue's own row store (with its barcode index),
// without a database.
#ifndef TIVALO_TESTS_SERVICE_MEMORY_ROWS_H
#define TIVALO_TESTS_SERVICE_MEMORY_ROWS_H

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/product_list.h"

namespace tivalo::test {

// One row of the product query; unset optionals are NULL.
struct Product {
    QString codigobarra;
    std::optional<QString> descricao = std::nullopt;
    std::optional<double> preco = std::nullopt;
    std::optional<QString> descricaocp1 = std::nullopt;  // defaults to descricao, as the query does
    std::optional<double> precocp1 = std::nullopt;       // defaults to preco
};

std::shared_ptr<const ProductRows> makeRows(const std::vector<Product>& products);

}  // namespace tivalo::test

#endif
