// The rows of the two queries' results, in the data module's own types.
#ifndef TIVALO_CATALOGUE_QUERY_RESULTS_H
#define TIVALO_CATALOGUE_QUERY_RESULTS_H

#include <memory>
#include <optional>

#include "catalogue/product_store.h"
#include "catalogue/uDM1.h"

namespace tivalo {

class Connection;
class PgResult;

// The first row of the configuration query's result; nullopt when it has
// none. Throws Error when a column is missing or a value is not of its type.
std::optional<ConfiguracaoRow> readConfiguracao(const PgResult& result);

// Runs the product query on `connection` and gives every row, in the
// server's order, with the barcode index. Columns are found by name. Throws
// Error when the query fails, a column is missing or a value is not of its
// field's type.
std::shared_ptr<const ProductStore> loadProdutos(Connection& connection);

}  // namespace tivalo

#endif
