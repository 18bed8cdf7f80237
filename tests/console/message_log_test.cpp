// The message log's bound: it holds the last kLines lines at least, and
// drops the oldest all at once when kTrim more have come.
#include "console/message_log.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>

namespace tivalo::test {
namespace {

QStringList linesOf(const QPlainTextEdit& box) {
    const QString text = box.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QStringList numbered(int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) lines << QStringLiteral("#%1").arg(i);
    return lines;
}

TEST(MessageLog, KeepsTheLastLinesAndDropsTheOldestAtOnce) {
    constexpr int kLines = MessageLog::kLines;
    constexpr int kTrim = MessageLog::kTrim;
    const struct {
        int appended;  // lines #0 .. #appended-1, in appends of `batch`
        int batch;
        int kept;  // the last `kept` of them stay
    } cases[] = {
        {3, 1, 3},
        {kLines, 1000, kLines},
        {kLines + kTrim - 1, 1, kLines + kTrim - 1},  // not yet
        {kLines + kTrim, 1, kLines},                  // the oldest kTrim go
        {kLines + kTrim, kLines + kTrim, kLines},     // also within one append
        {kLines + kTrim + 5, 1, kLines + 5},
        {3 * kLines, 1, kLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.appended << " in appends of " << c.batch);
        QPlainTextEdit box;
        MessageLog log(box);
        for (int from = 0; from < c.appended; from += c.batch)
            log.append(numbered(from, std::min(c.batch, c.appended - from)));
        EXPECT_EQ(linesOf(box), numbered(c.appended - c.kept, c.kept));
    }
}

TEST(MessageLog, ClearEmptiesItAndKeepsNoUndoHistory) {
    QPlainTextEdit box;
    MessageLog log(box);
    log.append(QStringLiteral("#1"));
    log.append(QStringList{QStringLiteral("#2"), QStringLiteral("#3")});
    EXPECT_EQ(linesOf(box), (QStringList{"#1", "#2", "#3"}));
    EXPECT_FALSE(box.document()->isUndoAvailable());
    log.clear();
    EXPECT_TRUE(linesOf(box).isEmpty());
    log.append(QStringLiteral("#4"));
    EXPECT_EQ(linesOf(box), QStringList{"#4"});
}

}  // namespace
}  // namespace tivalo::test
