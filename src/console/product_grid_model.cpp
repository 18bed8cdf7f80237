/*
 * Serves a table view from a snapshot of the product list: rows_ shares ownership of one load's
 * rows, so cells and row counts stay consistent while the list moves on. The list's signals drive
 * it: a reload takes rows, columns and current row together inside a model reset, and a change
 * swaps the rows in place. Field types, titles and widths are not in the snapshot but are read
 * from the list at each call. The base class's indicator and header functions, which the remote
 * model inherits too, close the file.
 */
#include "console/product_grid_model.h"

#include "catalogue/product_cells.h"
#include "catalogue/product_list.h"

namespace tivalo {

ProductGridModel::ProductGridModel(const ProductList& list, QChar decimalSeparator, QObject* parent)
    : ProductTableModel(parent), list_(list), decimalSeparator_(decimalSeparator) {
    connect(&list, &ProductList::rowsReplaced, this, &ProductGridModel::reload);
    connect(&list, &ProductList::fieldsChanged, this, &ProductGridModel::reload);
    connect(&list, &ProductList::rowsChanged, this, &ProductGridModel::changed);
    connect(&list, &ProductList::currentRowChanged, this, &ProductGridModel::moveIndicator);
    reload();
}

ProductGridModel::~ProductGridModel() = default;

void ProductGridModel::reload() {
    beginResetModel();
    rows_ = list_.rows();
    columns_ = shownFields(list_);
    // Set directly rather than through setIndicatedRow: the reset makes views read the headers
    // again, so no header signal is needed.
    current_ = rows_ ? list_.currentRow() : -1;
    endResetModel();
}

// The rows' number changes by the difference at the end, and every row is
// said to have changed: the view repaints the rows it shows.
void ProductGridModel::changed() {
    // A null pointer on either side means the list was or is closed; the columns may then differ
    // too, which only a reset can tell the views.
    std::shared_ptr<const ProductRows> next = list_.rows();
    if (!rows_ || !next) {
        reload();
        return;
    }
    const int before = rows_->size();
    const int after = next->size();
    // The swap sits between begin and end because rowCount must give the old count until begin
    // returns. Going from 10 rows to 7 removes rows 7 to 9; from 7 to 10 inserts 7 to 9.
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        rows_ = std::move(next);
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_ = std::move(next);
        endInsertRows();
    } else {
        rows_ = std::move(next);
    }
    if (after > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(after - 1, columnCount() - 1));
    moveIndicator(list_.currentRow());
}

// A row past the end of the held rows gives -1, no indicator.
void ProductGridModel::moveIndicator(int row) {
    setIndicatedRow(rows_ && row < rows_->size() ? row : -1);
}

int ProductGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !rows_ ? 0 : rows_->size();
}

int ProductGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int ProductGridModel::displayWidthAt(int column) const {
    return list_.fields()[fieldAt(column)].entry->displayWidth;
}

QVariant ProductGridModel::data(const QModelIndex& index, int role) const {
    if (!rows_ || !index.isValid() || index.row() >= rows_->size() ||
        index.column() >= columnCount()) {
        return {};
    }
    const int field = fieldAt(index.column());
    const FieldType type = list_.fields()[field].entry->type;
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (isNumeric(type) ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole) return {};

    return productCellText(*rows_, index.row(), field, type, decimalSeparator_);
}

QString ProductGridModel::columnTitle(int column) const {
    return QString::fromUtf8(list_.fields()[fieldAt(column)].entry->title);
}

// current_ changes before the signals, since a view may read headerData while handling them. -1
// has no header section, so it is not announced.
void ProductTableModel::setIndicatedRow(int row) {
    const int old = current_;
    current_ = row;
    if (old >= 0) emit headerDataChanged(Qt::Vertical, old, old);
    if (current_ >= 0) emit headerDataChanged(Qt::Vertical, current_, current_);
}

QVariant ProductTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount()) return {};
        return columnTitle(section);
    }
    return section == current_ ? QString(kIndicator) : QString();
}

Qt::ItemFlags ProductTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // never editable
}

}  // namespace tivalo
