// The error guard and the queue that opens boxes after their handler, one at
// a time and one per trouble.
#include "console/box_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "common/qt/error.h"
#include "console/error_guard.h"
#include "recording_presenter.h"

namespace tivalo::test {
namespace {

// Delivers what is queued without entering an event loop, so each test decides when a posted box
// may open. Called from whileOpen, it plays the part of the loop that an open box runs.
void runQueuedCalls() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class BoxQueueTest : public ::testing::Test {
protected:
    // The presenter records each box in place of a window; its whileOpen hook runs while that box
    // counts as open.
    RecordingPresenter presenter_;
    QStringList output_;  // the error output's lines
    // Declared last because it is built on presenter_ and its callback writes to output_; members
    // are destroyed in reverse order, so both outlive the queue.
    BoxQueue queue_{presenter_, nullptr,
                    [this](LogPriority, const QString& text) { output_ << text; }};
};

// A dot is added to the error's text unless it already ends in a dot or, as with "Falhou!", an
// exclamation mark. What isn't a std::exception, such as the thrown 42, has no text to show and
// gives "Unknown error.".
TEST_F(BoxQueueTest, GuardTurnsEveryExceptionIntoOneErrorBoxWithTheDotRule) {
    struct Case {
        const char* what;
        std::function<void()> handler;
        QString box;
    };
    const Case cases[] = {
        {"Error", [] { throw Error(QStringLiteral("'' is not a valid integer value")); },
         QStringLiteral("'' is not a valid integer value.")},
        {"Error ending in a dot", [] { throw Error(QStringLiteral("Falhou.")); },
         QStringLiteral("Falhou.")},
        {"Error ending before the dot", [] { throw Error(QStringLiteral("Falhou!")); },
         QStringLiteral("Falhou!")},
        {"std::exception", [] { throw std::runtime_error("disk full"); },
         QStringLiteral("disk full.")},
        {"bad_alloc", [] { throw std::bad_alloc(); }, QStringLiteral("std::bad_alloc.")},
        {"anything else", [] { throw 42; }, QStringLiteral("Unknown error.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the boxes of the previous case have to go first.
        presenter_.boxes.clear();
        // False tells the caller that the handler didn't finish; by then the error has been posted
        // but no box has opened.
        EXPECT_FALSE(guarded(queue_, c.handler));
        EXPECT_TRUE(presenter_.boxes.empty()) << "opens only once the handler's caller returned";
        runQueuedCalls();
        EXPECT_EQ(presenter_.errors(), QStringList{c.box});
        EXPECT_TRUE(presenter_.messages().isEmpty());
    }
}

TEST_F(BoxQueueTest, ACompletedHandlerShowsNothing) {
    bool ran = false;
    EXPECT_TRUE(guarded(queue_, [&] { ran = true; }));
    runQueuedCalls();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(presenter_.boxes.empty());
}

TEST_F(BoxQueueTest, BoxesPostedWhileOneIsOpenWaitForItToClose) {
    int open = 0, mostOpen = 0;
    presenter_.whileOpen = [&](const ShownBox& box) {
        // Counts this box before taking the maximum, so a box opened inside another would raise
        // mostOpen to 2.
        mostOpen = std::max(mostOpen, ++open);
        if (box.text == "first") {
            // Further errors arrive while the first box's loop runs.
            queue_.post(BoxQueue::Kind::kError, QStringLiteral("second"));
            queue_.post(BoxQueue::Kind::kMessage, QStringLiteral("third"));
            // The two boxes just posted get their chance to open here, while "first" is still
            // open; the queue has to hold them back.
            runQueuedCalls();
        }
        --open;
    };
    queue_.post(BoxQueue::Kind::kError, QStringLiteral("first"));
    // One run is enough for all three: once "first" closes, the queue goes on with "second" and
    // "third" in the order they were posted.
    runQueuedCalls();

    ASSERT_EQ(presenter_.boxes.size(), 3u);
    EXPECT_EQ(presenter_.boxes[0].text, "first");
    EXPECT_EQ(presenter_.boxes[1].text, "second");
    EXPECT_EQ(presenter_.boxes[2].text, "third");
    EXPECT_EQ(presenter_.boxes[2].kind, ShownBox::Message);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(queue_.pending(), 0);
}

// A box's own loop runs the queued calls, among them a queue's turn that
// was asked for before that box opened, or a flush: neither opens a box over
// the open one. What waits opens once it is closed, each box once.
TEST_F(BoxQueueTest, ABoxsOwnLoopOpensNoBoxOverIt) {
    using Kind = BoxQueue::Kind;
    struct Case {
        const char* what;
        std::function<void()> before;    // before the operator's box opens
        std::function<void()> insideIt;  // in that box's loop
    };
    const Case cases[] = {
        {"a box posted before the operator's box opened",
         [&] { queue_.post(Kind::kError, QStringLiteral("posted")); }, [] { runQueuedCalls(); }},
        {"a box posted while it is open", [] {},
         [&] {
             queue_.post(Kind::kError, QStringLiteral("posted"));
             runQueuedCalls();
         }},
        {"a flush while it is open", [&] { queue_.post(Kind::kError, QStringLiteral("posted")); },
         [&] { queue_.flush(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presenter_.boxes.clear();
        int open = 0, mostOpen = 0;
        presenter_.whileOpen = [&](const ShownBox& box) {
            mostOpen = std::max(mostOpen, ++open);
            // The hook also runs when the posted box opens later; without this test the action
            // would be repeated there and post another box.
            if (box.text == "shown") c.insideIt();
            --open;
        };
        c.before();
        // show opens its box directly, ahead of one that already waits, and returns once it is
        // closed. This is why "shown" is the single recorded box at this point, even in the cases
        // where "posted" came first.
        queue_.show(Kind::kMessage, QStringLiteral("shown"));
        EXPECT_EQ(mostOpen, 1);
        ASSERT_EQ(presenter_.boxes.size(), 1u) << "the posted box waits for the shown one";
        // With no box open any more, the waiting one opens now, and just once even if its turn had
        // already come up inside the other box's loop.
        runQueuedCalls();
        EXPECT_EQ(mostOpen, 1);
        EXPECT_EQ(presenter_.messages(), QStringList{"shown"});
        EXPECT_EQ(presenter_.errors(), QStringList{"posted"});
        EXPECT_EQ(queue_.pending(), 0);
    }
}

TEST_F(BoxQueueTest, AnErrorRaisedWhileAMessageBoxIsOpenWaitsForIt) {
    // Holds the number of open boxes at each opening; two boxes one after the other give 1 and 1,
    // nested ones would give 1 and 2.
    std::vector<int> openAtEach;
    int open = 0;
    presenter_.whileOpen = [&](const ShownBox& box) {
        openAtEach.push_back(++open);
        if (box.kind == ShownBox::Message) {
            // guarded catches the error here, inside the open box's loop, and posts it, so nothing
            // is thrown through show.
            guarded(queue_, [] { throw Error(QStringLiteral("tick failed")); });
            runQueuedCalls();  // the message box's own loop
            EXPECT_EQ(presenter_.boxes.size(), 1u) << "the error waits";
        }
        --open;
    };
    queue_.show(BoxQueue::Kind::kMessage, QStringLiteral("Lista de Produtos Atualizada"));
    // The message box is closed when show returns, yet the error still waits: its turn came while
    // the box was open and has to come again from the event loop.
    EXPECT_EQ(queue_.pending(), 1);
    runQueuedCalls();
    EXPECT_EQ(presenter_.errors(), QStringList{"tick failed."});
    EXPECT_EQ(openAtEach, (std::vector<int>{1, 1}));
}

TEST_F(BoxQueueTest, EachBoxGoesToTheErrorOutputAsItOpensWithItsReasonAfterIt) {
    std::vector<QStringList> outputAtEach;
    // Copies the output at the moment each box opens, which shows that its lines are written
    // before the box starts to wait for the operator.
    presenter_.whileOpen = [&](const ShownBox&) { outputAtEach.push_back(output_); };
    queue_.post(BoxQueue::Kind::kError, QStringLiteral("posted"));
    EXPECT_TRUE(output_.isEmpty()) << "written when the box opens";
    // The posted box came first but hasn't opened, so the output begins with "shown" and its
    // reason, and "posted" is the third line.
    queue_.show(BoxQueue::Kind::kMessage, QStringLiteral("shown"), QStringLiteral("why"));
    runQueuedCalls();
    ASSERT_EQ(outputAtEach.size(), 2u);
    EXPECT_EQ(outputAtEach[0], (QStringList{"shown", "reason: why"})) << "before the box waits";
    EXPECT_EQ(outputAtEach[1], (QStringList{"shown", "reason: why", "posted"}));
    EXPECT_EQ(presenter_.messages(), QStringList{"shown"}) << "the reason is not in the box";
    EXPECT_EQ(presenter_.errors(), QStringList{"posted"});
}

// A box is not queued again while the same box (kind and text) is open or
// waiting; each other box still opens, and every one writes its line.
TEST_F(BoxQueueTest, TheSameBoxIsNotQueuedAgainWhileItIsOpenOrWaiting) {
    using Kind = BoxQueue::Kind;
    // When the second box is posted: while the first is open from the queue, while it is open from
    // a direct show, before it has opened at all, or after it was closed.
    enum When { WhileOpen, WhileShownOpen, WhileWaiting, AfterClosed };
    struct Case {
        const char* what;
        When when;
        Kind kind;  // of the second box; the first is the error box "refused."
        QString text;
        QString reason;
        QStringList shown;  // the boxes opened, in order
        QStringList output;
    };
    const QString refused = QStringLiteral("refused.");
    // A repeated box writes its line with "(again)" at once, while a box that will open writes its
    // line when it does. So with the first still waiting, "refused. (again)" and its reason come
    // before "refused.". One differing dot, or the other kind, makes it a different box.
    const Case cases[] = {
        {"the same error while its box is open",
         WhileOpen,
         Kind::kError,
         refused,
         {},
         {"error: refused."},
         {"refused.", "refused. (again)"}},
        {"the same error while its box waits",
         WhileWaiting,
         Kind::kError,
         refused,
         QStringLiteral("port 1"),
         {"error: refused."},
         {"refused. (again)", "reason: port 1", "refused."}},
        {"the same error while it is open from a handler",
         WhileShownOpen,
         Kind::kError,
         refused,
         {},
         {"error: refused."},
         {"refused.", "refused. (again)"}},
        {"the same error after its box was closed",
         AfterClosed,
         Kind::kError,
         refused,
         {},
         {"error: refused.", "error: refused."},
         {"refused.", "refused."}},
        {"another error while the first is open",
         WhileOpen,
         Kind::kError,
         QStringLiteral("refused"),
         {},
         {"error: refused.", "error: refused"},
         {"refused.", "refused"}},
        {"another error while the first waits",
         WhileWaiting,
         Kind::kError,
         QStringLiteral("closed dataset."),
         {},
         {"error: refused.", "error: closed dataset."},
         {"refused.", "closed dataset."}},
        {"a message box with the same text while the error is open",
         WhileOpen,
         Kind::kMessage,
         refused,
         {},
         {"error: refused.", "message: refused."},
         {"refused.", "refused."}},
        {"a message box with the same text while the error waits",
         WhileWaiting,
         Kind::kMessage,
         refused,
         {},
         {"error: refused.", "message: refused."},
         {"refused.", "refused."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presenter_.boxes.clear();
        output_.clear();
        bool posted = false;
        presenter_.whileOpen = [&](const ShownBox&) {
            // The hook runs for each box that opens, the second one included; the flag keeps that
            // one from posting a further box. The other two moments are handled after the first
            // box has been posted, outside the hook.
            if (posted || (c.when != WhileOpen && c.when != WhileShownOpen)) return;
            posted = true;
            queue_.post(c.kind, c.text, c.reason);
            runQueuedCalls();  // the open box's own loop
        };
        if (c.when == WhileShownOpen) {
            // show runs the hook before it returns, so the second box has already been posted,
            // inside the first one's loop, when this call ends.
            queue_.show(Kind::kError, refused);
        } else {
            queue_.post(Kind::kError, refused);
        }
        // Opens and closes the first box, so that the same text is new again when it is posted on
        // the next line. Without this run the case would be the same as WhileWaiting.
        if (c.when == AfterClosed) runQueuedCalls();
        if (c.when == WhileWaiting || c.when == AfterClosed) queue_.post(c.kind, c.text, c.reason);
        // Opens what still waits; a box that was recognised as a repeat must not turn up here.
        runQueuedCalls();

        QStringList shown;
        for (const ShownBox& box : presenter_.boxes)
            shown << (box.kind == ShownBox::Error ? "error: " : "message: ") + box.text;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(output_, c.output);
        EXPECT_EQ(queue_.pending(), 0);
    }
}

// The queue knows when it runs inside a timer's tick: a box requested there
// is posted and opens once the tick has returned; anywhere else it opens at
// once, also after a tick that an error ended.
TEST_F(BoxQueueTest, ARequestedBoxIsPostedInsideATickAndShownAnywhereElse) {
    using Kind = BoxQueue::Kind;
    // Asks for a box without saying how it is to open; whether the queue is inside a tick decides
    // that.
    const auto request = [this] { queue_.request(Kind::kMessage, QStringLiteral("asked")); };
    struct Case {
        const char* name;
        std::function<void()> run;
        bool openedAtOnce;
        QStringList messages;  // once the queued calls have run
    };
    const Case cases[] = {
        {"outside any tick", request, true, {"asked"}},
        {"inside a tick", [&] { queue_.tick(request); }, false, {"asked"}},
        {"inside a tick, after a tick nested in it",
         [&] {
             // The inner tick ends before the request is made, but the outer one is still running,
             // so the box has to wait. A plain flag cleared at the end of any tick would get this
             // wrong and open it at once.
             queue_.tick([&] {
                 queue_.tick([] {});
                 request();
             });
         },
         false,
         {"asked"}},
        {"after a tick that an error ended",
         [&] {
             // The error leaves the tick by an exception, and the queue has to count the tick as
             // ended all the same, or the next request would be posted. The error's own box
             // doesn't appear in the expected list, which holds message boxes.
             EXPECT_FALSE(guardedTick(queue_, [] { throw Error(QStringLiteral("tick failed")); }));
             request();
         },
         true,
         {"asked"}},
        {"inside a tick run in a shown box's loop",
         [&] {
             // "shown" is requested outside a tick and opens at once; the tick then runs in that
             // box's loop, so "asked" is posted and waits.
             presenter_.whileOpen = [&](const ShownBox& box) {
                 if (box.text == "shown") queue_.tick(request);
             };
             queue_.request(Kind::kMessage, QStringLiteral("shown"));
             // Cleared while "asked" still waits, so the hook is gone by the time that box opens.
             presenter_.whileOpen = nullptr;
         },
         false,
         {"shown", "asked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presenter_.boxes.clear();
        c.run();
        // Looked at before the queued calls run: "asked" is already recorded if the request opened
        // it directly and missing if it was posted.
        EXPECT_EQ(presenter_.messages().contains(QStringLiteral("asked")), c.openedAtOnce);
        runQueuedCalls();
        EXPECT_EQ(presenter_.messages(), c.messages);
        EXPECT_EQ(queue_.pending(), 0);
    }
}

TEST_F(BoxQueueTest, FlushOpensWhatWaitsWithoutAnEventLoop) {
    queue_.post(BoxQueue::Kind::kError, QStringLiteral("a"));
    queue_.post(BoxQueue::Kind::kError, QStringLiteral("b"));
    // Opens both boxes in the order they were posted before it returns, with no queued call run.
    queue_.flush();
    EXPECT_EQ(presenter_.errors(), (QStringList{"a", "b"}));
    // The turn that post asked for may still come up after the flush; it has to find the queue
    // empty and open nothing.
    runQueuedCalls();
    EXPECT_EQ(presenter_.boxes.size(), 2u) << "nothing is opened twice";
}

}  // namespace
}  // namespace tivalo::test
