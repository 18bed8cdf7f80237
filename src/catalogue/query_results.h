// The rows of the two queries' results, in the data module's own types.
#ifndef TIVALO_CATALOGUE_QUERY_RESULTS_H
#define TIVALO_CATALOGUE_QUERY_RESULTS_H

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/configuration_row.h"
#include "catalogue/product_store.h"

namespace tivalo {

class Connection;
class PgResult;

// The first row of the configuration query's result; nullopt when it has
// none. Throws Error when a column is missing or a value is not of its type.
std::optional<ConfiguracaoRow> readConfiguracao(const PgResult& result);

// Takes one line of the load's report (no line break).
using LoadReport = std::function<void(const QString& line)>;

// One line for each row of `rows` whose precocp1 a numeric(10,2) column
// could not hold (fitsNumeric10_2), in row order, naming its product and
// barcode: "QProduto: product 17 (barcode 17891000000012): price 9990000000
// is beyond 99999999.99, shown as computed". Such a row stays in the list
// with its price as computed.
std::vector<QString> pricesBeyondRange(const ProductRows& rows);

// Runs the product query on `connection` and gives every row, in the
// server's order, with the barcode index. Columns are found by name. Throws
// Error when the query fails, a column is missing or a value is not of its
// field's type. A load that succeeds gives each line of pricesBeyondRange to
// `report` (none when empty).
std::shared_ptr<const ProductStore> loadProdutos(Connection& connection, const LoadReport& report);

// The rows of a product query's whole result (the product query's columns,
// found by name), indexed. Throws as loadProdutos does.
std::shared_ptr<const ProductStore> productsOf(const PgResult& result);

}  // namespace tivalo

#endif
