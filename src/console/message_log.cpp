#include "console/message_log.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tivalo {

MessageLog::MessageLog(QPlainTextEdit& box) : box_(box) { box_.setUndoRedoEnabled(false); }

void MessageLog::append(const QStringList& lines) {
    if (!lines.isEmpty()) append(lines.join(u'\n'));
}

void MessageLog::append(const QString& line) {
    QTextDocument& document = *box_.document();
    QAbstractTextDocumentLayout& layout = *document.documentLayout();
    QScrollBar& bar = *box_.verticalScrollBar();
    const bool shown = box_.isVisible();
    const bool atEnd = shown && bar.value() == bar.maximum();
    {
        // A box that is not shown has nothing to repaint, but the layout's
        // request to repaint one new line makes the box lay that line out
        // to find its rectangle; so while hidden the box hears only of the
        // new size (its scroll bar), and lays out what it shows once shown.
        const QSignalBlocker quiet(shown ? nullptr : &layout);
        // Inside an edit block a cursor that moves lays nothing out, and
        // the layout hears of the change once, at its end.
        QTextCursor end(&document);
        end.beginEditBlock();
        end.setPosition(document.characterCount() - 1);
        if (!empty_) end.insertBlock();
        end.insertText(line);
        end.endEditBlock();
        empty_ = false;
        if (document.blockCount() - kLines >= kTrim) dropOldest();
    }
    if (!shown) emit layout.documentSizeChanged(layout.documentSize());
    if (atEnd) bar.setValue(bar.maximum());
}

void MessageLog::dropOldest() {
    QTextDocument& document = *box_.document();
    const QTextBlock first = document.findBlockByNumber(document.blockCount() - kLines);
    QTextCursor oldest(&document);
    oldest.beginEditBlock();
    oldest.setPosition(first.position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    oldest.endEditBlock();
}

void MessageLog::clear() {
    box_.clear();
    empty_ = true;
}

QStringList MessageLog::lines() const {
    if (empty_) return {};
    QStringList lines;
    const QTextDocument& document = *box_.document();
    lines.reserve(document.blockCount());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

}  // namespace tivalo
