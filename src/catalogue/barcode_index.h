// The barcode index of one product load: from a barcode to the first row, in
// query order, holding it under a case-insensitive comparison.
#ifndef TIVALO_CATALOGUE_BARCODE_INDEX_H
#define TIVALO_CATALOGUE_BARCODE_INDEX_H

#include <QStringView>
#include <QVarLengthArray>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tivalo {

// A barcode in the form two barcodes are compared in: Unicode simple case
// folding (QString::toCaseFolded) of its UTF-16 text, so "ABC12" and "abc12"
// have one key while accents, blanks and punctuation are kept.
using BarcodeKey = QVarLengthArray<char16_t, 32>;

void barcodeKey(QStringView text, BarcodeKey& key);
void barcodeKeyUtf8(std::string_view utf8, BarcodeKey& key);

// Where the index reads the barcodes of the rows (UTF-8; nullopt for NULL).
class BarcodeSource {
public:
    virtual ~BarcodeSource() = default;
    virtual std::optional<std::string_view> barcodeUtf8(int row) const = 0;
};

// An open-addressing hash table of row numbers (8 bytes a slot, at most half
// full), holding no copy of the barcodes: a lookup folds the candidate rows'
// barcodes again. Immutable after build; lookups are thread safe. A lookup
// costs one fold of the barcode and, on average, under two slot probes,
// whatever the number of rows.
class BarcodeIndex {
public:
    // Indexes rows 0..rowCount-1 of `source`; of rows with one key the
    // lowest row number wins, and the others are kept aside in row order
    // (rowsOf). NULL barcodes are not indexed.
    void build(int rowCount, const BarcodeSource& source);

    // The row of `barcode`, or -1.
    int find(QStringView barcode, const BarcodeSource& source) const;
    int findKey(const BarcodeKey& key, const BarcodeSource& source) const;
    // Every row of `key`, in row order (none when it has none).
    std::vector<int> rowsOf(const BarcodeKey& key, const BarcodeSource& source) const;

    std::size_t memoryBytes() const;

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t rowPlusOne;  // 0: empty
    };
    std::vector<Slot> slots_;
    // The later rows of the keys that several rows hold, by the first row.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> later_;
};

}  // namespace tivalo

#endif
