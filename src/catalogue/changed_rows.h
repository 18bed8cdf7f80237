// The product list of a full load with the products changed since laid
// over it, so that a change costs the rows of the changed products, not a
// copy of the list.
#ifndef TIVALO_CATALOGUE_CHANGED_ROWS_H
#define TIVALO_CATALOGUE_CHANGED_ROWS_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/product_store.h"

namespace tivalo {

// Immutable once made; every reader method is thread safe. The rows, in
// order: the base's rows, each row of a changed product replaced in place
// by its current row (the same product and the same barcode text), the
// rows of the changed products that are gone left out; then the changed
// products' rows that the base did not have. find() answers as the base's
// index would on these rows: of several rows with one barcode, the first
// in that order, so the row the full load put first while it stays.
class ChangedRows final : public ProductRows {
public:
    // `base` with the current rows of the products `codes`, which `fresh`
    // holds (a product of `codes` with no row in `fresh` is gone), laid
    // over the changes `previous` already held (it must have the same base;
    // null for none). Throws Error as ProductStore::Builder does.
    static std::shared_ptr<const ChangedRows> make(std::shared_ptr<const ProductStore> base,
                                                   const ChangedRows* previous,
                                                   const ProductStore& fresh,
                                                   const std::vector<std::int32_t>& codes);

    int size() const override { return baseShown() + static_cast<int>(added_.size()); }
    bool isNull(int row, int field) const override;
    QVariant value(int row, int field) const override;
    QString text(int row, int field) const override;
    std::optional<double> number(int row, int field) const override;
    int find(const QString& barcode) const override;

    const std::shared_ptr<const ProductStore>& base() const { return base_; }
    // The products changed since the base was loaded.
    std::size_t changedProducts() const { return codes_.size(); }
    // The rows held besides the base's.
    int ownRows() const { return rows_ ? rows_->size() : 0; }

private:
    struct Where {
        const ProductStore* store;
        int row;
    };
    ChangedRows() = default;
    int baseShown() const { return base_->size() - static_cast<int>(gone_.size()); }
    Where at(int row) const;
    // The place of base row `row` (which is shown).
    int shownAt(int baseRow) const;

    std::shared_ptr<const ProductStore> base_;
    std::shared_ptr<const ProductStore> rows_;         // the changed products' rows
    std::vector<std::int32_t> codes_;                  // sorted
    std::vector<int> gone_;                            // base rows left out, sorted
    std::vector<int> goneShift_;                       // gone_[j] - j
    std::unordered_map<int, int> replaced_;            // base row -> row of rows_
    std::vector<int> added_;                           // rows of rows_ shown after the base's
    std::unordered_map<std::u16string, int> answers_;  // the keys the changes touch
};

}  // namespace tivalo

#endif
