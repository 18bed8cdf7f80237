// The message log MemoRecv: a read-only plain-text box that the program
// appends lines to and the operator empties with "&Clear".
#ifndef TIVALO_CONSOLE_MESSAGE_LOG_H
#define TIVALO_CONSOLE_MESSAGE_LOG_H

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace tivalo {

// Keeps the box's memory flat however long the console runs: it holds the
// last kLines lines at least, and when kTrim more have come the oldest go,
// all at once, down to kLines. (Qt's own block limit drops one line for
// each appended and lays every line out again each time: tens of
// microseconds a line at this size.) No undo history is kept.
//
// GUI thread only; the box outlives the log.
class MessageLog {
public:
    static constexpr int kLines = 10000;
    static constexpr int kTrim = 1000;

    explicit MessageLog(QPlainTextEdit& box);

    // Appends the lines, in order, in one edit.
    void append(const QStringList& lines);
    void append(const QString& line);
    void clear();

private:
    QPlainTextEdit& box_;
};

}  // namespace tivalo

#endif
