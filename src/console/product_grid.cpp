#include "console/product_grid.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <vector>

#include "catalogue/product_list.h"
#include "console/product_grid_model.h"

namespace tivalo {

namespace {

// The row indicator: a vertical header of fixed width whose size hint is
// that width. QHeaderView works its size hint out from the texts of up to
// 200 sections, and again whenever it is told that a section's text
// changed; the indicator's texts are its glyph or nothing, so its width
// never depends on them.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}
    QSize sizeHint() const override { return {minimumWidth(), defaultSectionSize()}; }
};

}  // namespace

ProductGrid::ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator)
    : QObject(&view),
      view_(view),
      list_(list),
      model_(new ProductGridModel(list, decimalSeparator, this)) {
    view.setVerticalHeader(new RowIndicator(&view));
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
    const int glyphWidth = view.fontMetrics().horizontalAdvance(ProductGridModel::kIndicator);
    indicator->setFixedWidth(glyphWidth + 8);
    indicator->setDefaultAlignment(Qt::AlignCenter);

    // An item view (the table and each of its headers) lays itself out again
    // and repaints whole on any change of header data. The model signals
    // one for the row indicator on every move of the list's current row,
    // hundreds a second when terminals scan that fast, though only the
    // indicator needs repainting, and only when the grid follows (showRow
    // repaints it). The titles change only with a reset of the model, which
    // lays the views out anyway. So no view listens to the model's header
    // changes.
    for (QObject* listener : {static_cast<QObject*>(&view), static_cast<QObject*>(titles),
                              static_cast<QObject*>(indicator)})
        QObject::disconnect(model_, &QAbstractItemModel::headerDataChanged, listener, nullptr);

    follow_.setSingleShot(true);
    follow_.setTimerType(Qt::PreciseTimer);
    connect(&follow_, &QTimer::timeout, this, &ProductGrid::follow);

    // Connected after the model's own slots, so the model has reset first.
    connect(&list, &ProductList::rowsReplaced, this, &ProductGrid::reloaded);
    connect(&list, &ProductList::fieldsChanged, this, &ProductGrid::reloaded);
    connect(&list, &ProductList::currentRowChanged, this, &ProductGrid::followLater);
    connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ProductGrid::rowChosen);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &ProductGrid::keepWidths);
    view.installEventFilter(this);
    reloaded();
}

bool ProductGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_ && event->type() == QEvent::Resize) fitColumns();
    return QObject::eventFilter(watched, event);
}

void ProductGrid::keepWidths() {
    kept_.clear();
    for (int column = 0; column < model_->columnCount(); ++column)
        kept_.push_back({model_->fieldAt(column), view_.columnWidth(column)});
}

void ProductGrid::reloaded() {
    // A reload keeps the widths of the columns that stay (the operator may
    // have changed them); other columns get their own.
    std::vector<Column> columns;
    for (int column = 0; column < model_->columnCount(); ++column)
        columns.push_back({model_->fieldAt(column), 0});
    bool same = columns.size() == kept_.size();
    for (std::size_t i = 0; same && i < columns.size(); ++i)
        same = columns[i].field == kept_[i].field;
    if (same) {
        for (std::size_t i = 0; i < kept_.size(); ++i)
            view_.setColumnWidth(static_cast<int>(i), kept_[i].width);
    } else {
        fitColumns();
    }
    showRow(model_->indicatedRow());
}

void ProductGrid::fitColumns() {
    // A column is as wide as its field's display width in digits, the
    // widest common characters of the grid's texts. When they do not all
    // fit, the widest column gives up the difference (down to a third of
    // its width), so the price stays in view; the operator can widen it.
    const QFontMetrics metrics = view_.fontMetrics();
    const int charWidth =
        std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    const int columns = model_->columnCount();
    std::vector<int> widths;
    int total = 0, widest = -1;
    for (int column = 0; column < columns; ++column) {
        widths.push_back(model_->displayWidthAt(column) * charWidth + 8);
        total += widths.back();
        if (widest < 0 || widths[column] > widths[widest]) widest = column;
    }
    const int room = view_.width() - view_.verticalHeader()->width() - 2 * view_.frameWidth() -
                     view_.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (widest >= 0 && total > room)
        widths[widest] = std::max(widths[widest] / 3, widths[widest] - (total - room));
    for (int column = 0; column < columns; ++column) view_.setColumnWidth(column, widths[column]);
}

void ProductGrid::followLater() {
    if (follow_.isActive()) return;
    const auto since =
        lastMove_.isValid() ? std::chrono::milliseconds(lastMove_.elapsed()) : kFollowInterval;
    follow_.start(std::max(std::chrono::milliseconds(0), kFollowInterval - since));
}

void ProductGrid::followNow() {
    if (!follow_.isActive()) return;
    follow_.stop();
    follow();
}

void ProductGrid::follow() {
    lastMove_.start();
    showRow(model_->indicatedRow());
}

void ProductGrid::showRow(int row) {
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) return;
    // The model has moved the indicator already, with the list. Moving the
    // current index repaints the indicator on the row left and the row
    // reached; but a repaint while the grid lagged behind the list (an
    // expose, a scroll) may have drawn the glyph on a row the list has left
    // since, where the current index never was. So the visible sections, a
    // narrow column of a few dozen, are repainted whole.
    view_.verticalHeader()->viewport()->update();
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
