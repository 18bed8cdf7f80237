#include "console/message_log.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace tivalo {

MessageLog::MessageLog(QPlainTextEdit& box) : box_(box) { box_.setUndoRedoEnabled(false); }

void MessageLog::append(const QStringList& lines) { append(lines.join(u'\n')); }

void MessageLog::append(const QString& line) {
    box_.appendPlainText(line);
    const int over = box_.blockCount() - kLines;
    if (over < kTrim) return;
    QTextCursor oldest(box_.document());
    oldest.movePosition(QTextCursor::Start);
    oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, over);
    oldest.removeSelectedText();
}

void MessageLog::clear() { box_.clear(); }

}  // namespace tivalo
