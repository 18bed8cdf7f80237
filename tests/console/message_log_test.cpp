// The message log's bound: it holds the last kLines lines at least, and
// drops the oldest all at once when kTrim more have come; whatever it holds
// or drops, it lays out only the lines the box shows.
#include "console/message_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace tivalo::test {
namespace {

constexpr int kLines = MessageLog::kLines;
constexpr int kTrim = MessageLog::kTrim;

QStringList linesOf(const QPlainTextEdit& box) {
    const QString text = box.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Line #i: "#i", or "#i-" filled with letters to `length` characters.
QString line(int i, int length) {
    QString text = QStringLiteral("#%1-").arg(i);
    while (text.size() < length) text += QStringLiteral("ABCDEFGHIJ KLMNOPQRSTUVWXYZ");
    if (length > 0) text.truncate(length);
    return length > 0 ? text : QStringLiteral("#%1").arg(i);
}

QStringList numbered(int from, int count, int length = 0) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) lines << line(i, length);
    return lines;
}

// The lines of the box that are laid out (wrapped into lines on screen).
int laidOut(const QPlainTextEdit& box) {
    int count = 0;
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
        if (b.layout()->lineCount() > 0) ++count;
    return count;
}

TEST(MessageLog, KeepsTheLastLinesAndDropsTheOldestAtOnce) {
    const struct {
        int appended;  // lines #0 .. #appended-1, in appends of `batch`
        int batch;
        int kept;    // the last `kept` of them stay
        int length;  // of each line; 0: "#i"
    } cases[] = {
        {3, 1, 3, 0},
        {kLines, 1000, kLines, 0},
        {kLines + kTrim - 1, 1, kLines + kTrim - 1, 0},  // not yet
        {kLines + kTrim, 1, kLines, 0},                  // the oldest kTrim go
        {kLines + kTrim, kLines + kTrim, kLines, 0},     // also within one append
        {kLines + kTrim + 5, 1, kLines + 5, 0},
        {3 * kLines, 1, kLines, 0},
        {3 * kLines + 7, 256, kLines + 55, 0},   // many trims, a tick's lines at a time
        {kLines + 3 * kTrim, 20, kLines, 1028},  // card codes of 1,020 bytes, whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.appended << " in appends of " << c.batch << ", length " << c.length);
        QPlainTextEdit box;
        MessageLog log(box);
        for (int from = 0; from < c.appended; from += c.batch)
            log.append(numbered(from, std::min(c.batch, c.appended - from), c.length));
        const QStringList expected = numbered(c.appended - c.kept, c.kept, c.length);
        EXPECT_EQ(linesOf(box), expected);
        EXPECT_EQ(log.lines(), expected);
    }
}

// After every append, the box holds exactly the lines the bound says, in
// the order they came: all of them up to kLines + kTrim - 1, then at the
// append that reaches kLines + kTrim, the last kLines.
TEST(MessageLog, HoldsTheBoundsLinesAfterEveryAppend) {
    QPlainTextEdit box;
    MessageLog log(box);
    int appended = 0;
    int held = 0;
    for (const int batch : {kLines - 1, 1, kTrim - 1, 1, 37, 63, kTrim, 1, 2 * kLines}) {
        log.append(numbered(appended, batch));
        appended += batch;
        held += batch;
        if (held >= kLines + kTrim) held = kLines;
        ASSERT_EQ(box.document()->blockCount(), held) << "after " << appended;
        const QStringList lines = log.lines();
        EXPECT_EQ(lines.first(), line(appended - held, 0)) << "after " << appended;
        EXPECT_EQ(lines.last(), line(appended - 1, 0)) << "after " << appended;
    }
    EXPECT_EQ(log.lines(), numbered(appended - held, held));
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
    EXPECT_TRUE(log.lines().isEmpty());
    log.append(QStringLiteral("#4"));
    EXPECT_EQ(linesOf(box), QStringList{"#4"});

    // Cleared after trims, it fills up to its bound again from nothing.
    log.append(numbered(0, kLines + kTrim));
    log.clear();
    EXPECT_TRUE(log.lines().isEmpty());
    log.append(numbered(5, kLines + kTrim - 1));
    EXPECT_EQ(log.lines(), numbered(5, kLines + kTrim - 1));
    EXPECT_FALSE(box.document()->isUndoAvailable());
}

// An empty line is a line like any other, the first one too; nothing
// appends no line.
TEST(MessageLog, KeepsEmptyLines) {
    QPlainTextEdit box;
    MessageLog log(box);
    log.append(QString());
    log.append(QStringList{QStringLiteral("#1"), QString()});
    log.append(QStringList{});
    log.append(QStringLiteral("#2"));
    EXPECT_EQ(log.lines(), (QStringList{"", "#1", "", "#2"}));
    EXPECT_EQ(box.document()->blockCount(), 4);
}

// The log's page behind another, as the console keeps it: however many
// lines of a thousand characters come and go, none is laid out (which is
// what used to make each line cost a millisecond); shown, the box lays out
// only about what it shows.
TEST(MessageLog, LaysOutOnlyWhatTheBoxShows) {
    QTabWidget pages;
    auto* front = new QWidget;
    auto* box = new QPlainTextEdit;
    box->setReadOnly(true);
    pages.addTab(front, QStringLiteral("Produtos"));
    pages.addTab(box, QStringLiteral("Received"));
    pages.resize(473, 400);
    pages.show();
    MessageLog log(*box);

    int appended = 0;
    const auto appendLong = [&](int count) {
        for (int i = 0; i < count; i += 20) {
            log.append(numbered(appended, std::min(20, count - i), 1028));
            appended += std::min(20, count - i);
            QCoreApplication::sendPostedEvents();
        }
    };
    appendLong(kLines + 3 * kTrim);
    log.append(line(appended++, 1028));  // one line alone, too
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(laidOut(*box), 0);
    EXPECT_EQ(box->document()->blockCount(), kLines + 1);
    EXPECT_EQ(log.lines().last(), line(appended - 1, 1028));

    // Brought forward (the console never does), then lines while shown.
    pages.setCurrentWidget(box);
    QCoreApplication::sendPostedEvents();
    box->repaint();
    appendLong(3 * kTrim);
    box->repaint();
    const int shown = laidOut(*box);
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 100);
    EXPECT_EQ(log.lines().last(), line(appended - 1, 1028));
}

// A box that is shown and scrolled to its end stays at its end as lines
// come and the oldest go; a box scrolled up is not moved to the end.
TEST(MessageLog, AShownBoxAtItsEndFollowsTheNewLines) {
    QPlainTextEdit box;
    box.setReadOnly(true);
    box.resize(457, 361);
    box.show();
    MessageLog log(box);
    QScrollBar& bar = *box.verticalScrollBar();
    int appended = 0;
    for (int i = 0; i < 5; ++i) {
        log.append(numbered(appended, 40));
        appended += 40;
        QCoreApplication::sendPostedEvents();
        EXPECT_GT(bar.maximum(), 0);
        EXPECT_EQ(bar.value(), bar.maximum()) << "after " << appended;
    }
    log.append(numbered(appended, kLines + kTrim));  // a trim
    appended += kLines + kTrim;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar.value(), bar.maximum());

    bar.setValue(bar.maximum() / 2);
    const int value = bar.value();
    log.append(line(appended++, 0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar.value(), value);
    EXPECT_LT(bar.value(), bar.maximum());
}

// Lines that come while the box is hidden are in its scroll range once it
// is shown, and shown at their end when it was at its end.
TEST(MessageLog, AHiddenBoxHasItsLinesInRangeWhenShown) {
    QTabWidget pages;
    auto* front = new QWidget;
    auto* box = new QPlainTextEdit;
    pages.addTab(front, QStringLiteral("Produtos"));
    pages.addTab(box, QStringLiteral("Received"));
    pages.resize(473, 400);
    pages.show();
    MessageLog log(*box);
    log.append(numbered(0, 500));
    QCoreApplication::sendPostedEvents();
    pages.setCurrentWidget(box);
    QCoreApplication::sendPostedEvents();
    QScrollBar& bar = *box->verticalScrollBar();
    EXPECT_GE(bar.maximum(), 400);  // 500 lines, less a page
}

}  // namespace
}  // namespace tivalo::test
