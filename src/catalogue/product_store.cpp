/*
 * Packs query rows into fixed-size records in chunks, with their text in one arena, and answers
 * reads from them by row and field number. The Builder fills a private store row by row, parsing
 * each value by its field's type. Its finish step then builds the barcode index and the product
 * lookup and hands the store out as const. Readers go through isNull first, which also catches
 * numbers out of range, and then find the value by the field's type and slot.
 */
#include "catalogue/product_store.h"

#include <QVariant>
#include <algorithm>
#include <limits>

#include "common/qt/error.h"

namespace tivalo {

namespace {

// storageSlot of every field, worked out once.
constexpr std::array<int, kProductFieldCount> kSlot = [] {
    std::array<int, kProductFieldCount> slot{};
    for (int f = 0; f < kProductFieldCount; ++f) slot[f] = storageSlot(f);
    return slot;
}();

FieldType typeOf(int field) { return kProductFields[field].type; }

// Unwraps a parser's result; an empty one means the parser refused the text, and the error names
// the field and quotes that text.
template <typename T>
T valueOrThrow(std::optional<T> value, int field, std::string_view text) {
    if (!value) throwInvalidValue(ProductList::kName, kProductFields[field].name, text);
    return *value;
}

}  // namespace

ProductStore::Builder::Builder() : store_(new ProductStore) {}

ProductStore::Builder::~Builder() = default;

void ProductStore::Builder::append(const ProductRowValues& values) {
    // Row numbers are int, so the count is checked before anything of the new row is stored.
    if (store_->size_ == std::numeric_limits<int>::max()) {
        throw Error(QStringLiteral("QProduto: Too many rows"));
    }
    // Zeroed because NULL fields are skipped below: their slots then hold 0 and their text
    // references length 0, which appendCopy relies on.
    Row row{};
    TextArena& arena = store_->arena_;
    for (int field = 0; field < kProductFieldCount; ++field) {
        const FieldValue& v = values[field];
        if (v.null) {
            row.nulls |= std::uint16_t(1u << field);
            continue;
        }
        const int slot = kSlot[field];
        switch (typeOf(field)) {
            case FieldType::kInteger:
                row.integers[slot] = valueOrThrow(parseIntegerValue(v.text), field, v.text);
                break;
            case FieldType::kFloat:
                row.floats[slot] = valueOrThrow(parseNumberValue(v.text), field, v.text);
                break;
            case FieldType::kBoolean:
                if (valueOrThrow(parseBooleanValue(v.text), field, v.text)) {
                    row.flags |= std::uint8_t(1u << slot);
                }
                break;
            case FieldType::kText: {
                TextRef& ref = row.texts[slot];
                const int shared = kProductFields[field].sharesTextWith;
                // Equal texts share one arena entry, so two equal texts of 9 bytes take 9 bytes,
                // not 18. The field shared with must come earlier in field order, since its
                // reference is read here as already filled.
                if (shared >= 0 && !values[shared].null && v.text == values[shared].text) {
                    ref = row.texts[kSlot[shared]];
                    break;
                }
                // Offset and length are kept in 32 bits; a text too long for that, or one the
                // arena refuses, ends the load instead of being cut.
                if (v.text.size() > std::numeric_limits<std::uint32_t>::max() ||
                    !arena.append(v.text, ref.offset)) {
                    throw Error(QStringLiteral("QProduto: Too much text"));
                }
                ref.length = static_cast<std::uint32_t>(v.text.size());
                break;
            }
        }
    }
    // Reached only when every field was accepted, so a row that throws is never counted.
    store_->addRow(row);
}

void ProductStore::addRow(const Row& row) {
    const int index = size_;
    // A new chunk starts whenever the low 14 bits of the index are 0: row 16383 fills the last
    // place of chunk 0, and row 16384 opens chunk 1 at place 0. The chunk's memory starts unset,
    // so only rows below size_ may be read.
    if ((index & (kChunkRows - 1)) == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<Row[]>(kChunkRows));
    }
    chunks_.back()[index & (kChunkRows - 1)] = row;
    ++size_;
}

void ProductStore::Builder::appendCopy(const ProductStore& from, int source) {
    if (store_->size_ == std::numeric_limits<int>::max()) {
        throw Error(QStringLiteral("QProduto: Too many rows"));
    }
    // The record is copied whole, but its offsets point into the other store's arena, so each text
    // is appended here and its offset rewritten. The source row must exist, as rowAt does not
    // check it.
    Row row = from.rowAt(source);
    for (TextRef& ref : row.texts) {
        // An empty text has no bytes to move; whether it is NULL or "" travels in the copied null
        // bits.
        if (ref.length == 0) continue;
        const std::string_view text = from.arena_.at(ref.offset, ref.length);
        if (!store_->arena_.append(text, ref.offset))
            throw Error(QStringLiteral("QProduto: Too much text"));
    }
    store_->addRow(row);
}

std::shared_ptr<const ProductStore> ProductStore::Builder::finish() {
    std::unique_ptr<ProductStore> store = std::move(store_);
    // A fresh store takes the place of the one moved out, so the builder can be filled again.
    store_.reset(new ProductStore);
    // The index reads the barcodes back through the store, so it is built once all rows are in.
    store->index_.build(store->size(), *store);
    store->byProduct_.reserve(static_cast<std::size_t>(store->size()));
    for (int row = 0; row < store->size(); ++row) {
        if (store->isNull(row, kCodproduto)) continue;
        store->byProduct_.emplace_back(store->rowAt(row).integers[kSlot[kCodproduto]], row);
    }
    // Pairs compare by code, then by row, which keeps the rows of one product in row order. Rows
    // that arrive in code order need no sort.
    if (!std::is_sorted(store->byProduct_.begin(), store->byProduct_.end()))
        std::sort(store->byProduct_.begin(), store->byProduct_.end());
    return std::shared_ptr<const ProductStore>(store.release());
}

bool ProductStore::isNull(int row, int field) const {
    // A row or field out of range counts as NULL, so readers that ask here first return their
    // empty value without touching a chunk.
    if (!validRow(row) || field < 0 || field >= kProductFieldCount) return true;
    return (rowAt(row).nulls >> field) & 1u;
}

std::string_view ProductStore::textUtf8(int row, int field) const {
    if (isNull(row, field) || typeOf(field) != FieldType::kText) return {};
    const TextRef& ref = rowAt(row).texts[kSlot[field]];
    return arena_.at(ref.offset, ref.length);
}

std::optional<std::string_view> ProductStore::barcodeUtf8(int row) const {
    // Keeps a NULL barcode apart from an empty one, which textUtf8 alone would return alike.
    if (isNull(row, kCodigobarra)) return std::nullopt;
    return textUtf8(row, kCodigobarra);
}

QVariant ProductStore::value(int row, int field) const {
    if (isNull(row, field)) return {};
    const Row& r = rowAt(row);
    const int slot = kSlot[field];
    switch (typeOf(field)) {
        case FieldType::kInteger:
            return r.integers[slot];
        case FieldType::kFloat:
            return r.floats[slot];
        case FieldType::kBoolean:
            // The cast makes the QVariant hold a bool rather than an unsigned number.
            return bool((r.flags >> slot) & 1u);
        case FieldType::kText:
            break;
    }
    return text(row, field);
}

QString ProductStore::text(int row, int field) const {
    if (isNull(row, field)) return {};
    // value() comes back to text() for text fields only, so the two never call each other in a
    // circle.
    if (typeOf(field) != FieldType::kText) return value(row, field).toString();
    const std::string_view utf8 = textUtf8(row, field);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<double> ProductStore::number(int row, int field) const {
    if (isNull(row, field)) return std::nullopt;
    const Row& r = rowAt(row);
    switch (typeOf(field)) {
        case FieldType::kInteger:
            return r.integers[kSlot[field]];
        case FieldType::kFloat:
            return r.floats[kSlot[field]];
        case FieldType::kText:
        case FieldType::kBoolean:
            break;
    }
    return std::nullopt;
}

std::vector<int> ProductStore::rowsOfProduct(std::int32_t code) const {
    std::vector<int> rows;
    // Row -1 sorts before every real row, so the search lands on the first pair of the code. With
    // (5,2), (7,0), (7,4) and code 7 it lands on (7,0), and the loop gives rows 0 and 4.
    auto at = std::lower_bound(byProduct_.begin(), byProduct_.end(),
                               std::pair<std::int32_t, std::int32_t>(code, -1));
    for (; at != byProduct_.end() && at->first == code; ++at) rows.push_back(at->second);
    return rows;
}

int ProductStore::find(const QString& barcode) const { return index_.find(barcode, *this); }

std::size_t ProductStore::overheadBytes() const {
    // Chunks count at full size however few rows they hold: one row already counts 16384 records
    // of 64 bytes, 1 MiB.
    return sizeof(*this) + chunks_.capacity() * sizeof(chunks_[0]) +
           chunks_.size() * kChunkRows * sizeof(Row) + index_.memoryBytes() +
           byProduct_.capacity() * sizeof(byProduct_[0]);
}

}  // namespace tivalo
