/*
 * Holds a shared snapshot of product rows together with a current row and a visibility flag per
 * field, and signals listeners when one of them changes. Both swap methods replace the whole
 * snapshot and settle the current row before they emit, so a slot that reads the list back finds
 * the two in agreement.
 */
#include "catalogue/product_list.h"

#include "common/qt/error.h"

namespace tivalo {

namespace {

std::array<FieldDef, kProductFieldCount> productFields() {
    std::array<FieldDef, kProductFieldCount> fields;
    for (int f = 0; f < kProductFieldCount; ++f)
        fields[f] = {&kProductFields[f], kProductFields[f].visible};
    return fields;
}

}  // namespace

ProductList::ProductList(QObject* parent) : QObject(parent), fields_(productFields()) {}

ProductList::~ProductList() = default;

int ProductList::rowCount() const { return rows_ ? rows_->size() : 0; }

void ProductList::first() {
    if (!rows_) {
        throw Error(QStringLiteral("%1: Cannot perform this operation on a closed dataset")
                        .arg(QLatin1String(kName)));
    }
    setCurrentRow(rows_->size() > 0 ? 0 : -1);
}

int ProductList::locate(const QString& barcode) {
    // Going from row 3 to a barcode on row 5 therefore signals row 0, then row 5, then
    // rowFound(5).
    first();  // throws while closed
    const int row = rows_->find(barcode);
    if (row >= 0) {
        setCurrentRow(row);
        emit rowFound(row);
    }
    return row;
}

void ProductList::setCurrentRow(int row) {
    if (row < -1 || row >= rowCount()) return;
    if (row == current_) return;
    current_ = row;
    emit currentRowChanged(row);
}

void ProductList::setFieldVisible(int field, bool visible) {
    if (field < 0 || field >= kProductFieldCount || fields_[field].visible == visible) return;
    fields_[field].visible = visible;
    emit fieldsChanged();
}

void ProductList::replaceRows(std::shared_ptr<const ProductRows> rows) {
    if (!rows) return;
    rows_ = std::move(rows);
    current_ = rows_->size() > 0 ? 0 : -1;
    emit rowsReplaced();
    // Sent even when the number was 0 before, because row 0 now belongs to another load.
    emit currentRowChanged(current_);
}

void ProductList::applyChanges(std::shared_ptr<const ProductRows> rows) {
    if (!rows) return;
    rows_ = std::move(rows);
    const int old = current_;
    // Shrinking from 10 rows to 4 turns row 7 into 0 and leaves row 2 alone.
    if (current_ >= rows_->size()) current_ = rows_->size() > 0 ? 0 : -1;
    emit rowsChanged();
    if (current_ != old) emit currentRowChanged(current_);
}

}  // namespace tivalo
