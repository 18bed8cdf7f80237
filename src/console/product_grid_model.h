// The product grid dgListaProduto: a read-only table model over the product
// list QProduto.
#ifndef TIVALO_CONSOLE_PRODUCT_GRID_MODEL_H
#define TIVALO_CONSOLE_PRODUCT_GRID_MODEL_H

#include <QAbstractTableModel>
#include <QChar>
#include <memory>
#include <vector>

namespace tivalo {

class ProductList;
class ProductRows;

// Columns: the list's visible fields in field order, titled with their
// titles. Cells: text as it is, integers in decimal, floating-point numbers
// in the general number format with `decimalSeparator`, booleans as
// "True"/"False", NULL as an empty cell; numbers right-aligned. The vertical
// header is the row indicator: kIndicator on the list's current row, the
// indicated row, and nothing on the others.
//
// The model holds the rows of the list's last load, so a reload never
// changes a row under a view: it resets when the list signals rowsReplaced
// or fieldsChanged. Changes to some products (rowsChanged) show in place:
// the rows stay where they are, rows left out close up and added ones come
// at the end. Empty (no rows, no columns) while the list is closed.
// GUI thread only; `list` outlives the model.
class ProductGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ProductGridModel(const ProductList& list, QChar decimalSeparator, QObject* parent = nullptr);
    ~ProductGridModel() override;

    // The row indicator's glyph.
    static constexpr QChar kIndicator{u'\u25B8'};

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The list's field shown in `column`.
    int fieldAt(int column) const { return columns_.at(column); }
    // The characters the field shown in `column` is wide.
    int displayWidthAt(int column) const;
    // The row the indicator marks: the list's current row, -1 while it has
    // none.
    int indicatedRow() const { return current_; }

private:
    void reload();
    void changed();
    void moveIndicator(int row);

    const ProductList& list_;
    QChar decimalSeparator_;
    std::shared_ptr<const ProductRows> rows_;
    std::vector<int> columns_;
    int current_ = -1;
};

}  // namespace tivalo

#endif
