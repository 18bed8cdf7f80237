/*
 * Funnels three triggers into one poll callback: a readable descriptor, an update request of a
 * filtered window, and a grid paint that moves to another row.
 */
#include "engine/answer_first.h"

#include <QEvent>
#include <QSocketNotifier>
#include <utility>

#include "termlink/uFuncoesDLL.h"

namespace tivalo {

AnswerFirst::AnswerFirst(std::function<void()> poll, QObject* parent)
    : QObject(parent), poll_(std::move(poll)) {
    const int descriptor = tc_eventfd();
    if (descriptor < 0) return;
    queues_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    queues_->setObjectName(QStringLiteral("terminalQueues"));
    connect(queues_, &QSocketNotifier::activated, this, [this] { poll_(); });
}

void AnswerFirst::stopWatchingQueues() {
    if (queues_) queues_->setEnabled(false);
}

void AnswerFirst::beforeRepaintsOf(QObject& window) {
    if (active()) window.installEventFilter(this);
}

void AnswerFirst::cellPainting(int row) {
    // Several cells of row 4 poll once, then row 5 polls again. The last row is kept between
    // paints, so a paint that begins on it does not poll there.
    if (!active() || row == paintedRow_) return;
    paintedRow_ = row;
    poll_();
}

bool AnswerFirst::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) poll_();
    // The base filter returns false, so the window still receives the event and repaints.
    return QObject::eventFilter(watched, event);
}

}  // namespace tivalo
