// The product grid dgListaProduto bound to the product list QProduto.
#ifndef TIVALO_CONSOLE_PRODUCT_GRID_H
#define TIVALO_CONSOLE_PRODUCT_GRID_H

#include <QChar>
#include <QObject>

class QModelIndex;
class QTableView;

namespace tivalo {

class ProductGridModel;
class ProductList;

// Sets `view` up as the product grid: a ProductGridModel over `list`,
// read-only, whole-row single selection, the row indicator, grid lines,
// clickable and resizable column titles, each column as wide as its field's
// display width. The selection follows the list's current row (selected and
// scrolled into view); a row the operator selects becomes the list's
// current row.
//
// GUI thread only. `view` and `list` outlive the binding, which is a child
// of `view`.
class ProductGrid : public QObject {
    Q_OBJECT
public:
    ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator);

    ProductGridModel& model() { return *model_; }

private:
    void reloaded();
    void showRow(int row);
    void rowChosen(const QModelIndex& current);

    QTableView& view_;
    ProductList& list_;
    ProductGridModel* model_;
    bool following_ = false;
};

}  // namespace tivalo

#endif
