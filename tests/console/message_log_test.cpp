// The message log's bound: it holds the last kLines lines at least, and
// drops the oldest all at once when kTrim more have come; its view hears of
// each append and each trim in one signal, measures and paints only the
// rows it shows, follows the end while at the end, and copies what the
// operator selected.
#include "console/message_log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTest>
#include <algorithm>

#include "console/log_view.h"

namespace tivalo::test {
namespace {

constexpr int kLines = MessageLog::kLines;
constexpr int kTrim = MessageLog::kTrim;

// What the view shows, read through its model.
QStringList rowsOf(const LogView& view) {
    const QAbstractItemModel& model = *view.model();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) rows << model.index(row, 0).data().toString();
    return rows;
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

// The event loop's turn after a tick: posted events and the view's own
// zero-time timers (its delayed layout), then the repaints they asked for.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The first row the view shows at its top.
QString topRow(const LogView& view) { return view.indexAt(QPoint(4, 2)).data().toString(); }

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
        LogView view;
        MessageLog log(view);
        for (int from = 0; from < c.appended; from += c.batch)
            log.append(numbered(from, std::min(c.batch, c.appended - from), c.length));
        const QStringList expected = numbered(c.appended - c.kept, c.kept, c.length);
        EXPECT_EQ(rowsOf(view), expected);
        EXPECT_EQ(log.lines(), expected);
    }
}

// After every append, the log holds exactly the lines the bound says, in
// the order they came: all of them up to kLines + kTrim - 1, then at the
// append that reaches kLines + kTrim, the last kLines.
TEST(MessageLog, HoldsTheBoundsLinesAfterEveryAppend) {
    LogView view;
    MessageLog log(view);
    int appended = 0;
    int held = 0;
    for (const int batch : {kLines - 1, 1, kTrim - 1, 1, 37, 63, kTrim, 1, 2 * kLines}) {
        log.append(numbered(appended, batch));
        appended += batch;
        held += batch;
        if (held >= kLines + kTrim) held = kLines;
        ASSERT_EQ(view.model()->rowCount(), held) << "after " << appended;
        const QStringList lines = log.lines();
        EXPECT_EQ(lines.first(), line(appended - held, 0)) << "after " << appended;
        EXPECT_EQ(lines.last(), line(appended - 1, 0)) << "after " << appended;
    }
    EXPECT_EQ(log.lines(), numbered(appended - held, held));
}

// The view hears of an append as one insertion at the end and of a trim as
// one removal at the start, whatever their size; only "&Clear" resets it.
TEST(MessageLog, TellsTheViewOfEachAppendAndEachTrimInOneSignal) {
    LogView view;
    MessageLog log(view);
    QSignalSpy inserted(&log, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&log, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&log, &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(&log, &QAbstractItemModel::layoutChanged);
    const auto range = [](const QSignalSpy& spy, qsizetype i) {
        return std::pair(spy[i][1].toInt(), spy[i][2].toInt());
    };

    const struct {
        int lines;  // appended at once
        std::pair<int, int> inserted;
        std::pair<int, int> removed;  // {-1, -1}: no trim
    } appends[] = {
        {1, {0, 0}, {-1, -1}},
        {kLines + kTrim - 2, {1, kLines + kTrim - 2}, {-1, -1}},  // one short of a trim
        {256, {kLines + kTrim - 1, kLines + kTrim + 254}, {0, kTrim + 254}},
        {20, {kLines, kLines + 19}, {-1, -1}},
        {kLines + kTrim, {kLines + 20, 2 * kLines + kTrim + 19}, {0, kLines + kTrim + 19}},
    };
    int appended = 0;
    for (const auto& a : appends) {
        SCOPED_TRACE(testing::Message() << a.lines << " after " << appended);
        inserted.clear();
        removed.clear();
        log.append(numbered(appended, a.lines));
        appended += a.lines;
        ASSERT_EQ(inserted.size(), 1);
        EXPECT_EQ(range(inserted, 0), a.inserted);
        if (a.removed.first < 0) {
            EXPECT_EQ(removed.size(), 0);
        } else {
            ASSERT_EQ(removed.size(), 1);
            EXPECT_EQ(range(removed, 0), a.removed);
        }
    }
    inserted.clear();
    log.append(QStringList{});
    EXPECT_EQ(inserted.size(), 0) << "nothing appends no line";
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(relaid.size(), 0);

    log.clear();
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(view.model()->rowCount(), 0);
}

TEST(MessageLog, ClearEmptiesIt) {
    LogView view;
    MessageLog log(view);
    log.append(QStringLiteral("#1"));
    log.append(QStringList{QStringLiteral("#2"), QStringLiteral("#3")});
    EXPECT_EQ(rowsOf(view), (QStringList{"#1", "#2", "#3"}));
    log.clear();
    EXPECT_TRUE(rowsOf(view).isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    log.append(QStringLiteral("#4"));
    EXPECT_EQ(rowsOf(view), QStringList{"#4"});

    // Cleared after trims, it fills up to its bound again from nothing.
    log.append(numbered(0, kLines + kTrim));
    log.clear();
    EXPECT_TRUE(log.lines().isEmpty());
    log.append(numbered(5, kLines + kTrim - 1));
    EXPECT_EQ(log.lines(), numbered(5, kLines + kTrim - 1));
}

// An empty line is a line like any other, the first one too; a line break
// inside a line makes two lines of it, as in a text box.
TEST(MessageLog, KeepsEmptyLinesAndBreaksLinesAtLineBreaks) {
    const struct {
        QStringList appended;  // in one append each
        QStringList held;
    } cases[] = {
        {{""}, {""}},
        {{"", "#1", ""}, {"", "#1", ""}},
        {{"#1\n#2"}, {"#1", "#2"}},
        {{"#1\r\n#2", "#3"}, {"#1", "#2", "#3"}},
        {{"#1\r#2"}, {"#1", "#2"}},
        {{QStringLiteral("#1") + QChar::ParagraphSeparator + "#2"}, {"#1", "#2"}},
        {{"#1\n"}, {"#1", ""}},
        {{"\n\n"}, {"", "", ""}},
        {{"#1\n\r\n#2"}, {"#1", "", "#2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appended.join(u'|').toStdString());
        LogView view;
        MessageLog log(view);
        log.append(c.appended);
        EXPECT_EQ(log.lines(), c.held);
        EXPECT_EQ(rowsOf(view), c.held);
    }

    LogView view;
    MessageLog log(view);
    log.append(QString());
    log.append(QStringList{});
    log.append(QStringLiteral("#2"));
    EXPECT_EQ(log.lines(), (QStringList{"", "#2"}));
}

// Counts the rows the view measures and paints.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ++painted;
        QStyledItemDelegate::paint(painter, option, index);
    }
    mutable int measured = 0;
    mutable int painted = 0;
};

// The log's page behind another, as the console keeps it. The view of the
// form's size, and its pages around it.
struct Pages {
    Pages() {
        front = new QWidget;
        page = new QWidget;
        view = new LogView(page);
        view->setGeometry(8, 8, 457, 361);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pages.addTab(front, QStringLiteral("Produtos"));
        pages.addTab(page, QStringLiteral("Received"));
        pages.resize(473, 400);
        pages.show();
        log = std::make_unique<MessageLog>(*view);
    }
    QTabWidget pages;
    QWidget* front = nullptr;
    QWidget* page = nullptr;
    LogView* view = nullptr;
    std::unique_ptr<MessageLog> log;
};

// However many lines of a thousand characters come and go while the page
// is hidden, the view measures and paints none; shown, it measures one row
// a layout (all rows are of one size) and paints only those it shows.
TEST(MessageLog, MeasuresAndPaintsOnlyWhatTheViewShows) {
    Pages p;
    auto* rows = new CountingDelegate(p.view);
    p.view->setItemDelegate(rows);
    int appended = 0;
    const auto appendLong = [&](int count) {
        for (int i = 0; i < count; i += 20) {
            p.log->append(numbered(appended, std::min(20, count - i), 1028));
            appended += std::min(20, count - i);
            settle();
        }
    };
    appendLong(kLines + 3 * kTrim);
    EXPECT_EQ(rows->measured, 0);
    EXPECT_EQ(rows->painted, 0);
    EXPECT_EQ(p.view->model()->rowCount(), kLines);

    // Brought forward (the console never does), then lines while shown.
    p.pages.setCurrentWidget(p.page);
    settle();
    p.view->repaint();
    EXPECT_GT(rows->painted, 0);
    EXPECT_LT(rows->painted, 60);  // 361 pixels of rows of some 15
    rows->measured = rows->painted = 0;
    appendLong(3 * kTrim);
    p.view->repaint();
    EXPECT_GT(rows->painted, 0);
    EXPECT_LT(rows->painted, 60 * (3 * kTrim / 20 + 1));
    EXPECT_LE(rows->measured, 3 * (3 * kTrim / 20 + 1));
    EXPECT_EQ(p.log->lines().last(), line(appended - 1, 1028));
}

// Every row is as wide as the view, whatever line came last (the view
// takes its rows' size from one of them).
TEST(MessageLog, EveryRowIsAsWideAsTheView) {
    for (const int lastLength : {0, 1028}) {
        SCOPED_TRACE(lastLength);
        Pages p;
        p.pages.setCurrentWidget(p.page);
        p.log->append(QStringList{line(0, 1028), line(1, 0), line(2, lastLength)});
        settle();
        const int width = p.view->viewport()->width();
        for (int row = 0; row < 3; ++row)
            EXPECT_GE(p.view->visualRect(p.log->index(row)).width(), width - 4) << row;
    }
}

// A row shows a long line as it would if the view gave the style the whole
// line: cut where it leaves the row, with an ellipsis.
TEST(MessageLog, ARowShowsALongLineAsTheWholeLineWouldShow) {
    Pages p;
    p.pages.setCurrentWidget(p.page);
    p.log->append(QStringList{line(0, 1028), QString(1028, u'i'), QString(1028, u'W'),
                              QString(300, u'.') + line(1, 700), line(2, 0), QString(60, u'i')});
    settle();
    const QImage cut = p.view->grab().toImage();
    p.view->setItemDelegate(new QStyledItemDelegate(p.view));  // given whole lines
    settle();
    EXPECT_TRUE(p.view->grab().toImage() == cut);
}

// A view that is shown and scrolled to its end stays at its end as lines
// come and the oldest go; one scrolled up is not moved to the end, and
// goes on showing the same lines when the oldest go.
TEST(MessageLog, AShownViewAtItsEndFollowsTheNewLines) {
    Pages p;
    p.pages.setCurrentWidget(p.page);
    settle();
    QScrollBar& bar = *p.view->verticalScrollBar();
    int appended = 0;
    for (int i = 0; i < 5; ++i) {
        p.log->append(numbered(appended, 40));
        appended += 40;
        settle();
        EXPECT_GT(bar.maximum(), 0);
        EXPECT_EQ(bar.value(), bar.maximum()) << "after " << appended;
        const QModelIndex last = p.log->index(p.log->rowCount() - 1);
        EXPECT_TRUE(p.view->viewport()->rect().contains(p.view->visualRect(last)));
    }
    p.log->append(numbered(appended, kLines + kTrim));  // a trim
    appended += kLines + kTrim;
    settle();
    EXPECT_EQ(bar.value(), bar.maximum());

    bar.setValue(bar.maximum() / 2);
    const int value = bar.value();
    const QString top = topRow(*p.view);
    p.log->append(line(appended++, 0));
    settle();
    EXPECT_EQ(bar.value(), value);
    EXPECT_LT(bar.value(), bar.maximum());
    EXPECT_EQ(topRow(*p.view), top);

    p.log->append(numbered(appended, kTrim));  // the oldest go
    appended += kTrim;
    settle();
    EXPECT_LT(bar.value(), bar.maximum());
    EXPECT_EQ(topRow(*p.view), top);

    bar.setValue(bar.maximum());  // back at the end, it follows again
    p.log->append(numbered(appended, 40));
    appended += 40;
    settle();
    EXPECT_EQ(bar.value(), bar.maximum());
}

// Lines that come while the view is hidden are in its scroll range once it
// is shown, and shown at their end when it was at its end.
TEST(MessageLog, AHiddenViewAtItsEndShowsTheLastLinesWhenShown) {
    Pages p;
    p.log->append(numbered(0, 500));
    settle();
    p.pages.setCurrentWidget(p.page);
    settle();
    QScrollBar& bar = *p.view->verticalScrollBar();
    EXPECT_GE(bar.maximum(), 400);  // 500 lines, less a page
    EXPECT_EQ(bar.value(), bar.maximum());
}

// Ctrl+C copies the selected lines, in the log's order, one a line; with
// nothing selected it leaves the clipboard alone.
TEST(MessageLog, CtrlCCopiesTheSelectedLines) {
    Pages p;
    p.pages.setCurrentWidget(p.page);
    p.log->append(numbered(0, 10));
    p.log->append(line(10, 1028));
    settle();
    QClipboard& clipboard = *QGuiApplication::clipboard();
    clipboard.setText(QStringLiteral("before"));
    QTest::keyClick(p.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), QStringLiteral("before"));

    QItemSelectionModel& selection = *p.view->selectionModel();
    selection.select(p.log->index(7), QItemSelectionModel::Select);
    selection.select(QItemSelection(p.log->index(2), p.log->index(4)), QItemSelectionModel::Select);
    selection.select(p.log->index(10), QItemSelectionModel::Select);
    QTest::keyClick(p.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), (QStringList{"#2", "#3", "#4", "#7", line(10, 1028)}.join('\n')));

    QTest::keyClick(p.view, Qt::Key_A, Qt::ControlModifier);  // all
    QTest::keyClick(p.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), p.log->lines().join(u'\n'));

    // The selection stays on its lines when the oldest go.
    p.log->append(numbered(11, 189));
    selection.clearSelection();
    selection.select(p.log->index(150), QItemSelectionModel::Select);
    p.log->append(numbered(200, kLines + kTrim - 200));
    ASSERT_EQ(p.log->lines().first(), line(kTrim, 0));
    QTest::keyClick(p.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), line(150, 0));
}

}  // namespace
}  // namespace tivalo::test
