/*
 * Lays the current rows of changed products over an unchanged base list. make() gathers those
 * rows, pairs them with base rows by product and barcode, and works out which base rows vanish,
 * which rows are appended and what each touched barcode now finds. The readers go through at(),
 * which turns a shown row into a store and a row in it; find() goes the other way, from a barcode
 * to a shown row. Both rest on gone_ being sorted, and make() finishes it before it computes any
 * shown position.
 */
#include "catalogue/changed_rows.h"

#include <QVariant>
#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>

namespace tivalo {

namespace {

std::u16string keyText(const BarcodeKey& key) {
    return {key.data(), static_cast<std::size_t>(key.size())};
}

bool hasBarcode(const ProductStore& store, int row) { return !store.isNull(row, kCodigobarra); }

// One product's row: its code and barcode, the row's identity across loads.
std::string identity(const ProductStore& store, int row) {
    // The zero byte ends the code, so code 1 with barcode 23 differs from code 12 with barcode 3;
    // the sign keeps a null barcode apart from an empty one.
    std::string id = store.text(row, kCodproduto).toStdString();
    id += '\0';
    id += hasBarcode(store, row) ? '+' : '-';
    id += store.textUtf8(row, kCodigobarra);
    return id;
}

}  // namespace

std::shared_ptr<const ChangedRows> ChangedRows::make(std::shared_ptr<const ProductStore> base,
                                                     const ChangedRows* previous,
                                                     const ProductStore& fresh,
                                                     const std::vector<std::int32_t>& codes) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<ChangedRows> made(new ChangedRows);
    ChangedRows& out = *made;
    out.base_ = std::move(base);
    const ProductStore& base_ = *out.base_;

    // Sorted and without duplicates, as set_union and binary_search need: codes {7,3,7} become
    // {3,7}, and with {3,5} held before, codes_ is {3,5,7}. Products 3 and 7 are then read from
    // `fresh`, 5 from `previous`.
    std::vector<std::int32_t> now(codes);
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    if (previous) {
        std::set_union(previous->codes_.begin(), previous->codes_.end(), now.begin(), now.end(),
                       std::back_inserter(out.codes_));
    } else {
        out.codes_ = now;
    }

    // The current rows of every changed product, product by product.
    ProductStore::Builder builder;
    std::vector<std::pair<int, int>> spans;  // rows of out.rows_ of each code
    int count = 0;
    for (const std::int32_t code : out.codes_) {
        const bool renewed = std::binary_search(now.begin(), now.end(), code);
        // A code that is not renewed can only come from previous->codes_, so `previous` is not
        // null here.
        const ProductStore& from = renewed ? fresh : *previous->rows_;
        const std::vector<int> rows = from.rowsOfProduct(code);
        for (const int row : rows) builder.appendCopy(from, row);
        // Half-open; a product without rows gets an empty span, which sends all its base rows to
        // gone_. Its code stays in codes_, so the next make() leaves them out too.
        spans.emplace_back(count, count + static_cast<int>(rows.size()));
        count += static_cast<int>(rows.size());
    }
    out.rows_ = builder.finish();
    const ProductStore& own = *out.rows_;

    // Each base row of a changed product keeps its place when the product
    // still has a row with its barcode; the rows left over are added.
    std::vector<int> unmatched;
    std::unordered_set<int> baseOfChanged;
    for (std::size_t i = 0; i < out.codes_.size(); ++i) {
        std::vector<int> current;
        for (int r = spans[i].first; r < spans[i].second; ++r) current.push_back(r);
        // Each current row stands in for one base row at most: two base rows with the same barcode
        // and one current row leave the first replaced and the second gone.
        std::vector<bool> taken(current.size(), false);
        for (const int b : base_.rowsOfProduct(out.codes_[i])) {
            baseOfChanged.insert(b);
            bool kept = false;
            for (std::size_t k = 0; k < current.size() && !kept; ++k) {
                if (taken[k] || hasBarcode(own, current[k]) != hasBarcode(base_, b) ||
                    own.textUtf8(current[k], kCodigobarra) != base_.textUtf8(b, kCodigobarra))
                    continue;
                taken[k] = true;
                kept = true;
                out.replaced_.emplace(b, current[k]);
            }
            if (!kept) out.gone_.push_back(b);
        }
        for (std::size_t k = 0; k < current.size(); ++k)
            if (!taken[k]) unmatched.push_back(current[k]);
    }
    std::sort(out.gone_.begin(), out.gone_.end());
    // goneShift_[j] is the first shown position that lies past gone_[j]. With base rows 2, 5 and 6
    // gone it is {2,4,4}; it never falls, so at() can search it.
    out.goneShift_.reserve(out.gone_.size());
    for (std::size_t j = 0; j < out.gone_.size(); ++j)
        out.goneShift_.push_back(out.gone_[j] - static_cast<int>(j));

    // Added rows keep the order they had; new ones come after them.
    std::multimap<std::string, int> waiting;
    // Row numbers of the previous rows_ mean nothing in the new one, so rows are matched by
    // identity. A match is erased once used, so equal rows are each placed once.
    for (const int r : unmatched) waiting.emplace(identity(own, r), r);
    std::unordered_set<int> placed;
    if (previous) {
        for (const int r : previous->added_) {
            const auto it = waiting.find(identity(*previous->rows_, r));
            if (it == waiting.end()) continue;
            out.added_.push_back(it->second);
            placed.insert(it->second);
            waiting.erase(it);
        }
    }
    for (const int r : unmatched)
        if (!placed.count(r)) out.added_.push_back(r);

    // The answer of every barcode the changed products had or have.
    std::unordered_set<std::u16string> keys;
    BarcodeKey key;
    // Gone and replaced base rows both give their keys, since either may change which row answers.
    for (const int b : baseOfChanged) {
        if (!hasBarcode(base_, b)) continue;
        barcodeKeyUtf8(base_.textUtf8(b, kCodigobarra), key);
        keys.insert(keyText(key));
    }
    std::unordered_map<std::u16string, int> firstAdded;
    for (std::size_t i = 0; i < out.added_.size(); ++i) {
        const int r = out.added_[i];
        if (!hasBarcode(own, r)) continue;
        barcodeKeyUtf8(own.textUtf8(r, kCodigobarra), key);
        std::u16string text = keyText(key);
        keys.insert(text);
        // emplace keeps the first entry, so the earliest added row answers for a key shared by
        // several.
        firstAdded.emplace(std::move(text), out.baseShown() + static_cast<int>(i));
    }
    for (const std::u16string& text : keys) {
        key.resize(static_cast<qsizetype>(text.size()));
        std::copy(text.begin(), text.end(), key.data());
        int answer = -1;
        for (const int b : base_.rowsOfKey(key)) {
            // Passes over the gone rows. A replaced row still counts, as its barcode text is the
            // same.
            if (baseOfChanged.count(b) && !out.replaced_.count(b)) continue;
            answer = out.shownAt(b);
            break;
        }
        if (answer < 0) {
            const auto it = firstAdded.find(text);
            if (it != firstAdded.end()) answer = it->second;
        }
        // -1 is stored as well; without it find() would fall through to the base's index and could
        // land on a gone row.
        out.answers_.emplace(text, answer);
    }
    return made;
}

// Subtracts the gone rows before baseRow: with 2, 5 and 6 gone, base row 7 is shown at 4. For a
// gone row the result would be another row's place.
int ChangedRows::shownAt(int baseRow) const {
    return baseRow -
           static_cast<int>(std::lower_bound(gone_.begin(), gone_.end(), baseRow) - gone_.begin());
}

ChangedRows::Where ChangedRows::at(int row) const {
    // The null store makes the readers answer null or empty for a row out of range.
    if (row < 0 || row >= size()) return {nullptr, -1};
    if (row >= baseShown()) return {rows_.get(), added_[row - baseShown()]};
    // Counts the gone rows before the wanted one: with goneShift_ {2,4,4}, shown row 3 has one and
    // is base row 4, shown row 4 has three and is base row 7.
    const int before = static_cast<int>(
        std::upper_bound(goneShift_.begin(), goneShift_.end(), row) - goneShift_.begin());
    const int b = row + before;
    const auto it = replaced_.find(b);
    if (it != replaced_.end()) return {rows_.get(), it->second};
    return {base_.get(), b};
}

bool ChangedRows::isNull(int row, int field) const {
    const Where w = at(row);
    return !w.store || w.store->isNull(w.row, field);
}

QVariant ChangedRows::value(int row, int field) const {
    const Where w = at(row);
    return w.store ? w.store->value(w.row, field) : QVariant();
}

QString ChangedRows::text(int row, int field) const {
    const Where w = at(row);
    return w.store ? w.store->text(w.row, field) : QString();
}

std::optional<double> ChangedRows::number(int row, int field) const {
    const Where w = at(row);
    return w.store ? w.store->number(w.row, field) : std::nullopt;
}

int ChangedRows::find(const QString& barcode) const {
    BarcodeKey key;
    barcodeKey(barcode, key);
    if (!answers_.empty()) {
        const auto it = answers_.find(keyText(key));
        if (it != answers_.end()) return it->second;
    }
    // A key absent from answers_ belongs to no base row of a changed product, so the row found
    // here is still shown and shownAt() applies.
    const int b = base_->findKey(key);
    return b < 0 ? -1 : shownAt(b);
}

}  // namespace tivalo
