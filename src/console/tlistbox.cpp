#include "console/tlistbox.h"

#include <QKeyEvent>
#include <algorithm>

namespace tivalo {

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, &TListBox::Click);
}

void TListBox::setEntries(const QStringList& entries, int highlighted) {
    // Refreshed every 3 s with up to 1,022 entries, mostly those it holds:
    // an entry's item is kept, and its text set only when it changed; items
    // are made or removed only when the count changed. Every item has the
    // same size (the list's uniform item sizes use the first item's), wide
    // enough for the longest entry there can be, so no entry is measured.
    if (entrySize_.isEmpty()) {
        entrySize_ = QSize(
            fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255:-2147483648")) + 4,
            kLineHeight);
    }
    const int kept = std::min(count(), static_cast<int>(entries.size()));
    for (int row = 0; row < kept; ++row) {
        QListWidgetItem* entryItem = item(row);
        if (entryItem->text() != entries[row]) entryItem->setText(entries[row]);
    }
    while (count() > entries.size()) delete takeItem(count() - 1);
    for (qsizetype row = kept; row < entries.size(); ++row) {
        auto* entryItem = new QListWidgetItem(entries[row], this);
        entryItem->setSizeHint(entrySize_);
    }
    if (highlighted >= 0 && highlighted < count()) {
        setCurrentRow(highlighted);
    } else {
        setCurrentItem(nullptr);
        clearSelection();
    }
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && currentRow() >= 0) emit Click();
}

}  // namespace tivalo
