// The product list QProduto: the rows of the product query held in memory,
// its fields, its current row and a barcode index.
#ifndef TIVALO_CATALOGUE_PRODUCT_LIST_H
#define TIVALO_CATALOGUE_PRODUCT_LIST_H

#include <QObject>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>

#include "catalogue/product_fields.h"

namespace tivalo {

// A field of the list: its line of kProductFields, and whether the grid
// shows it, which starts as that line says and ConectaBanco may change.
struct FieldDef {
    const ProductFieldEntry* entry;
    bool visible;
};

// The rows of one load, immutable once built, so a reader holding the
// shared_ptr keeps them valid across a reload. Thread safe for reading.
class ProductRows {
public:
    virtual ~ProductRows() = default;
    virtual int size() const = 0;
    virtual bool isNull(int row, int field) const = 0;
    // The value as QVariant: int, QString, double or bool; a null QVariant
    // for NULL.
    virtual QVariant value(int row, int field) const = 0;
    // Text fields; "" for NULL.
    virtual QString text(int row, int field) const = 0;
    // Float and integer fields; nullopt for NULL.
    virtual std::optional<double> number(int row, int field) const = 0;
    // The first row, in query order, whose codigobarra equals `barcode` under
    // the case-insensitive comparison of the user's locale (case ignored,
    // accents, blanks and punctuation count); -1 when none. Cost does not
    // grow with the number of rows.
    virtual int find(const QString& barcode) const = 0;
};

// QProduto. Closed until the first successful load. GUI thread only.
class ProductList : public QObject {
    Q_OBJECT
public:
    explicit ProductList(QObject* parent = nullptr);
    ~ProductList() override;

    static constexpr const char* kName = "QProduto";

    bool active() const { return rows_ != nullptr; }
    // The rows; nullptr while closed.
    std::shared_ptr<const ProductRows> rows() const { return rows_; }
    int rowCount() const;
    // -1 while closed or empty.
    int currentRow() const { return current_; }

    // Moves to the first row. Throws Error("QProduto: Cannot perform this
    // operation on a closed dataset") while closed.
    void first();
    // Moves to the row of `barcode` (ProductRows::find) and returns it, or
    // stays on the first row and returns -1. Throws as first() while closed.
    // A row found is signalled (rowFound), also when the list was on it.
    int locate(const QString& barcode);
    // A row outside -1 .. rowCount() - 1 is ignored. Signals
    // currentRowChanged when the row changes.
    void setCurrentRow(int row);

    const std::array<FieldDef, kProductFieldCount>& fields() const { return fields_; }
    void setFieldVisible(int field, bool visible);

    // Swaps in the rows of a completed load (current row: the first) and
    // signals rowsReplaced, then currentRowChanged. Readers still holding the
    // old rows keep them valid. A null pointer is ignored: the list never
    // closes once open.
    void replaceRows(std::shared_ptr<const ProductRows> rows);
    // Swaps in the same rows with some products changed (ChangedRows): the
    // current row keeps its number while the list has it (else the first),
    // and rowsChanged is signalled, then currentRowChanged if it moved. A
    // null pointer is ignored.
    void applyChanges(std::shared_ptr<const ProductRows> rows);

signals:
    void rowsReplaced();
    void rowsChanged();
    void fieldsChanged();
    void currentRowChanged(int row);
    // locate() found `row` (after currentRowChanged, when it moved).
    void rowFound(int row);

private:
    std::shared_ptr<const ProductRows> rows_;
    int current_ = -1;
    std::array<FieldDef, kProductFieldCount> fields_;
};

}  // namespace tivalo

#endif
