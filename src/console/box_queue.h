// Boxes shown after the handler that asked for them has returned, one at a
// time.
#ifndef TIVALO_CONSOLE_BOX_QUEUE_H
#define TIVALO_CONSOLE_BOX_QUEUE_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>

#include "console/error_output.h"

namespace tivalo {

class BoxPresenter;

// A box asked for inside a timer slot must not open there: Qt does not
// re-enter a timer whose slot is still running, so a box opened inside the
// 10 ms poll would stop the poll until the operator closed it. The queue
// takes the box and opens it from the event loop once the slot has
// returned. Boxes open in the order they were posted; while one is open the
// next waits, and the handlers and timers go on running.
//
// As each box opens, its text goes to the error output as one line, and,
// when the box was given a reason, a second line kReasonPrefix + reason:
// both before the box waits for the operator.
//
// GUI thread only. `presenter` outlives the queue; `parent` may go away
// first (the boxes then have no parent). The queue must not be destroyed
// while one of its boxes is open.
class BoxQueue : public QObject {
    Q_OBJECT
public:
    enum class Kind { Message, Error };

    // `output` takes the lines of the boxes (see above); the program's is
    // standard error.
    BoxQueue(BoxPresenter& presenter, QWidget* parent, ErrorOutput output = writeErrorLine);

    // Queues a box with `text` as it stands (no rule applied), and the
    // `reason` for the error output only (none when empty).
    void post(Kind kind, const QString& text, const QString& reason = {});
    // Opens a box now and returns when it is closed; boxes posted meanwhile
    // wait until then. Inside another box's loop it opens over that box.
    void show(Kind kind, const QString& text, const QString& reason = {});
    // Opens every queued box now, one after the other, unless one is open
    // already (then the open one's turn continues with them).
    void flush();

    int pending() const { return static_cast<int>(pending_.size()); }
    bool showing() const { return showing_; }

private:
    struct Box {
        Kind kind;
        QString text;
        QString reason;
    };

    void drain();
    void open(const Box& box);

    BoxPresenter& presenter_;
    QPointer<QWidget> parent_;
    ErrorOutput output_;
    std::deque<Box> pending_;
    bool scheduled_ = false;
    bool showing_ = false;
};

}  // namespace tivalo

#endif
