// The message log MemoRecv: the lines the program writes, shown read-only by
// a LogView and emptied by the operator with "&Clear".
#ifndef TIVALO_CONSOLE_MESSAGE_LOG_H
#define TIVALO_CONSOLE_MESSAGE_LOG_H

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <deque>

namespace tivalo {

class LogView;

// Keeps the log's memory flat however long the console runs: it holds the
// last kLines lines at least, and when kTrim more have come the oldest go,
// at once, down to kLines.
//
// The lines are held as a list, one string each, and shown by the view as
// rows of a list model (one row a line). What an append or a trim costs
// depends on the number of lines it adds or drops, never on what the log
// holds nor on how long the lines are: an append adds its lines at the end
// in one insertion (one rowsInserted), a trim drops the oldest in one
// removal (one rowsRemoved), and nothing is ever copied as a whole. Only
// "&Clear" (clear()) resets the model. The view lays out and paints only
// the rows it shows, and only while shown.
//
// GUI thread only; the view outlives the log, or is told of its end.
class MessageLog final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kLines = 10000;
    static constexpr int kTrim = 100;

    // Shows itself in `view`.
    explicit MessageLog(LogView& view);

    // Appends the lines, in order, in one insertion. A line holding a line
    // break (LF, CR, CR LF or U+2029) is shown, and counted, as two.
    void append(const QStringList& lines);
    void append(const QString& line);
    void clear();

    // The lines held, oldest first.
    QStringList lines() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void dropOldest();

    std::deque<QString> lines_;
};

}  // namespace tivalo

#endif
