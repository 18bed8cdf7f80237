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
// at once, down to kLines. No undo history is kept.
//
// What a line costs does not depend on what the box holds or drops: an
// append adds its lines at the end, and a trim cuts the oldest lines off
// in one removal. Neither lays out a line it passes over or removes (a
// cursor moved line by line, as Qt's own append and block limit do, lays
// out each line on its way, which for a line of a thousand characters
// costs about half a millisecond). Lines are laid out only where the box
// shows them, when its page is in front. While the box is scrolled to its
// end it stays there as lines come.
//
// GUI thread only; the box outlives the log.
class MessageLog {
public:
    static constexpr int kLines = 10000;
    static constexpr int kTrim = 100;

    explicit MessageLog(QPlainTextEdit& box);

    // Appends the lines, in order, in one edit. A line holding a line break
    // is shown, and counted, as two.
    void append(const QStringList& lines);
    void append(const QString& line);
    void clear();

    // The lines held, oldest first.
    QStringList lines() const;

private:
    void dropOldest();

    QPlainTextEdit& box_;
    bool empty_ = true;  // no line since the start or the last clear
};

}  // namespace tivalo

#endif
