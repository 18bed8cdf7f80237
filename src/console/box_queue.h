// Boxes shown after the handler that asked for them has returned, one at a
// time, and one box per trouble.
#ifndef TIVALO_CONSOLE_BOX_QUEUE_H
#define TIVALO_CONSOLE_BOX_QUEUE_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <utility>
#include <vector>

#include "common/qt/wording.h"
#include "console/error_output.h"

namespace tivalo {

class BoxPresenter;

// The end of the error output's line for a box that was not queued again.
inline const QString kAgainSuffix = QStringLiteral(" (again)");

// A box asked for inside a timer slot must not open there: Qt does not
// re-enter a timer whose slot is still running, so a box opened inside the
// 10 ms poll would stop the poll until the operator closed it. The timers'
// handlers run through tick(), so the queue knows when it is inside one:
// request() then takes the box and opens it from the event loop once the
// slot has returned, and opens it at once anywhere else. Boxes open in the
// order they were posted; while one is open the next waits, and the
// handlers and timers go on running.
//
// One box per trouble: a box posted while a box of the same kind with the
// same text is open or waiting is not queued again (a message box and an
// error box with the same text are two boxes). So a trouble that lasts,
// such as a reload failing every minute while the database is down, leaves
// one box, not one per failure; once that box is closed, the next failure
// opens a box again. Texts are compared as posted, exactly. show() always
// opens its box: an operator's own action asked for it.
//
// As each box opens, its text goes to the error output as one line, and,
// when the box was given a reason, a second line kReasonPrefix + reason:
// both before the box waits for the operator. Their priority: an error for
// the error box and for a box given a reason (a step that failed), a notice
// for any other message box. A box not queued again
// writes its lines all the same, at once, the first ending in kAgainSuffix,
// so whoever reads the error output sees that the trouble went on.
//
// GUI thread only. `presenter` outlives the queue; `parent` may go away
// first (the boxes then have no parent). The queue must not be destroyed
// while one of its boxes is open.
class BoxQueue : public QObject {
    Q_OBJECT
public:
    enum class Kind { kMessage, kError };

    // `output` takes the lines of the boxes (see above); the program's is
    // standard error.
    BoxQueue(BoxPresenter& presenter, QWidget* parent, ErrorOutput output = writeLogLine);

    // Queues a box with `text` as it stands (no rule applied), and the
    // `reason` (none when empty): the box shows text.shown and reason.shown
    // beside it, the error output writes text.logged and reason.logged on
    // its lines (a plain QString is both); unless the same box is open or
    // waiting (see above: the same logged text).
    void post(Kind kind, const Wording& text, const Wording& reason = {});
    // Opens a box now and returns when it is closed; boxes posted meanwhile
    // wait until then. Inside another box's loop it opens over that box.
    void show(Kind kind, const Wording& text, const Wording& reason = {});
    // A box the program asks for: post() inside a tick, show() anywhere else.
    void request(Kind kind, const Wording& text, const Wording& reason = {});
    // Opens every queued box now, one after the other, unless one is open
    // already (then the open one's turn continues with them).
    void flush();

    // Runs `handler`, a timer's tick: the boxes requested until it returns
    // are posted.
    template <class Handler>
    void tick(Handler&& handler) {
        ++ticks_;
        struct Leave {
            int& ticks;
            ~Leave() { --ticks; }
        } leave{ticks_};
        std::forward<Handler>(handler)();
    }

    int pending() const { return static_cast<int>(pending_.size()); }

private:
    struct Box {
        Kind kind;
        Wording text;
        Wording reason;
    };

    void drain();
    void open(const Box& box);
    bool openOrWaiting(Kind kind, const QString& text) const;
    void write(const Box& box, const QString& line);

    BoxPresenter& presenter_;
    QPointer<QWidget> parent_;
    ErrorOutput output_;
    std::deque<Box> pending_;
    std::vector<Box> open_;  // the boxes open now, the topmost last
    bool scheduled_ = false;
    bool showing_ = false;
    int ticks_ = 0;  // the ticks running now
};

}  // namespace tivalo

#endif
