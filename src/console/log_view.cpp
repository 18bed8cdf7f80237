#include "console/log_view.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace tivalo {
namespace {

// Gives the style a row's line cut a little beyond what the row can show.
// To elide a row's text the style shapes all of it, every time the row is
// painted, which for a card code of a thousand characters costs far more
// than the rest of the view's work. A line is cut after as many characters
// as the row could show if each were as narrow as the narrowest printable
// ASCII character, and an ellipsis marks the cut; the style then elides
// what is left as it would have the whole line, so the row shows the same
// (only a line of still narrower characters, such as marks, shows less of
// itself, and still ends in an ellipsis).
class LineDelegate final : public QStyledItemDelegate {
public:
    explicit LineDelegate(QAbstractItemView& view) : QStyledItemDelegate(&view), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int width = std::max(view_.viewport()->width(), option->rect.width());
        const qsizetype shown = width / narrowest(option->font) + 1;
        if (option->text.size() > shown) {
            option->text.truncate(shown);
            option->text += QChar(0x2026);
        }
    }

private:
    int narrowest(const QFont& font) const {
        if (narrowest_ == 0 || font != font_) {
            const QFontMetrics metrics(font);
            int least = metrics.horizontalAdvance(u'M');
            for (char16_t c = 0x21; c < 0x7f; ++c)
                least = std::min(least, metrics.horizontalAdvance(QChar(c)));
            font_ = font;
            narrowest_ = std::max(1, least);
        }
        return narrowest_;
    }

    QAbstractItemView& view_;
    mutable QFont font_;
    mutable int narrowest_ = 0;  // pixels, in font_
};

}  // namespace

LogView::LogView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setWordWrap(false);
    setEditTriggers(NoEditTriggers);
    setDragDropMode(NoDragDrop);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setVerticalScrollMode(ScrollPerItem);  // the bar counts rows (rowsGone)
    setItemDelegate(new LineDelegate(*this));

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
