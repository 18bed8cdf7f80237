// The product list as the grid shows it: its columns and its cells' texts,
// for the window's grid and for the service's pages alike.
#ifndef TIVALO_CATALOGUE_PRODUCT_CELLS_H
#define TIVALO_CATALOGUE_PRODUCT_CELLS_H

#include <QChar>
#include <QString>
#include <vector>

#include "catalogue/product_fields.h"

namespace tivalo {

class ProductList;
class ProductRows;

// The fields the grid shows, in field order; none while the list is closed.
std::vector<int> shownFields(const ProductList& list);

// The text of `field` in `row`: text as it is, integers in decimal,
// floating-point numbers in the general number format with
// `decimalSeparator`, booleans as "True"/"False", NULL as an empty text.
QString productCellText(const ProductRows& rows, int row, int field, FieldType type,
                        QChar decimalSeparator);

}  // namespace tivalo

#endif
