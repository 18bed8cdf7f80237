#include "console/tlistbox.h"

#include <QKeyEvent>

namespace tivalo {

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, &TListBox::Click);
}

void TListBox::setEntries(const QStringList& entries, int highlighted) {
    clear();
    for (const QString& entry : entries) {
        auto* item = new QListWidgetItem(entry, this);
        item->setSizeHint(QSize(fontMetrics().horizontalAdvance(entry) + 4, lineHeight));
    }
    if (highlighted >= 0 && highlighted < count()) setCurrentRow(highlighted);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && currentRow() >= 0) emit Click();
}

}  // namespace tivalo
