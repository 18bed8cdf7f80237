#include "console/product_grid.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <vector>

#include "catalogue/product_list.h"
#include "console/product_grid_model.h"
#include "engine/answer_first.h"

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

// The column titles. The grid selects whole rows, so while a row is
// selected every title is highlighted, whichever row it is: a move of the
// selection from one row to another changes no title, and the titles are
// not repainted for it (an item view repaints the part of each header that
// a selection change covers, here all of the titles).
class ColumnTitles : public QHeaderView {
public:
    explicit ColumnTitles(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override {
        if (!selected.isEmpty() && !deselected.isEmpty()) return;
        QHeaderView::selectionChanged(selected, deselected);
    }
};

}  // namespace

// Paints the grid's cells as the style's item delegate does (the panel, its
// selection colour, the text at the model's alignment, cut with an ellipsis
// when it does not fit, the focus frame), but with each cell's text laid out
// once: the style lays out and measures a cell's text twice every time it
// paints it, most of the time of a repaint. A cell's laid-out text is kept
// until the rows are replaced or changed, the font changes or the column becomes too
// narrow for it, so that a repaint of rows shown before (a scroll of a few
// rows, the selection's move, an expose) lays out no text at all; after a
// move to a distant row each new cell is laid out once.
class ProductCellDelegate final : public QStyledItemDelegate {
public:
    explicit ProductCellDelegate(QAbstractItemView& view) : QStyledItemDelegate(&view) {}

    void forget() { cells_.clear(); }

    // Told of each cell as it is painted (ProductGrid::pollWhilePainting).
    void answerFirst(AnswerFirst& answerFirst) { answerFirst_ = &answerFirst; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (answerFirst_) answerFirst_->cellPainting(index.row());
        QStyleOptionViewItem cell(option);
        cell.index = index;
        const QWidget* widget = cell.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        painter->save();
        painter->setClipRect(cell.rect);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);

        QPalette::ColorGroup group =
            cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect room = cell.rect.adjusted(margin, 0, -margin, 0);
        const Text& text = textOf(index, cell, room.width());
        if (!text.empty) {
            painter->setFont(font_);
            painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                          ? QPalette::HighlightedText
                                                          : QPalette::Text));
            // Across, at the fraction of a pixel the style's own text layout
            // would start at; down, centred as the style centres its line.
            const QRect line = QStyle::alignedRect(cell.direction, text.alignment,
                                                   QSize(room.width(), text.height), room);
            qreal x = room.x();
            if (text.alignment & Qt::AlignRight) {
                x += room.width() - text.width;
            } else if (text.alignment & Qt::AlignHCenter) {
                x += (room.width() - text.width) / 2;
            }
            painter->drawStaticText(QPointF(x, line.y()), text.laidOut);
        }

        if (cell.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(cell);
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor =
                cell.palette.color(group, cell.state & QStyle::State_Selected ? QPalette::Highlight
                                                                              : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        painter->restore();
    }

private:
    struct Text {
        QStaticText laidOut;
        qreal width = 0;  // of the text as laid out
        int height = 0;   // of its line
        Qt::Alignment alignment;
        int room = 0;  // the width it was cut for, when it was cut
        bool cut = false;
        bool empty = true;
    };

    const Text& textOf(const QModelIndex& index, const QStyleOptionViewItem& cell, int room) const {
        if (cell.font != font_) {
            cells_.clear();
            font_ = cell.font;
        }
        const quint64 key = (static_cast<quint64>(index.row()) << 16) |
                            static_cast<quint64>(index.column() & 0xFFFF);
        const auto kept = cells_.constFind(key);
        if (kept != cells_.cend() &&
            (kept->cut ? kept->room == room : std::ceil(kept->width) <= room))
            return *kept;
        // The cells of a few screens of rows are kept: the grid shows about
        // twenty rows, and follows lookups all over the list.
        if (cells_.size() >= kKeptCells) cells_.clear();

        Text text;
        const QString whole = index.data(Qt::DisplayRole).toString();
        const QVariant alignment = index.data(Qt::TextAlignmentRole);
        text.alignment = QStyle::visualAlignment(
            cell.direction, alignment.isValid() ? Qt::Alignment(alignment.toInt())
                                                : Qt::Alignment(cell.displayAlignment));
        text.empty = whole.isEmpty();
        if (!text.empty) {
            text.laidOut = laidOut(whole);
            if (std::ceil(text.laidOut.size().width()) > room) {
                const QFontMetrics metrics(font_);
                const auto* view = qobject_cast<const QAbstractItemView*>(cell.widget);
                text.laidOut = laidOut(
                    metrics.elidedText(whole, view ? view->textElideMode() : Qt::ElideRight, room));
                text.cut = true;
                text.room = room;
            }
            text.width = text.laidOut.size().width();
            text.height = QFontMetrics(font_).height();
        }
        return *cells_.insert(key, std::move(text));
    }

    QStaticText laidOut(const QString& text) const {
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font_);
        return laid;
    }

    static constexpr qsizetype kKeptCells = 1024;
    AnswerFirst* answerFirst_ = nullptr;
    mutable QFont font_;
    mutable QHash<quint64, Text> cells_;
};

ProductCellDelegate* setUpProductView(QTableView& view, QAbstractItemModel& model) {
    view.setHorizontalHeader(new ColumnTitles(&view));
    view.setVerticalHeader(new RowIndicator(&view));
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setShowGrid(true);
    view.setTabKeyNavigation(true);
    view.setWordWrap(false);
    auto* cells = new ProductCellDelegate(view);
    view.setItemDelegate(cells);
    // Texts laid out before a reset or a change of cells are not shown again.
    QObject::connect(&model, &QAbstractItemModel::modelReset, cells, [cells] { cells->forget(); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, cells, [cells] { cells->forget(); });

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
        QObject::disconnect(&model, &QAbstractItemModel::headerDataChanged, listener, nullptr);

    return cells;
}

void fitProductColumns(QTableView& view, const std::function<int(int column)>& displayWidth) {
    // A column is as wide as its field's display width in digits, the
    // widest common characters of the grid's texts. When they do not all
    // fit, the widest column gives up the difference (down to a third of
    // its width), so the price stays in view; the operator can widen it.
    const QFontMetrics metrics = view.fontMetrics();
    const int charWidth =
        std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    const int columns = view.model() ? view.model()->columnCount() : 0;
    std::vector<int> widths;
    int total = 0, widest = -1;
    for (int column = 0; column < columns; ++column) {
        widths.push_back(displayWidth(column) * charWidth + 8);
        total += widths.back();
        if (widest < 0 || widths[column] > widths[widest]) widest = column;
    }
    const int room = view.width() - view.verticalHeader()->width() - 2 * view.frameWidth() -
                     view.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (widest >= 0 && total > room)
        widths[widest] = std::max(widths[widest] / 3, widths[widest] - (total - room));
    for (int column = 0; column < columns; ++column) view.setColumnWidth(column, widths[column]);
}

void showProductRow(QTableView& view, int row) {
    const QAbstractItemModel* model = view.model();
    if (!model || row < 0 || row >= model->rowCount() || model->columnCount() == 0) return;
    // The model has moved the indicator already. Moving the current index
    // repaints the indicator on the row left and the row reached; but a
    // repaint while the grid lagged behind the list (an expose, a scroll)
    // may have drawn the glyph on a row the list has left since, where the
    // current index never was. So the visible sections, a narrow column of
    // a few dozen, are repainted whole.
    view.verticalHeader()->viewport()->update();
    const QModelIndex index = model->index(row, 0);
    view.selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.scrollTo(index);
}

ProductGrid::ProductGrid(QTableView& view, ProductList& list, QChar decimalSeparator)
    : QObject(&view),
      view_(view),
      list_(list),
      model_(new ProductGridModel(list, decimalSeparator, this)),
      cells_(setUpProductView(view, *model_)) {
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
    fitProductColumns(view_, [this](int column) { return model_->displayWidthAt(column); });
}

void ProductGrid::pollWhilePainting(AnswerFirst& answerFirst) {
    cells_->answerFirst(answerFirst);
}

void ProductGrid::followLater() {
    if (follow_.isActive()) return;
    const auto since = lastMove_ ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - *lastMove_)
                                 : kFollowInterval;
    follow_.start(std::max(std::chrono::milliseconds(0), kFollowInterval - since));
}

void ProductGrid::followNow() {
    if (!follow_.isActive()) return;
    follow_.stop();
    follow();
}

void ProductGrid::follow() {
    lastMove_ = std::chrono::steady_clock::now();
    showRow(model_->indicatedRow());
}

void ProductGrid::showRow(int row) {
    following_ = true;
    showProductRow(view_, row);
    following_ = false;
}

void ProductGrid::rowChosen(const QModelIndex& current) {
    if (following_ || !current.isValid()) return;
    list_.setCurrentRow(current.row());
}

}  // namespace tivalo
