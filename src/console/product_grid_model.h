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

// What the product grid's models share: read-only cells, the column titles
// (columnTitle), and the vertical header as the row indicator, kIndicator
// on the indicated row and nothing on the others.
class ProductTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The row indicator's glyph.
    static constexpr QChar kIndicator{u'\u25B8'};

    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row the indicator marks, -1 for none.
    int indicatedRow() const { return current_; }

protected:
    virtual QString columnTitle(int column) const = 0;
    // Moves the indicator to `row` (-1: none), telling both rows' headers.
    void setIndicatedRow(int row);

    int current_ = -1;
};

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
class ProductGridModel : public ProductTableModel {
    Q_OBJECT
public:
    ProductGridModel(const ProductList& list, QChar decimalSeparator, QObject* parent = nullptr);
    ~ProductGridModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The list's field shown in `column`.
    int fieldAt(int column) const { return columns_.at(column); }
    // The characters the field shown in `column` is wide.
    int displayWidthAt(int column) const;

protected:
    QString columnTitle(int column) const override;

private:
    void reload();
    void changed();
    void moveIndicator(int row);

    const ProductList& list_;
    QChar decimalSeparator_;
    std::shared_ptr<const ProductRows> rows_;
    std::vector<int> columns_;
};

}  // namespace tivalo

#endif
