// The product grid's model over the product list.
#include "console/product_grid_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <array>
#include <vector>

#include "catalogue/product_list.h"
#include "recording_presenter.h"

namespace tivalo::test {
namespace {

// Rows held as QVariants, one per field (a null QVariant for NULL).
class Rows : public ProductRows {
public:
    using Row = std::array<QVariant, kProductFieldCount>;
    // Takes the rows by value and moves them in, so a caller can pass a temporary vector without a
    // second copy of every QVariant.
    explicit Rows(std::vector<Row> rows) : rows_(std::move(rows)) {}

    int size() const override { return static_cast<int>(rows_.size()); }
    // Row and field index straight into the containers with no range check, so callers must stay
    // within size() and kProductFieldCount.
    bool isNull(int row, int field) const override { return rows_[row][field].isNull(); }
    QVariant value(int row, int field) const override { return rows_[row][field]; }
    QString text(int row, int field) const override { return rows_[row][field].toString(); }
    std::optional<double> number(int row, int field) const override {
        if (isNull(row, field)) return std::nullopt;
        return rows_[row][field].toDouble();
    }
    // Scans from the top and returns the first row whose barcode matches, ignoring case, or -1
    // when none does. A NULL barcode compares as empty text.
    int find(const QString& barcode) const override {
        for (int row = 0; row < size(); ++row)
            if (rows_[row][kCodigobarra].toString().compare(barcode, Qt::CaseInsensitive) == 0)
                return row;
        return -1;
    }

private:
    std::vector<Row> rows_;
};

// Builds one row from the few values a test varies and derives the two cp1 fields from them:
// "Feijão" gives "Feijão - CX 12", and a price of 12.5 gives 12.5 / 12. A NULL description or
// price leaves its derived field NULL too.
Rows::Row row(int cod, QVariant barcode, QVariant descricao, QVariant preco,
              QVariant inativo = false) {
    Rows::Row r;
    r[kCodproduto] = cod;
    r[kCodigobarra] = barcode;
    r[kDescricao] = descricao;
    r[kDescricaocp1] = descricao.isNull() ? QVariant() : descricao.toString() + " - CX 12";
    r[kUnidademedida] = QStringLiteral("UN");
    // Dividing a NULL price would store 0, and the cell would then show a number where the tests
    // expect empty text.
    r[kPrecocp1] = preco.isNull() ? QVariant() : preco.toDouble() / 12;
    r[kPreco] = preco;
    r[kInativo] = inativo;
    r[kPrincipal] = false;
    r[kFatorbaixa] = 1;
    return r;
}

// Covers the NULL cases: row 0 is complete, row 1 has no description, and row 2 has no price and
// is the only inactive one.
std::shared_ptr<const ProductRows> threeRows() {
    return std::make_shared<Rows>(std::vector<Rows::Row>{
        row(1, QStringLiteral("7891000100103"), QStringLiteral("Café torrado"), 12.5),
        row(2, QStringLiteral("7896006711117"), QVariant(), 10.0),
        row(3, QStringLiteral("7896012345678"), QStringLiteral("Feijão"), QVariant(), true),
    });
}

// Walks the model's columns, which are the visible fields only, so a position in the result equals
// a field number only when all fields are shown.
QStringList rowTexts(const ProductGridModel& model, int r) {
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c) out << model.index(r, c).data().toString();
    return out;
}

QStringList titles(const ProductGridModel& model) {
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c)
        out << model.headerData(c, Qt::Horizontal).toString();
    return out;
}

TEST(ProductGridModel, IsEmptyWhileTheListIsClosed) {
    ProductList list;
    ProductGridModel model(list, QLatin1Char(','));
    EXPECT_EQ(model.rowCount(), 0);
    // A list that never received rows has no columns either, unlike one given an empty set of
    // rows, which keeps them.
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(ProductGridModel, ShowsTheVisibleFieldsInOrderWithTheirTitles) {
    ProductList list;
    ProductGridModel model(list, QLatin1Char(','));
    list.replaceRows(threeRows());

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(titles(model), (QStringList{"Cód. Barras", "Descrição", "Preço"}));
    EXPECT_EQ(rowTexts(model, 0), (QStringList{"7891000100103", "Café torrado", "12,5"}))
        << "numbers in the general format, without R$";
    EXPECT_EQ(rowTexts(model, 1), (QStringList{"7896006711117", "", "10"})) << "NULL: empty";
    EXPECT_EQ(rowTexts(model, 2), (QStringList{"7896012345678", "Feijão", ""}));
}

TEST(ProductGridModel, FormatsEveryKindOfField) {
    ProductList list;
    // With every field visible, column numbers and field constants coincide; the kPrecocp1 lookup
    // and the alignment checks below rely on that.
    for (int field = 0; field < kProductFieldCount; ++field) list.setFieldVisible(field, true);
    ProductGridModel model(list, QLatin1Char('.'));
    list.replaceRows(threeRows());

    ASSERT_EQ(model.columnCount(), kProductFieldCount);
    EXPECT_EQ(rowTexts(model, 2), (QStringList{"3", "7896012345678", "Feijão", "Feijão - CX 12",
                                               "UN", "", "", "True", "False", "1"}));
    // 12.5 / 12 is 1.041666..., so one digit before the point leaves fourteen after it, the last
    // rounded up to 7.
    EXPECT_EQ(rowTexts(model, 0)[kPrecocp1], "1.04166666666667") << "15 significant digits";
    const auto alignment = [&](int column) {
        return model.index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    };
    EXPECT_TRUE(alignment(kPreco) & Qt::AlignRight);
    EXPECT_TRUE(alignment(kCodproduto) & Qt::AlignRight);
    EXPECT_TRUE(alignment(kDescricao) & Qt::AlignLeft);
}

TEST(ProductGridModel, IsReadOnly) {
    ProductList list;
    ProductGridModel model(list, QLatin1Char(','));
    list.replaceRows(threeRows());
    const QModelIndex cell = model.index(0, 1);
    EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(cell, QStringLiteral("x")));
    EXPECT_EQ(cell.data().toString(), "Café torrado");
}

TEST(ProductGridModel, ResetsWhenTheRowsOrTheVisibleFieldsChange) {
    ProductList list;
    ProductGridModel model(list, QLatin1Char(','));
    // Attached after the model is built, so it counts only what the list's changes cause.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    list.replaceRows(threeRows());
    EXPECT_EQ(resets.count(), 1);

    // The extended-description flag's columns.
    list.setFieldVisible(kDescricao, false);
    list.setFieldVisible(kPreco, false);
    list.setFieldVisible(kDescricaocp1, true);
    list.setFieldVisible(kPrecocp1, true);
    // The titles match those of the fields just hidden, so they cannot show that the swap
    // happened. The cell texts and fieldAt() do: row 1's price is now 10 / 12 instead of 10.
    EXPECT_EQ(titles(model), (QStringList{"Cód. Barras", "Descrição", "Preço"}));
    EXPECT_EQ(rowTexts(model, 1), (QStringList{"7896006711117", "", "0,833333333333333"}));
    EXPECT_EQ(model.fieldAt(1), kDescricaocp1);
    EXPECT_EQ(model.displayWidthAt(1), 50);

    list.replaceRows(std::make_shared<Rows>(std::vector<Rows::Row>{}));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3) << "an open, empty list keeps its columns";
}

TEST(ProductGridModel, MarksTheCurrentRowInTheRowIndicator) {
    ProductList list;
    ProductGridModel model(list, QLatin1Char(','));
    list.replaceRows(threeRows());
    // Reads the vertical header afresh on each call, so the same lambda serves before and after
    // the current row moves.
    const auto indicators = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.headerData(r, Qt::Vertical).toString();
        return out;
    };
    EXPECT_EQ(indicators(), (QStringList{"\u25B8", "", ""}));
    EXPECT_EQ(model.indicatedRow(), 0);

    QSignalSpy changes(&model, &QAbstractItemModel::headerDataChanged);
    // locate() both returns the row it found and makes it current, which is what moves the mark
    // from row 0 to row 2.
    EXPECT_EQ(list.locate(QStringLiteral("7896012345678")), 2);
    EXPECT_EQ(indicators(), (QStringList{"", "", "\u25B8"}));
    EXPECT_EQ(model.indicatedRow(), 2);
    // A lower bound, because the old and the new row may be announced together or separately.
    EXPECT_GE(changes.count(), 1);

    list.replaceRows(std::make_shared<Rows>(std::vector<Rows::Row>{}));
    EXPECT_EQ(model.indicatedRow(), -1) << "an empty list has no current row";
}

// Some products changed: the rows show in place without a reset, the
// view is told of rows going or coming at the end, and the current row
// keeps its number.
TEST(ProductGridModel, ChangedProductsShowInPlaceWithoutAReset) {
    ProductList list;
    list.replaceRows(threeRows());
    ProductGridModel model(list, QLatin1Char(','));
    // Row 1 is product 2, the one about to disappear, so the current row has to outlive its own
    // product.
    list.setCurrentRow(1);
    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Product 2 gone, product 3 repriced.
    list.applyChanges(std::make_shared<Rows>(std::vector<Rows::Row>{
        row(1, QStringLiteral("7891000100103"), QStringLiteral("Café torrado"), 12.5),
        row(3, QStringLiteral("7896012345678"), QStringLiteral("Feijão"), 8.25, true),
    }));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    // Argument 1 of rowsRemoved is the first row removed. It is 2, not product 2's old row 1:
    // product 3's values move up into row 1 and the surplus last row goes.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(rowTexts(model, 1), (QStringList{"7896012345678", "Feijão", "8,25"}));
    // The mark stays on row 1, which now holds product 3.
    EXPECT_EQ(model.indicatedRow(), 1);

    // A product added: at the end.
    list.applyChanges(std::make_shared<Rows>(std::vector<Rows::Row>{
        row(1, QStringLiteral("7891000100103"), QStringLiteral("Café torrado"), 12.5),
        row(3, QStringLiteral("7896012345678"), QStringLiteral("Feijão"), 8.25, true),
        row(4, QStringLiteral("7890000000004"), QStringLiteral("Sal"), 2.0),
    }));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // Two rows were left, so the added product goes in at index 2, after the last of them.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(rowTexts(model, 2), (QStringList{"7890000000004", "Sal", "2"}));
}

}  // namespace
}  // namespace tivalo::test
