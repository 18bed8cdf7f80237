// Answering first: the one owner of what runs the poll tick ahead of the
// console's other work, so that a barcode's reply waits neither for a burst
// of other terminals' messages nor for what the window draws.
#ifndef TIVALO_ENGINE_ANSWER_FIRST_H
#define TIVALO_ENGINE_ANSWER_FIRST_H

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tivalo {

// Runs `poll`:
// - at once whenever the terminal library holds anything queued: its
//   descriptor (tc_eventfd) is readable until the queues are empty, so a
//   tick that leaves work for the next (its budget spent) is followed by
//   another as soon as the event loop has handled what else waits (the
//   operator's clicks and typing, the repaints);
// - just before each repaint of a watched window (a repaint takes some
//   milliseconds; an empty poll a fraction of a microsecond);
// - as a grid's paint reaches each new row of cells, so that a barcode
//   that arrives during a long paint waits for one row of it, not the
//   whole.
// Without the library's descriptor none of these runs and the poll's own
// timer alone drains the queues. GUI thread only; `poll` must not paint,
// scroll or change a grid's rows or selection.
class AnswerFirst : public QObject {
    Q_OBJECT
public:
    AnswerFirst(std::function<void()> poll, QObject* parent);

    // The library gives its descriptor: the poll runs ahead of other work.
    bool active() const { return queues_ != nullptr; }
    // Stops the runs on the library's descriptor (the service's stop).
    void stopWatchingQueues();

    // Polls before each repaint of `window` (its UpdateRequest).
    void beforeRepaintsOf(QObject& window);
    // Told by a grid's paint for each cell it paints, in paint order:
    // polls when the cell's row is not the last cell's.
    void cellPainting(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> poll_;
    QSocketNotifier* queues_ = nullptr;
    int paintedRow_ = -1;
};

}  // namespace tivalo

#endif
