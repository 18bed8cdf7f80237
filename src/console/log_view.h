// The view of the message log MemoRecv: one row a line, read-only.
#ifndef TIVALO_CONSOLE_LOG_VIEW_H
#define TIVALO_CONSOLE_LOG_VIEW_H

#include <QListView>

namespace tivalo {

// Shows the lines of a MessageLog, one row each, all of one height and none
// wrapped, so that the view lays out only the rows it shows and never
// measures a line it does not paint; a row gives the style only about as
// much of its line as it can show (a long line ends in an ellipsis, as it
// would whole). The rows cannot be edited; the operator selects them with
// the mouse or the keys (Ctrl+A: all) and copies their text with Ctrl+C,
// one line each, in the log's order.
//
// While it is scrolled to its end it stays there: the rows that come are
// shown as they come, and a view that was hidden at its end shows the last
// lines once shown. Scrolled up, it keeps showing the same lines when the
// oldest go. GUI thread only.
class LogView : public QListView {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The selected lines, oldest first, joined by line breaks.
    QString selectedText() const;

    // Puts selectedText() on the clipboard, when a line is selected.
    void copySelection();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rowsGone(const QModelIndex& parent, int first, int last);

    bool atEnd_ = true;  // scrolled to the last line, or nothing to scroll
};

}  // namespace tivalo

#endif
