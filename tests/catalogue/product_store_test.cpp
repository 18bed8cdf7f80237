// The product rows of one load and their barcode index, without a server.
#include "catalogue/product_store.h"

#include <gtest/gtest.h>

#include <QVariant>
#include <cmath>
#include <string>
#include <vector>

#include "common/qt/error.h"
#include "recording_host.h"

namespace tivalo {
namespace {

// A row as the server sends it; nullopt for NULL.
struct RowText {
    // Indexed by the product field constants. A default RowText has nullopt in every place, so it
    // stands for a row of NULLs.
    std::optional<std::string> values[kProductFieldCount];
};

// Gives a row that the store accepts, so a test changes just the field it is about. One
// description and one price fill both the plain and the cp1 fields; fatorbaixa is NULL.
RowText product(std::string barcode, std::string descricao = "Arroz", std::string preco = "1.00") {
    RowText row;
    row.values[kCodproduto] = "1";
    row.values[kCodigobarra] = std::move(barcode);
    row.values[kDescricao] = descricao;
    row.values[kDescricaocp1] = descricao;
    row.values[kUnidademedida] = "UN";
    row.values[kPrecocp1] = preco;
    row.values[kPreco] = preco;
    row.values[kInativo] = "f";
    row.values[kPrincipal] = "f";
    row.values[kFatorbaixa] = std::nullopt;
    return row;
}

// Keeps NULL apart from empty text: nullopt becomes a default FieldValue, while "" goes through
// FieldValue::of as a present value. An Error thrown on the way reaches the caller, which the
// refusal test relies on.
void append(ProductStore::Builder& builder, const RowText& row) {
    ProductRowValues values;
    for (int f = 0; f < kProductFieldCount; ++f) {
        values[f] = row.values[f] ? FieldValue::of(*row.values[f]) : FieldValue{};
    }
    builder.append(values);
}

std::shared_ptr<const ProductStore> build(const std::vector<RowText>& rows) {
    ProductStore::Builder builder;
    for (const RowText& row : rows) append(builder, row);
    return builder.finish();
}

TEST(ProductStore, KeepsRowsInOrderWithTheirTypesAndNulls) {
    RowText full;
    const char* text[] = {"42",
                          "7891000100103",
                          "Café torrado moído extra forte",
                          "Café torrado moído extra forte - CX 12",
                          "KG",
                          "10.5",
                          "126.00",
                          "t",
                          "f",
                          "12"};
    // The texts stand in the order of the field constants, so text[f] belongs to field f.
    for (int f = 0; f < kProductFieldCount; ++f) full.values[f] = text[f];
    RowText empty;  // every field NULL

    const auto store = build({full, empty});
    ASSERT_EQ(store->size(), 2);

    EXPECT_EQ(store->value(0, kCodproduto), QVariant(42));
    // The type is checked apart from the value because QVariant can compare numbers of different
    // types as equal.
    EXPECT_EQ(store->value(0, kCodproduto).typeId(), QMetaType::Int);
    EXPECT_EQ(store->text(0, kCodigobarra), QStringLiteral("7891000100103"));
    EXPECT_EQ(store->text(0, kDescricao), QStringLiteral("Café torrado moído extra forte"));
    EXPECT_EQ(store->value(0, kDescricaocp1).toString(),
              QStringLiteral("Café torrado moído extra forte - CX 12"));
    EXPECT_EQ(store->value(0, kDescricaocp1).typeId(), QMetaType::QString);
    EXPECT_EQ(store->text(0, kUnidademedida), QStringLiteral("KG"));
    EXPECT_EQ(store->number(0, kPrecocp1), 10.5);
    EXPECT_EQ(store->value(0, kPreco).typeId(), QMetaType::Double);
    EXPECT_EQ(store->number(0, kPreco), 126.0);
    EXPECT_EQ(store->value(0, kInativo), QVariant(true));
    EXPECT_EQ(store->value(0, kPrincipal), QVariant(false));
    EXPECT_EQ(store->value(0, kPrincipal).typeId(), QMetaType::Bool);
    EXPECT_EQ(store->number(0, kFatorbaixa), 12.0);
    for (int f = 0; f < kProductFieldCount; ++f) EXPECT_FALSE(store->isNull(0, f)) << f;

    // NULL shows as an invalid QVariant, an empty QString and no number. The empty string alone
    // does not prove a NULL; isNull does.
    for (int f = 0; f < kProductFieldCount; ++f) {
        EXPECT_TRUE(store->isNull(1, f)) << f;
        EXPECT_FALSE(store->value(1, f).isValid()) << f;
        EXPECT_EQ(store->text(1, f), QString()) << f;
        EXPECT_EQ(store->number(1, f), std::nullopt) << f;
    }
}

TEST(ProductStore, AnEmptyTextIsNotNull) {
    RowText row = product("1");
    row.values[kDescricao] = "";
    row.values[kDescricaocp1] = "";
    const auto store = build({row});
    EXPECT_FALSE(store->isNull(0, kDescricao));
    EXPECT_TRUE(store->value(0, kDescricao).isValid());
    // The text reads the same as for NULL, so only isNull and value() tell the two apart.
    EXPECT_EQ(store->text(0, kDescricaocp1), QString());
}

TEST(ProductStore, KeepsADescriptionThatEqualsThePlainOneOnlyOnce) {
    RowText same = product("1", "Feijão carioca 1kg");
    RowText extended = product("2", "Feijão carioca 1kg");
    extended.values[kDescricaocp1] = "Feijão carioca 1kg - FARDO 10";
    const auto store = build({same, extended});
    EXPECT_EQ(store->text(0, kDescricaocp1), QStringLiteral("Feijão carioca 1kg"));
    EXPECT_EQ(store->text(1, kDescricaocp1), QStringLiteral("Feijão carioca 1kg - FARDO 10"));
    // Only the text fields count, in UTF-8 bytes. The plain description takes 19 bytes, as "ã"
    // needs two. Row 0 holds 1 + 19 + 2 = 22 bytes and row 1 holds 1 + 19 + 30 + 2 = 52, 74 in
    // all. Storing the repeated description of row 0 again would give 93.
    const std::size_t bytes =
        std::string("1Feijão carioca 1kgUN").size() +
        std::string("2Feijão carioca 1kgFeijão carioca 1kg - FARDO 10UN").size();
    EXPECT_EQ(store->storedTextBytes(), bytes);
}

TEST(ProductStore, ReadsNumericTextAsFloatingPoint) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"0", 0.0},
                 {"12.50", 12.5},
                 {"3.333", 3.333},
                 {"-1.25", -1.25},
                 {"1234567890.12", 1234567890.12},
                 {"0.00", 0.0},
                 {"10", 10.0}};
    for (const auto& c : cases) {
        // The comparison is exact, so the parsed double must be the very one the compiler makes
        // from the literal, also for 3.333.
        const auto store = build({product("1", "x", c.text)});
        EXPECT_EQ(store->number(0, kPreco), c.value) << c.text;
    }
    const auto nan = build({product("1", "x", "NaN")});
    // NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*nan->number(0, kPreco)));
}

TEST(ProductStore, RefusesValuesItsFieldsCannotHold) {
    // The cases cover letters and a fraction in an integer field, 2147483648 (one above the
    // largest 32-bit int), empty text where a number is due, a decimal comma, 1e999, which is too
    // large for a double, and a boolean spelled out instead of "t" or "f".
    const struct {
        int field;
        const char* text;
        const char* message;
    } cases[] = {
        {kCodproduto, "abc", "QProduto: 'abc' is not a valid value for field 'codproduto'"},
        {kCodproduto, "12.5", "QProduto: '12.5' is not a valid value for field 'codproduto'"},
        {kCodproduto, "2147483648",
         "QProduto: '2147483648' is not a valid value for field 'codproduto'"},
        {kFatorbaixa, "", "QProduto: '' is not a valid value for field 'fatorbaixa'"},
        {kPreco, "1,5", "QProduto: '1,5' is not a valid value for field 'preco'"},
        {kPrecocp1, "1e999", "QProduto: '1e999' is not a valid value for field 'precocp1'"},
        {kInativo, "true", "QProduto: 'true' is not a valid value for field 'inativo'"},
    };
    for (const auto& c : cases) {
        RowText row = product("1");
        row.values[c.field] = c.text;
        // A new builder for each case keeps a refused row from touching the next one. The error
        // must come from appending the row, as finish() is not called.
        ProductStore::Builder builder;
        try {
            append(builder, row);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.text;
        }
    }
}

TEST(ProductStore, OutOfRangeRowsAndFieldsReadAsNull) {
    const auto store = build({product("1")});
    // The store has row 0 alone, so row 1 is the first past the end, and kProductFieldCount is the
    // first field number past the end.
    EXPECT_TRUE(store->isNull(1, kDescricao));
    EXPECT_TRUE(store->isNull(-1, kDescricao));
    EXPECT_TRUE(store->isNull(0, kProductFieldCount));
    EXPECT_EQ(store->text(5, kDescricao), QString());
}

// Texts are kept in 1 MiB blocks: texts on either side of a block's end and
// a text longer than a block come back whole.
TEST(ProductStore, KeepsTextsAcrossBlocksAndLongerThanABlock) {
    std::vector<RowText> rows;
    std::vector<std::string> descriptions;
    for (int i = 0; i < 30000; ++i) {
        // The tail of 0 to 60 letters varies the lengths, so texts meet a block's end at uneven
        // places. At about 46 bytes each, the 30,000 descriptions alone outgrow one block.
        descriptions.push_back("Descrição " + std::to_string(i) + std::string(i % 61, 'x'));
    }
    // Placed among the short texts, so that those stored before and after the long one are checked
    // too.
    descriptions[12345] = std::string(3 << 20, 'y');  // 3 MiB
    for (int i = 0; i < 30000; ++i) rows.push_back(product(std::to_string(i), descriptions[i]));
    const auto store = build(rows);
    ASSERT_EQ(store->size(), 30000);
    for (int i = 0; i < 30000; ++i) {
        // Compares the UTF-8 bytes. The fatal check stops at the first wrong row instead of
        // reporting thousands.
        ASSERT_EQ(store->textUtf8(i, kDescricao), descriptions[i]) << i;
        ASSERT_EQ(store->textUtf8(i, kCodigobarra), std::to_string(i)) << i;
    }
}

// The barcodes of the rows, in query order, and what each lookup gives.
TEST(BarcodeIndex, FindsTheFirstRowOfTheBarcodeIgnoringCaseOnly) {
    const std::vector<std::string> barcodes = {
        "abc12",  // 0
        "ABC12",  // 1: same key as row 0, which wins
        "123",    // 2
        "12-3",   // 3
        " 7",     // 4
        "Café",   // 5
        "CAFÉ",   // 6: same key as row 5
        "cafe",   // 7: no accent, another key
        "ÇÃO",    // 8
        "k",      // 9
        "123",    // 10: a later duplicate
    };
    std::vector<RowText> rows;
    // A row's number is its barcode's position in the list above, the number the lookups must
    // return.
    for (const std::string& b : barcodes) rows.push_back(product(b));
    const auto store = build(rows);

    const struct {
        const char* probe;
        int row;
    } cases[] = {
        {"abc12", 0}, {"ABC12", 0}, {"aBc12", 0}, {"abc12 ", -1}, {"abc1", -1},
        {"12", -1},   {"123", 2},   {"1234", -1}, {"12-3", 3},    {"123-", -1},
        {"7", -1},    {" 7", 4},    {"café", 5},  {"CAFÉ", 5},    {"CAFE", 7},
        {"ção", 8},   {"CÃO", -1},  {"K", 9},     {"\u212A", 9},  {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->find(QString::fromUtf8(c.probe)), c.row) << c.probe;
    }
}

TEST(BarcodeIndex, NullBarcodesAreNotFound) {
    RowText row = product("x");
    row.values[kCodigobarra] = std::nullopt;
    const auto store = build({row});
    // A null probe must not match the NULL barcode.
    EXPECT_EQ(store->find(QString()), -1);
    EXPECT_EQ(store->find(QStringLiteral("x")), -1);
}

TEST(BarcodeIndex, AnEmptyListFindsNothing) {
    const auto store = build({});
    EXPECT_EQ(store->size(), 0);
    EXPECT_EQ(store->find(QStringLiteral("7891000100103")), -1);
}

// Many rows, so that hash collisions and long probe runs occur: each of
// 50,000 barcodes appears twice (once in upper case) and its first row wins.
TEST(BarcodeIndex, FirstRowWinsAcrossALargeList) {
    constexpr int kCodes = 50000;
    ProductStore::Builder builder;
    for (int i = 0; i < 2 * kCodes; ++i) {
        // Rows 0 to 49,999 hold x0 to x49999 and the next 50,000 hold X0 to X49999. Code 7 is thus
        // in rows 7 and 50,007.
        const int code = i % kCodes;
        std::string barcode = "x" + std::to_string(code);
        if (i >= kCodes) barcode[0] = 'X';
        append(builder, product(barcode));
    }
    const auto store = builder.finish();
    for (int code = 0; code < kCodes; ++code) {
        // The probe is spelled like the later copy, yet must give the earlier row: X7 gives 7, not
        // 50,007.
        ASSERT_EQ(store->find(QStringLiteral("X%1").arg(code)), code) << code;
    }
    // x50000 was never added, so a search that fails must also come to an end in a large index.
    EXPECT_EQ(store->find(QStringLiteral("x%1").arg(kCodes)), -1);
}

}  // namespace
}  // namespace tivalo
