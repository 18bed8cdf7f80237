// The product grid dgListaProduto bound to the product list QProduto.
#ifndef TIVALO_CONSOLE_PRODUCT_GRID_H
#define TIVALO_CONSOLE_PRODUCT_GRID_H

#include <QChar>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAbstractItemModel;
class QModelIndex;
class QTableView;

namespace tivalo {

class AnswerFirst;
class ProductCellDelegate;
class ProductGridModel;
class ProductList;

// The grid's look, for any model of the product list's rows: sets `model`
// into `view` with the column titles, the row indicator (the model's
// vertical header texts; the views do not follow its header changes, the
// indicator is repainted when the grid moves), read-only whole-row single
// selection, grid lines, and the cell delegate, which keeps each cell's
// laid-out text until the model resets. The delegate is a child of `view`.
ProductCellDelegate* setUpProductView(QTableView& view, QAbstractItemModel& model);
// Makes each column as wide as its field's display width (characters,
// `displayWidth(column)`), the widest one narrowed to let all fit in the
// view.
void fitProductColumns(QTableView& view, const std::function<int(int column)>& displayWidth);
// Selects `row` and scrolls it into view, when the model has it, and
// repaints the row indicator.
void showProductRow(QTableView& view, int row);

// Sets `view` up as the product grid: a ProductGridModel over `list`,
// read-only, whole-row single selection, the row indicator, grid lines,
// clickable and resizable column titles. Each column is as wide as its
// field's display width, the widest one narrowed to let all fit in the
// view; a reload keeps the widths of the columns it keeps. The cells look
// as the style's item delegate paints them, but each cell's text is laid
// out once and kept for the repaints that follow.
//
// The selection follows the list's current row (selected and scrolled into
// view) once the handler that moved the row has returned to the event loop,
// and at most once every kFollowInterval: a poll tick that answers many
// barcodes sends every reply first, and the grid then moves once, to the row
// the list is on by then. (A move to a distant row repaints the whole grid,
// some milliseconds; terminals scanning hundreds of times a second would
// otherwise spend the GUI thread on repaints nobody can follow.) A reload's
// new rows are shown at once. A row the operator selects becomes the list's
// current row.
//
// GUI thread only. `view` and `list` outlive the binding, which is a child
// of `view`.
class ProductGrid : public QObject {
    Q_OBJECT
public:
    ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator);

    // The shortest time between two moves that follow the list.
    static constexpr std::chrono::milliseconds kFollowInterval{100};

    ProductGridModel& model() { return *model_; }

    // Moves the grid to the list's current row now, if a move is due.
    void followNow();

    // Tells `answerFirst` of each cell as it is painted, so that the poll
    // runs as each row of cells is painted: a move to a distant row paints
    // every visible cell anew, some milliseconds in all, and a barcode that
    // arrives meanwhile waits for one row of the paint, not the whole of
    // it (the poll's lookups move the list's current row, which the grid
    // follows later). `answerFirst` outlives the grid's paints.
    void pollWhilePainting(AnswerFirst& answerFirst);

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
    void follow();
    void showRow(int row);
    void rowChosen(const QModelIndex& current);

    QTableView& view_;
    ProductList& list_;
    ProductGridModel* model_;
    ProductCellDelegate* cells_;
    std::vector<Column> kept_;  // the columns before the model's last reset
    bool following_ = false;
    QTimer follow_;           // a move to the list's current row is due when it fires
    // When the last move that followed the list was made; none yet when empty.
    std::optional<std::chrono::steady_clock::time_point> lastMove_;
};

}  // namespace tivalo

#endif
