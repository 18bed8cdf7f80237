#include "console/product_grid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>

#include "catalogue/product_list.h"
#include "console/product_grid_model.h"

namespace tivalo {

ProductGrid::ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator)
    : QObject(&view), view_(view), list_(list),
      model_(new ProductGridModel(list, decimalSeparator, this)) {
    view.setModel(model_);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setShowGrid(true);
    view.setTabKeyNavigation(true);
    view.setWordWrap(false);

    QHeaderView* titles = view.horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setHighlightSections(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);

    QHeaderView* indicator = view.verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(view.fontMetrics().height() + 4);
    indicator->setFixedWidth(view.fontMetrics().horizontalAdvance(QStringLiteral("\u25B8")) + 8);
    indicator->setDefaultAlignment(Qt::AlignCenter);

    // Connected after the model's own slots, so the model has reset first.
    connect(&list, &ProductList::rowsReplaced, this, &ProductGrid::reloaded);
    connect(&list, &ProductList::fieldsChanged, this, &ProductGrid::reloaded);
    connect(&list, &ProductList::currentRowChanged, this, &ProductGrid::showRow);
    connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ProductGrid::rowChosen);
    reloaded();
}

void ProductGrid::reloaded() {
    // Digits are the widest common characters of the grid's texts.
    const QFontMetrics metrics = view_.fontMetrics();
    const int charWidth =
        std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    for (int column = 0; column < model_->columnCount(); ++column)
        view_.setColumnWidth(column, model_->displayWidthAt(column) * charWidth + 8);
    showRow(list_.currentRow());
}

void ProductGrid::showRow(int row) {
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) return;
    following_ = true;
    const QModelIndex index = model_->index(row, 0);
    view_.selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_.scrollTo(index);
    following_ = false;
}

void ProductGrid::rowChosen(const QModelIndex& current) {
    if (following_ || !current.isValid()) return;
    list_.setCurrentRow(current.row());
}

}  // namespace tivalo
