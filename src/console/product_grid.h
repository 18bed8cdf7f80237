// The product grid dgListaProduto bound to the product list QProduto.
#ifndef TIVALO_CONSOLE_PRODUCT_GRID_H
#define TIVALO_CONSOLE_PRODUCT_GRID_H

#include <QChar>
#include <QObject>
#include <vector>

class QModelIndex;
class QTableView;

namespace tivalo {

class ProductGridModel;
class ProductList;

// Sets `view` up as the product grid: a ProductGridModel over `list`,
// read-only, whole-row single selection, the row indicator, grid lines,
// clickable and resizable column titles. Each column is as wide as its
// field's display width, the widest one narrowed to let all fit in the
// view; a reload keeps the widths of the columns it keeps.
//
// The selection follows the list's current row (selected and scrolled into
// view) once the handler that moved the row has returned to the event loop:
// a poll tick that answers many barcodes sends every reply first, then the
// grid moves once, to the row the list is on. A reload's new rows are shown
// at once. A row the operator selects becomes the list's current row.
//
// GUI thread only. `view` and `list` outlive the binding, which is a child
// of `view`.
class ProductGrid : public QObject {
    Q_OBJECT
public:
    ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator);

    ProductGridModel& model() { return *model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Column {
        int field;
        int width;
    };

    void keepWidths();
    void reloaded();
    void fitColumns();
    void followLater();
    void showRow(int row);
    void rowChosen(const QModelIndex& current);

    QTableView& view_;
    ProductList& list_;
    ProductGridModel* model_;
    std::vector<Column> kept_;  // the columns before the model's last reset
    bool following_ = false;
    bool movePending_ = false;  // a move to the list's current row is queued
};

}  // namespace tivalo

#endif
