#include "pump_until.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace tivalo::test {

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        // A loop of its own that sleeps until an event or 5 ms pass, so the
        // wait costs no CPU and sees every timer fire.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void pumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    pumpUntil([&] { return clock.elapsed() >= ms; }, ms);
}

}  // namespace tivalo::test
