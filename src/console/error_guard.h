// The one guard around every handler of the main window.
#ifndef TIVALO_CONSOLE_ERROR_GUARD_H
#define TIVALO_CONSOLE_ERROR_GUARD_H

#include <QString>
#include <exception>
#include <utility>

#include "common/qt/error.h"
#include "console/box_queue.h"

namespace tivalo {

// Runs `handler` as guarded() below does, the box's reason in two forms:
// the error's own reason for the log, and `explain(reason)` for the box (in
// the operator's language: what the failure means and what to do).
template <class Handler, class Explain>
bool guardedExplained(BoxQueue& boxes, Handler&& handler, Explain&& explain) noexcept {
    QString message;
    QString reason;
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (...) {
        message = currentErrorMessage();
        reason = currentErrorReason();
    }
    QString shown;
    try {
        shown = std::forward<Explain>(explain)(reason);
    } catch (...) {
        shown = reason;
    }
    boxes.post(BoxQueue::Kind::kError, errorBoxText(message), Wording(reason, shown));
    return false;
}

// Runs `handler`. An exception that leaves it ends it there and is posted to
// `boxes` as the error box, with the error box's "." rule applied to its
// message, and the error's reason (Error::reason) beside it; the box opens
// once the handler's caller has returned to the event loop. Nothing escapes into Qt's event loop.
// True when the handler completed.
template <class Handler>
bool guarded(BoxQueue& boxes, Handler&& handler) noexcept {
    return guardedExplained(boxes, std::forward<Handler>(handler),
                            [](const QString& reason) { return reason; });
}

// The same guard around a timer's tick (BoxQueue::tick): a box the tick
// requests opens once it has returned.
template <class Handler>
bool guardedTick(BoxQueue& boxes, Handler&& handler) noexcept {
    bool completed = false;
    boxes.tick([&] { completed = guarded(boxes, std::forward<Handler>(handler)); });
    return completed;
}

}  // namespace tivalo

#endif
