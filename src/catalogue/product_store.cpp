#include "catalogue/product_store.h"

#include <QVariant>
#include <charconv>
#include <limits>

#include "common/error.h"

namespace tivalo {

namespace {

// Slot of each text field in Row::text; -1 for the other fields.
constexpr std::array<int, kProductFieldCount> kTextSlot = {-1, 0, 1, 2, 3, -1, -1, -1, -1, -1};

constexpr std::array<const char*, kProductFieldCount> kFieldName = {
    "codproduto", "codigobarra", "descricao", "descricaocp1", "unidademedida",
    "precocp1",   "preco",       "inativo",   "principal",    "fatorbaixa"};

[[noreturn]] void invalidValue(int field, std::string_view text) {
    throw Error(QStringLiteral("QProduto: '%1' is not a valid value for field '%2'")
                    .arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         QString::fromUtf8(kFieldName[field])));
}

std::int32_t parseInteger(int field, std::string_view text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) invalidValue(field, text);
    return value;
}

// numeric text: digits with an optional sign and fraction, or NaN /
// Infinity / -Infinity (from_chars reads those too). A value beyond double's
// range is refused.
double parseFloat(int field, std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) invalidValue(field, text);
    return value;
}

bool parseBoolean(int field, std::string_view text) {
    if (text == "t") return true;
    if (text == "f") return false;
    invalidValue(field, text);
}

}  // namespace

ProductStore::Builder::Builder() : store_(new ProductStore) {}

ProductStore::Builder::~Builder() = default;

void ProductStore::Builder::append(const ProductRowValues& values) {
    if (store_->size_ == std::numeric_limits<int>::max()) {
        throw Error(QStringLiteral("QProduto: Too many rows"));
    }
    Row row{};
    TextArena& arena = store_->arena_;
    for (int field = 0; field < kProductFieldCount; ++field) {
        const FieldValue& v = values[field];
        if (v.null) {
            row.nulls |= std::uint16_t(1u << field);
            continue;
        }
        switch (field) {
            case kCodproduto:
                row.codproduto = parseInteger(field, v.text);
                break;
            case kFatorbaixa:
                row.fatorbaixa = parseInteger(field, v.text);
                break;
            case kPrecocp1:
                row.precocp1 = parseFloat(field, v.text);
                break;
            case kPreco:
                row.preco = parseFloat(field, v.text);
                break;
            case kInativo:
                row.flags |= parseBoolean(field, v.text) ? 1 : 0;
                break;
            case kPrincipal:
                row.flags |= parseBoolean(field, v.text) ? 2 : 0;
                break;
            default: {
                TextRef& ref = row.text[kTextSlot[field]];
                // descricaocp1 is descricao itself whenever campo1 is empty.
                if (field == kDescricaocp1 && !values[kDescricao].null &&
                    v.text == values[kDescricao].text) {
                    ref = row.text[kTextSlot[kDescricao]];
                    break;
                }
                if (v.text.size() > std::numeric_limits<std::uint32_t>::max() ||
                    !arena.append(v.text, ref.offset)) {
                    throw Error(QStringLiteral("QProduto: Too much text"));
                }
                ref.length = static_cast<std::uint32_t>(v.text.size());
            }
        }
    }
    const int index = store_->size_;
    if ((index & (kChunkRows - 1)) == 0) {
        store_->chunks_.push_back(std::make_unique_for_overwrite<Row[]>(kChunkRows));
    }
    store_->chunks_.back()[index & (kChunkRows - 1)] = row;
    ++store_->size_;
}

std::shared_ptr<const ProductStore> ProductStore::Builder::finish() {
    std::unique_ptr<ProductStore> store = std::move(store_);
    store_.reset(new ProductStore);
    store->index_.build(store->size(), *store);
    return std::shared_ptr<const ProductStore>(store.release());
}

bool ProductStore::isNull(int row, int field) const {
    if (!validRow(row) || field < 0 || field >= kProductFieldCount) return true;
    return (rowAt(row).nulls >> field) & 1u;
}

std::string_view ProductStore::textUtf8(int row, int field) const {
    if (isNull(row, field) || kTextSlot[field] < 0) return {};
    const TextRef& ref = rowAt(row).text[kTextSlot[field]];
    return arena_.at(ref.offset, ref.length);
}

std::optional<std::string_view> ProductStore::barcodeUtf8(int row) const {
    if (isNull(row, kCodigobarra)) return std::nullopt;
    return textUtf8(row, kCodigobarra);
}

QVariant ProductStore::value(int row, int field) const {
    if (isNull(row, field)) return {};
    const Row& r = rowAt(row);
    switch (field) {
        case kCodproduto:
            return r.codproduto;
        case kFatorbaixa:
            return r.fatorbaixa;
        case kPrecocp1:
            return r.precocp1;
        case kPreco:
            return r.preco;
        case kInativo:
            return bool(r.flags & 1);
        case kPrincipal:
            return bool(r.flags & 2);
        default:
            return text(row, field);
    }
}

QString ProductStore::text(int row, int field) const {
    if (isNull(row, field)) return {};
    if (kTextSlot[field] < 0) return value(row, field).toString();
    const std::string_view utf8 = textUtf8(row, field);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<double> ProductStore::number(int row, int field) const {
    if (isNull(row, field)) return std::nullopt;
    const Row& r = rowAt(row);
    switch (field) {
        case kCodproduto:
            return r.codproduto;
        case kFatorbaixa:
            return r.fatorbaixa;
        case kPrecocp1:
            return r.precocp1;
        case kPreco:
            return r.preco;
        default:
            return std::nullopt;
    }
}

int ProductStore::find(const QString& barcode) const { return index_.find(barcode, *this); }

std::size_t ProductStore::overheadBytes() const {
    return sizeof(*this) + chunks_.capacity() * sizeof(chunks_[0]) +
           chunks_.size() * kChunkRows * sizeof(Row) + index_.memoryBytes();
}

}  // namespace tivalo
