/*
 * Opens boxes through the presenter and writes their lines to the error output. post() puts a box
 * in pending_ and schedules one drain() from the event loop, while show() opens its box at once.
 * Both paths meet in open(), and showing_ tells post() and drain() that a box is already up, so
 * that queued boxes wait their turn.
 */
#include "console/box_queue.h"

#include <algorithm>

#include "console/box_presenter.h"

namespace tivalo {

BoxQueue::BoxQueue(BoxPresenter& presenter, QWidget* parent, ErrorOutput output)
    : QObject(parent), presenter_(presenter), parent_(parent), output_(std::move(output)) {}

void BoxQueue::post(Kind kind, const Wording& text, const Wording& reason) {
    if (openOrWaiting(kind, text.logged)) {
        write(Box{kind, text, reason}, text.logged + kAgainSuffix);
        return;
    }
    pending_.push_back(Box{kind, text, reason});
    // One scheduled drain() takes all waiting boxes, and while a box is open the running drain()
    // or the end of show() sees to them.
    if (scheduled_ || showing_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &BoxQueue::drain, Qt::QueuedConnection);
}

void BoxQueue::show(Kind kind, const Wording& text, const Wording& reason) {
    // A show() inside another box's loop must leave showing_ true when it returns, because the
    // outer box is still open.
    const bool nested = showing_;
    showing_ = true;
    open(Box{kind, text, reason});
    showing_ = nested;
    if (!showing_ && !pending_.empty() && !scheduled_) {
        scheduled_ = true;
        QMetaObject::invokeMethod(this, &BoxQueue::drain, Qt::QueuedConnection);
    }
}

void BoxQueue::request(Kind kind, const Wording& text, const Wording& reason) {
    if (ticks_ > 0) {
        post(kind, text, reason);
    } else {
        show(kind, text, reason);
    }
}

void BoxQueue::flush() { drain(); }

bool BoxQueue::openOrWaiting(Kind kind, const QString& text) const {
    const auto same = [&](const Box& box) { return box.kind == kind && box.text.logged == text; };
    return std::any_of(open_.begin(), open_.end(), same) ||
           std::any_of(pending_.begin(), pending_.end(), same);
}

void BoxQueue::write(const Box& box, const QString& line) {
    if (!output_) return;
    // The logged form alone decides: the lines are the same in every
    // language.
    const QString& reason = box.reason.logged;
    const LogPriority priority =
        box.kind == Kind::kError || !reason.isEmpty() ? LogPriority::kError : LogPriority::kNotice;
    output_(priority, line);
    if (!reason.isEmpty()) output_(priority, kReasonPrefix + reason);
}

void BoxQueue::open(const Box& box) {
    write(box, box.text.logged);
    // Listed while it is open, so that openOrWaiting() still finds it after it has left pending_.
    // Closed removes it even if the presenter throws; nested boxes close topmost first, so the
    // last entry is the right one.
    open_.push_back(box);
    struct Closed {
        std::vector<Box>& open;
        ~Closed() { open.pop_back(); }
    } closed{open_};
    if (box.kind == Kind::kError) {
        presenter_.showError(parent_, box.text.shown, box.reason.shown);
    } else {
        presenter_.showMessage(parent_, box.text.shown, box.reason.shown);
    }
}

void BoxQueue::drain() {
    scheduled_ = false;
    if (showing_) return;  // the open box's loop shows the rest in turn
    showing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{showing_};
    // Tested anew after each box, so one posted while another was open is shown in this same run.
    while (!pending_.empty()) {
        // Copied and removed before it opens, since posts made from the box's event loop change
        // the deque.
        const Box box = pending_.front();
        pending_.pop_front();
        open(box);
    }
}

}  // namespace tivalo
