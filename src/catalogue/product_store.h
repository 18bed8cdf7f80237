// The rows of one product load in a compact form: one UTF-8 text arena, a
// fixed 64-byte record a row and the barcode index.
#ifndef TIVALO_CATALOGUE_PRODUCT_STORE_H
#define TIVALO_CATALOGUE_PRODUCT_STORE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/barcode_index.h"
#include "catalogue/field_values.h"
#include "catalogue/product_list.h"
#include "catalogue/text_arena.h"

namespace tivalo {

// The values of one row of the product query, in field order.
using ProductRowValues = std::array<FieldValue, kProductFieldCount>;

// Immutable once built; every reader method is thread safe. Each field is
// kept where its type and its place in kProductFields say (storageSlot). A
// row costs its text (UTF-8 in a TextArena; a text equal to the one its
// field shares with is kept once) plus a 64-byte record, and 16 to 32 bytes
// of index.
class ProductStore final : public ProductRows, private BarcodeSource {
public:
    // Builds the rows of one load, in the order they are appended.
    class Builder {
    public:
        Builder();
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        // Throws Error("QProduto: '<value>' is not a valid value for field
        // '<name>'") for a value its field's type cannot hold.
        void append(const ProductRowValues& values);
        // A copy of row `row` of `from`.
        void appendCopy(const ProductStore& from, int row);

        // The rows, indexed. The builder is empty afterwards.
        std::shared_ptr<const ProductStore> finish();

    private:
        std::unique_ptr<ProductStore> store_;
    };

    int size() const override { return size_; }
    bool isNull(int row, int field) const override;
    QVariant value(int row, int field) const override;
    QString text(int row, int field) const override;
    std::optional<double> number(int row, int field) const override;
    int find(const QString& barcode) const override;

    // The rows whose codproduto is `code`, in row order.
    std::vector<int> rowsOfProduct(std::int32_t code) const;
    // Every row whose barcode has the key `key` (barcodeKey), in row order.
    std::vector<int> rowsOfKey(const BarcodeKey& key) const { return index_.rowsOf(key, *this); }
    int findKey(const BarcodeKey& key) const { return index_.findKey(key, *this); }

    // The UTF-8 bytes of a text field ("" for NULL), valid while the store
    // lives; no copy.
    std::string_view textUtf8(int row, int field) const;

    // Bytes taken by the texts, and held for everything else (records and
    // index).
    std::size_t storedTextBytes() const { return arena_.storedBytes(); }
    std::size_t overheadBytes() const;

private:
    struct TextRef {
        std::uint32_t offset;
        std::uint32_t length;
    };
    // One row's record: each field in the array of its type, at its
    // storageSlot.
    struct Row {
        TextRef texts[fieldsOfType(FieldType::kText)];
        double floats[fieldsOfType(FieldType::kFloat)];
        std::int32_t integers[fieldsOfType(FieldType::kInteger)];
        std::uint16_t nulls;  // bit per field
        std::uint8_t flags;   // bit per boolean field
    };
    static_assert(kProductFieldCount <= 16 && fieldsOfType(FieldType::kBoolean) <= 8);
    // The record of today's fields; a new field may grow it.
    static_assert(sizeof(Row) == 64);
    // Records live in chunks of 16384 (1 MiB), so growing never copies them.
    static constexpr unsigned kChunkBits = 14;
    static constexpr int kChunkRows = 1 << kChunkBits;

    const Row& rowAt(int row) const { return chunks_[row >> kChunkBits][row & (kChunkRows - 1)]; }

    ProductStore() = default;
    void addRow(const Row& row);
    std::optional<std::string_view> barcodeUtf8(int row) const override;
    bool validRow(int row) const { return row >= 0 && row < size(); }

    TextArena arena_;
    std::vector<std::unique_ptr<Row[]>> chunks_;
    int size_ = 0;
    BarcodeIndex index_;
    // (codproduto, row) of every row with a codproduto, in that order.
    std::vector<std::pair<std::int32_t, std::int32_t>> byProduct_;
};

}  // namespace tivalo

#endif
