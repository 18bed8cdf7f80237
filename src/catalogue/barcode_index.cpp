/*
 * Folds barcodes to a case-insensitive key, hashes them into a table of row numbers, and answers
 * lookups by probing it. Build and lookup share the key form, the hash and the probe order, so a
 * change to any of these must reach both. A slot holds no text: a candidate's barcode is read from
 * the source and folded again, so lookups need the same rows the table was built from. A repeated
 * key takes no second slot; its later rows go to a side list.
 */
#include "catalogue/barcode_index.h"

#include <QHashFunctions>
#include <QString>
#include <algorithm>
#include <bit>

namespace tivalo {

namespace {

void assignFolded(const QString& folded, BarcodeKey& key) {
    key.resize(folded.size());
    std::copy_n(reinterpret_cast<const char16_t*>(folded.utf16()), folded.size(), key.data());
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// FNV-1a over the UTF-16 units, then a final mix so the low bits (the slot)
// depend on every unit.
std::uint32_t keyHash(const BarcodeKey& key) {
    std::uint64_t h = 14695981039346656037ull;
    for (char16_t unit : key) h = (h ^ unit) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

bool sameKey(const BarcodeKey& a, const BarcodeKey& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// ASCII text folds letter by letter (toCaseFolded gives the same for it);
// anything else goes through Qt's Unicode tables.
void barcodeKey(QStringView text, BarcodeKey& key) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        assignFolded(text.toString().toCaseFolded(), key);
        return;
    }
    key.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) key[i] = foldAscii(text[i].unicode());
}

// Must give the key barcodeKey gives for the same text, or lookups would miss indexed rows.
// Testing bytes is enough: every byte of a non-ASCII UTF-8 character is 0x80 or more.
void barcodeKeyUtf8(std::string_view utf8, BarcodeKey& key) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        assignFolded(
            QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toCaseFolded(),
            key);
        return;
    }
    key.resize(static_cast<qsizetype>(utf8.size()));
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        key[static_cast<qsizetype>(i)] = foldAscii(static_cast<char16_t>(utf8[i]));
    }
}

void BarcodeIndex::build(int rowCount, const BarcodeSource& source) {
    later_.clear();
    // Twice the rows, rounded up to a power of two so that a mask picks the slot: 9 rows ask for
    // 18 and get 32. At least half the slots stay empty, which is what ends the probe loops.
    const std::size_t capacity =
        std::bit_ceil(std::max<std::size_t>(16, 2 * static_cast<std::size_t>(rowCount)));
    std::vector<Slot> table(capacity, Slot{0, 0});
    const std::size_t mask = capacity - 1;

    // The hashes first, in one sequential pass; then the inserts, each
    // fetching its slot's cache line some rows ahead, since the slots are
    // reached at random.
    constexpr int kAhead = 16;
    constexpr std::uint32_t kNoBarcode = 0;  // rows whose barcode is NULL
    std::vector<std::uint32_t> hashes(static_cast<std::size_t>(rowCount));
    BarcodeKey key;
    for (int row = 0; row < rowCount; ++row) {
        const std::optional<std::string_view> barcode = source.barcodeUtf8(row);
        if (!barcode) {
            hashes[row] = kNoBarcode;
            continue;
        }
        barcodeKeyUtf8(*barcode, key);
        hashes[row] = keyHash(key);
    }

    BarcodeKey other;
    for (int row = 0; row < rowCount; ++row) {
        if (row + kAhead < rowCount) __builtin_prefetch(&table[hashes[row + kAhead] & mask]);
        const std::uint32_t hash = hashes[row];
        // A real barcode can hash to 0 too, so the source is asked before the row is passed over
        // as NULL.
        if (hash == kNoBarcode && !source.barcodeUtf8(row)) continue;
        bool keyRead = false;
        // Probing wraps at the table's end: with 32 slots, hash 63 starts at slot 31 and goes on
        // to slot 0.
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = table[i];
            if (slot.rowPlusOne == 0) {
                slot = Slot{hash, static_cast<std::uint32_t>(row) + 1};
                break;
            }
            if (slot.hash == hash) {
                // The row's own key is folded at most once, and only when a slot has its full
                // hash.
                if (!keyRead) {
                    barcodeKeyUtf8(*source.barcodeUtf8(row), key);
                    keyRead = true;
                }
                barcodeKeyUtf8(*source.barcodeUtf8(static_cast<int>(slot.rowPlusOne - 1)), other);
                if (sameKey(key, other)) {  // an earlier row holds it
                    // Rows come in ascending order, so the slot keeps the lowest one and this list
                    // stays in row order.
                    later_[slot.rowPlusOne - 1].push_back(static_cast<std::uint32_t>(row));
                    break;
                }
            }
        }
    }
    slots_ = std::move(table);
}

int BarcodeIndex::find(QStringView barcode, const BarcodeSource& source) const {
    BarcodeKey key;
    barcodeKey(barcode, key);
    return findKey(key, source);
}

std::vector<int> BarcodeIndex::rowsOf(const BarcodeKey& key, const BarcodeSource& source) const {
    std::vector<int> rows;
    const int first = findKey(key, source);
    if (first < 0) return rows;
    rows.push_back(first);
    const auto later = later_.find(static_cast<std::uint32_t>(first));
    if (later != later_.end()) rows.insert(rows.end(), later->second.begin(), later->second.end());
    return rows;
}

std::size_t BarcodeIndex::memoryBytes() const {
    std::size_t bytes = slots_.capacity() * sizeof(Slot);
    // An estimate: 4 bytes for each row number the list has room for, plus a flat 32 per entry.
    for (const auto& [first, rows] : later_) bytes += sizeof(first) + rows.capacity() * 4 + 32;
    return bytes;
}

int BarcodeIndex::findKey(const BarcodeKey& key, const BarcodeSource& source) const {
    // Without a table, the mask below would be taken from a size of 0.
    if (slots_.empty()) return -1;
    const std::uint32_t hash = keyHash(key);
    const std::size_t mask = slots_.size() - 1;
    BarcodeKey other;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.rowPlusOne == 0) return -1;
        if (slot.hash == hash) {
            const int row = static_cast<int>(slot.rowPlusOne - 1);
            // Equal hashes do not prove equal barcodes, so the keys decide; unequal hashes spare
            // the fold.
            barcodeKeyUtf8(*source.barcodeUtf8(row), other);
            if (sameKey(key, other)) return row;
        }
    }
}

}  // namespace tivalo
