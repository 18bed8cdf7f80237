// The product grid's cells look as the style's own item delegate paints
// them: the same text at the same place, cut the same way, in the colours
// of a selected, a current and a plain row.
#include "console/product_grid.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTableView>
#include <string>

#include "catalogue/product_list.h"
#include "catalogue/product_store.h"

namespace tivalo::test {
namespace {

// Rows with texts of several lengths, numbers with and without decimals,
// an empty description and a missing price.
std::shared_ptr<const ProductRows> someRows() {
    ProductStore::Builder builder;
    for (int i = 0; i < 60; ++i) {
        // The values refer to these texts until the row is appended.
        const std::string code = std::to_string(i + 1);
        const std::string barcode = "78910001" + std::to_string(10000 + i);
        const std::string descricao = i % 7 == 3 ? std::string()
                                                 : "Café torrado e moído, embalagem " + code +
                                                       (i % 2 ? " kg" : " g – Tijolo à vácuo");
        const std::string box = "CX " + code;
        const std::string precocp1 = std::to_string(i) + ".5";
        const std::string preco = std::to_string(i * 37 % 1000) + ".25";
        ProductRowValues v;
        v[kCodproduto] = FieldValue::of(code);
        v[kCodigobarra] = FieldValue::of(barcode);
        v[kDescricao] = FieldValue::of(descricao);
        v[kDescricaocp1] = FieldValue::of(box);
        v[kUnidademedida] = FieldValue::of("UN");
        v[kPrecocp1] = FieldValue::of(precocp1);
        if (i % 11 != 5) v[kPreco] = FieldValue::of(preco);
        v[kInativo] = FieldValue::of(i % 2 ? "t" : "f");
        v[kPrincipal] = FieldValue::of("f");
        v[kFatorbaixa] = FieldValue::of("1");
        builder.append(v);
    }
    return builder.finish();
}

struct Case {
    const char* name;
    int currentRow;
    int narrowWidth;  // of every column; 0: the widths the grid gives them
    bool focused;
};

class ProductGridPaintTest : public ::testing::TestWithParam<Case> {};

// The grid as the console shows it, painted once with its own cells and
// once with the style's delegate in their place.
QImage paintedGrid(const Case& c, bool styleCells) {
    ProductList list;
    list.replaceRows(someRows());
    QTableView view;
    view.resize(620, 329);
    new ProductGrid(view, list, QLatin1Char(','));
    if (styleCells) view.setItemDelegate(new QStyledItemDelegate(&view));
    view.show();
    QCoreApplication::processEvents();  // shown: the grid has fitted its columns
    if (c.narrowWidth > 0)
        for (int column = 0; column < view.model()->columnCount(); ++column)
            view.setColumnWidth(column, c.narrowWidth);
    list.setCurrentRow(c.currentRow);
    view.findChild<ProductGrid*>()->followNow();
    if (c.focused) {
        view.activateWindow();
        view.setFocus();
    }
    QCoreApplication::processEvents();
    return view.grab().toImage();
}

TEST_P(ProductGridPaintTest, CellsLookAsTheStylePaintsThem) {
    const Case& c = GetParam();
    const QImage ours = paintedGrid(c, false);
    const QImage style = paintedGrid(c, true);
    ASSERT_EQ(ours.size(), style.size());
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) differing += ours.pixel(x, y) != style.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, ProductGridPaintTest,
    ::testing::Values(Case{"first_row", 0, 0, false}, Case{"distant_row", 47, 0, false},
                      Case{"focused", 30, 0, true}, Case{"cut_with_an_ellipsis", 12, 45, false},
                      Case{"cut_and_focused", 12, 45, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tivalo::test
