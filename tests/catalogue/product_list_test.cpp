// QProduto: its fields, its closed state before the first load, the current
// row and the swap of a reload's rows.
#include "catalogue/product_list.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "catalogue/product_store.h"
#include "common/qt/error.h"
#include "recording_host.h"

namespace tivalo {
namespace {

// Drives a ProductList without a server: rows are built in memory by ProductStore::Builder, handed
// over through replaceRows and checked through the list's getters and Qt signals. Only the barcode
// is set in each row, and rows keep the order of the arguments, so a row number is a position in
// the list given. The tests follow the list from closed, through open with or without a current
// row, to a reload. Each test makes its own list, so none depends on what another left behind.
std::shared_ptr<const ProductRows> rowsWithBarcodes(std::initializer_list<const char*> barcodes) {
    ProductStore::Builder builder;
    for (const char* barcode : barcodes) {
        ProductRowValues values;
        values[kCodigobarra] = FieldValue::of(barcode);
        builder.append(values);
    }
    return builder.finish();
}

TEST(ProductList, HasTheFieldsOfTheProductQueryInOrder) {
    const struct {
        const char* name;
        FieldType type;
        int size;
        const char* title;
        bool visible;
        bool readOnly;
        int displayWidth;
    } expected[] = {
        {"codproduto", FieldType::kInteger, 0, "", false, false, 10},
        {"codigobarra", FieldType::kText, 14, "Cód. Barras", true, true, 14},
        {"descricao", FieldType::kText, 50, "Descrição", true, false, 50},
        {"descricaocp1", FieldType::kText, 103, "Descrição", false, true, 50},
        {"unidademedida", FieldType::kText, 10, "", false, false, 10},
        {"precocp1", FieldType::kFloat, 0, "Preço", false, true, 10},
        {"preco", FieldType::kFloat, 0, "Preço", true, false, 10},
        {"inativo", FieldType::kBoolean, 0, "", false, false, 5},
        {"principal", FieldType::kBoolean, 0, "", false, true, 5},
        {"fatorbaixa", FieldType::kInteger, 0, "", false, true, 10},
    };
    ProductList list;
    // Fatal on a mismatch, because the loop below indexes both arrays with the same i.
    ASSERT_EQ(list.fields().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const FieldDef& field = list.fields()[i];
        // Compares addresses, not contents: field i must point at entry i of the shared table,
        // which is what lets constants such as kDescricao index fields(). Only visible is read
        // from the list's own FieldDef, since it can change per list.
        ASSERT_EQ(field.entry, &kProductFields[i]) << i;
        EXPECT_STREQ(field.entry->name, expected[i].name) << i;
        EXPECT_EQ(field.entry->type, expected[i].type) << expected[i].name;
        EXPECT_EQ(field.entry->size, expected[i].size) << expected[i].name;
        EXPECT_STREQ(field.entry->title, expected[i].title) << expected[i].name;
        EXPECT_EQ(field.visible, expected[i].visible) << expected[i].name;
        EXPECT_EQ(field.entry->readOnly, expected[i].readOnly) << expected[i].name;
        EXPECT_EQ(field.entry->displayWidth, expected[i].displayWidth) << expected[i].name;
    }
}

TEST(ProductList, IsClosedUntilTheFirstLoad) {
    ProductList list;
    EXPECT_FALSE(list.active());
    EXPECT_EQ(list.rows(), nullptr);
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.currentRow(), -1);
    // Both calls below must throw this same text. ADD_FAILURE stands after each call, so it is
    // reached only if nothing was thrown.
    const QString message =
        QStringLiteral("QProduto: Cannot perform this operation on a closed dataset");
    try {
        list.first();
        ADD_FAILURE() << "first() on a closed list";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), message);
    }
    try {
        list.locate(QStringLiteral("7891000100103"));
        ADD_FAILURE() << "locate() on a closed list";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(ProductList, LocateMovesToTheRowFoundOrStaysOnTheFirst) {
    ProductList list;
    QSignalSpy moved(&list, &ProductList::currentRowChanged);
    list.replaceRows(rowsWithBarcodes({"111", "222", "333"}));
    EXPECT_TRUE(list.active());
    EXPECT_EQ(list.currentRow(), 0);

    EXPECT_EQ(list.locate(QStringLiteral("333")), 2);
    EXPECT_EQ(list.currentRow(), 2);
    // A miss also moves the current row, here from 2 back to 0. Callers must tell a miss by the
    // returned -1, not by the current row.
    EXPECT_EQ(list.locate(QStringLiteral("999")), -1);
    EXPECT_EQ(list.currentRow(), 0);
    // The moves 0 to 2 and 2 to 0 need at least two signals. Whether opening the list signals as
    // well is left open, so only the last argument is checked.
    ASSERT_GE(moved.count(), 2);
    EXPECT_EQ(moved.last().at(0).toInt(), 0);
}

TEST(ProductList, AnEmptyLoadIsOpenWithNoCurrentRow) {
    ProductList list;
    list.replaceRows(rowsWithBarcodes({}));
    EXPECT_TRUE(list.active());
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_NO_THROW(list.first());
    EXPECT_EQ(list.locate(QStringLiteral("1")), -1);
}

TEST(ProductList, AReloadSwapsTheRowsAndReadersKeepTheOldOnes) {
    ProductList list;
    QSignalSpy replaced(&list, &ProductList::rowsReplaced);
    list.replaceRows(rowsWithBarcodes({"111", "222"}));
    // This shared pointer keeps the first rows alive after the list has let go of them.
    const std::shared_ptr<const ProductRows> old = list.rows();
    // Leaves row 0 first, so that the later check for 0 shows the reload resetting the current
    // row.
    list.setCurrentRow(1);

    list.replaceRows(rowsWithBarcodes({"333"}));
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.currentRow(), 0);
    EXPECT_EQ(old->size(), 2);
    EXPECT_EQ(old->text(1, kCodigobarra), QStringLiteral("222"));

    list.replaceRows(nullptr);  // never closes an open list
    EXPECT_TRUE(list.active());
}

TEST(ProductList, IgnoresRowsOutsideTheList) {
    ProductList list;
    list.replaceRows(rowsWithBarcodes({"111"}));
    // With one row only index 0 exists; a number past the end or below zero leaves the current row
    // alone.
    list.setCurrentRow(5);
    EXPECT_EQ(list.currentRow(), 0);
    list.setCurrentRow(-2);
    EXPECT_EQ(list.currentRow(), 0);
}

TEST(ProductList, SignalsAFieldVisibilityChangeOnlyWhenItChanges) {
    ProductList list;
    QSignalSpy changed(&list, &ProductList::fieldsChanged);
    // The field starts visible, so setting true changes nothing and must stay silent.
    list.setFieldVisible(kDescricao, true);
    EXPECT_EQ(changed.count(), 0);
    list.setFieldVisible(kDescricao, false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(list.fields()[kDescricao].visible);
}

}  // namespace
}  // namespace tivalo
