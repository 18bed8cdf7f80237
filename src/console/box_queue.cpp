#include "console/box_queue.h"

#include "console/box_presenter.h"

namespace tivalo {

BoxQueue::BoxQueue(BoxPresenter& presenter, QWidget* parent)
    : QObject(parent), presenter_(presenter), parent_(parent) {}

void BoxQueue::post(Kind kind, const QString& text) {
    pending_.push_back(Box{kind, text});
    if (scheduled_ || showing_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &BoxQueue::drain, Qt::QueuedConnection);
}

void BoxQueue::show(Kind kind, const QString& text) {
    const bool nested = showing_;
    showing_ = true;
    open(Box{kind, text});
    showing_ = nested;
    if (!showing_ && !pending_.empty() && !scheduled_) {
        scheduled_ = true;
        QMetaObject::invokeMethod(this, &BoxQueue::drain, Qt::QueuedConnection);
    }
}

void BoxQueue::flush() { drain(); }

void BoxQueue::open(const Box& box) {
    if (box.kind == Kind::Error) {
        presenter_.showError(parent_, box.text);
    } else {
        presenter_.showMessage(parent_, box.text);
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
    while (!pending_.empty()) {
        const Box box = pending_.front();
        pending_.pop_front();
        open(box);
    }
}

}  // namespace tivalo
