/*
 * Shows a product list held by another process, fetching its rows in pages when a view paints
 * them. data() never waits: for a missing page it asks the link and returns an empty text, and the
 * answer stores the page and signals the cells to be painted again. Every request carries the
 * generation it was made for, and answers are compared with the current one, since replace() may
 * have run in between. replace() must come first, as there are no rows or columns before it.
 */
#include "console/remote_product_model.h"

#include <algorithm>

#include "console/service_link.h"

namespace tivalo {

RemoteProductModel::RemoteProductModel(ServiceLink& link, QChar decimalSeparator, QObject* parent)
    : ProductTableModel(parent), link_(link), decimalSeparator_(decimalSeparator) {}

// Clearing asked_ lets the new list's pages be requested even while calls for the old one are on
// their way. The indicator goes to none until indicate() is called for the new generation.
void RemoteProductModel::replace(quint64 generation, quint32 rows) {
    beginResetModel();
    generation_ = generation;
    rows_ = rows;
    current_ = -1;
    pages_.clear();
    recent_.clear();
    asked_.clear();
    endResetModel();
    link_.columns(
        [this, generation](quint64 given, const QList<BusColumn>& columns) {
            // Columns of another list: that list's ProductsReplaced follows.
            if (generation != generation_ || given != generation_) return;
            // A second reset, because the number of columns may change. Pages that arrived before
            // the columns are kept.
            beginResetModel();
            columns_ = columns;
            endResetModel();
            emit columnsArrived();
        },
        {});
}

bool RemoteProductModel::indicate(quint64 generation, int row) {
    if (generation != generation_ || row < 0 || row >= static_cast<int>(rows_)) return false;
    setIndicatedRow(row);
    return true;
}

int RemoteProductModel::displayWidthAt(int column) const {
    return column >= 0 && column < columns_.size() ? columns_.at(column).width : 0;
}

int RemoteProductModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int RemoteProductModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RemoteProductModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_) ||
        index.column() >= columns_.size())
        return {};
    const unsigned kind = columns_.at(index.column()).kind;
    if (role == Qt::TextAlignmentRole) {
        const bool numeric = kind == BusColumn::kInteger || kind == BusColumn::kFloat;
        return QVariant::fromValue(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole) return {};
    // Row 250 is row 50 of page 2, with 100 rows a page.
    const quint32 page = static_cast<quint32>(index.row()) / kPageRows;
    const auto kept = pages_.constFind(page);
    if (kept == pages_.cend()) {
        askPage(page);
        return QString();
    }
    const int inPage = index.row() - static_cast<int>(page * kPageRows);
    // A page may hold fewer rows than asked for, and value() gives an empty text for a cell
    // missing from its row.
    if (inPage >= kept->size()) return QString();
    const QStringList& cells = kept->at(inPage);
    QString text = cells.value(index.column());
    if (kind == BusColumn::kFloat && decimalSeparator_ != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), decimalSeparator_);
    return text;
}

void RemoteProductModel::askPage(quint32 page) const {
    if (asked_.contains(page)) return;
    // Marked before the call, so that the other cells of the page painted meanwhile do not ask
    // again. An error clears the mark only for the same generation; otherwise it would clear the
    // new list's mark for the page of that number.
    asked_.insert(page);
    const quint64 generation = generation_;
    auto* self = const_cast<RemoteProductModel*>(this);
    link_.rows(
        generation, page * kPageRows, kPageRows,
        [self, generation, page](quint32, const QList<QStringList>& cells) {
            self->pageArrived(generation, page, cells);
        },
        [self, generation, page](const ServiceError&) {
            // Replaced: the list's ProductsReplaced follows and resets the
            // model. Busy or away: asked again when next painted.
            if (generation == self->generation_) self->asked_.remove(page);
        });
}

void RemoteProductModel::pageArrived(quint64 generation, quint32 page,
                                     const QList<QStringList>& cells) {
    if (generation != generation_) return;
    asked_.remove(page);
    pages_.insert(page, cells);
    keep(page);
    const int first = static_cast<int>(page * kPageRows);
    // The last page may be short: with 250 rows, page 2 covers rows 200 to 249. Without columns
    // there is no valid index to signal.
    const int last = std::min(static_cast<int>(rows_), first + static_cast<int>(kPageRows)) - 1;
    if (last >= first && !columns_.isEmpty())
        emit dataChanged(index(first, 0), index(last, columnCount() - 1),
                         {Qt::DisplayRole});
}

// Pages are ordered by arrival; painting a kept page does not move it. The 65th page drops the one
// that came longest ago, which is asked for again when next painted.
void RemoteProductModel::keep(quint32 page) {
    recent_.remove(page);
    recent_.push_front(page);
    while (recent_.size() > static_cast<std::size_t>(kKeptPages)) {
        pages_.remove(recent_.back());
        recent_.pop_back();
    }
}

}  // namespace tivalo
