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
// at once, down to kLines. Removing lines costs about 20 microseconds a
// line, so they go a hundred at a time (about 2 ms), never so many that the
// poll waits long behind it. (Qt's own block limit drops one line for each
// appended but lays every line out again each time.) No undo history is
// kept.
//
// GUI thread only; the box outlives the log.
class MessageLog {
public:
    static constexpr int kLines = 10000;
    static constexpr int kTrim = 100;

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
