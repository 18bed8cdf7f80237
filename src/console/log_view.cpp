#include "console/log_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

namespace tivalo {

LogView::LogView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setWordWrap(false);
    setEditTriggers(NoEditTriggers);
    setDragDropMode(NoDragDrop);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setVerticalScrollMode(ScrollPerItem);  // the bar counts rows (rowsGone)

    // The range grows once the view has laid out the new rows (only while it
    // is shown), and a view at its end goes to the new end then.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (atEnd_) bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { atEnd_ = value == bar->maximum(); });
}

void LogView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model())
        disconnect(old, &QAbstractItemModel::rowsRemoved, this, &LogView::rowsGone);
    QListView::setModel(model);
    if (model) connect(model, &QAbstractItemModel::rowsRemoved, this, &LogView::rowsGone);
}

void LogView::rowsGone(const QModelIndex& parent, int first, int last) {
    // The bar counts rows: a view scrolled up moves up by the rows that went
    // above what it shows, so that it goes on showing the same lines.
    if (atEnd_ || parent.isValid()) return;
    QScrollBar* bar = verticalScrollBar();
    const int above = std::min(last + 1, bar->value()) - first;
    if (above > 0) bar->setValue(bar->value() - above);
}

QString LogView::selectedText() const {
    if (!selectionModel()) return {};
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& row : rows) lines << row.data(Qt::DisplayRole).toString();
    return lines.join(u'\n');
}

void LogView::copySelection() {
    if (!selectionModel() || !selectionModel()->hasSelection()) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace tivalo
