#include "console/tlistbox.h"

#include <QKeyEvent>

namespace tivalo {

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, &TListBox::Click);
}

void TListBox::setEntries(const QStringList& entries, int highlighted) {
    // Refreshed every 3 s, mostly with the entries it holds: the items are
    // made again only when one changed (each costs a text measurement, and
    // the list a layout and a repaint).
    bool same = count() == entries.size();
    for (int row = 0; same && row < count(); ++row) same = item(row)->text() == entries[row];
    if (!same) {
        clear();
        for (const QString& entry : entries) {
            auto* entryItem = new QListWidgetItem(entry, this);
            entryItem->setSizeHint(QSize(fontMetrics().horizontalAdvance(entry) + 4, lineHeight));
        }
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
