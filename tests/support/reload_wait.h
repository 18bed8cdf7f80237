// A product reload's end, waited for in a test: the event loop runs (timers
// included) until the data module hands the outcome over.
#ifndef TIVALO_TESTS_SUPPORT_RELOAD_WAIT_H
#define TIVALO_TESTS_SUPPORT_RELOAD_WAIT_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <exception>
#include <memory>
#include <stdexcept>

#include "catalogue/uDM1.h"

namespace tivalo {

// What a caller of AtualizaProdutos got: nothing yet, or the one outcome.
struct ReloadOutcome {
    int calls = 0;  // how often the outcome came; once at most
    std::exception_ptr error;

    bool ended() const { return calls > 0; }
};

// A ReloadDone that records into `outcome`, which may outlive the test's
// scope: a late end then touches nothing of the test.
inline TDM1::ReloadDone recordInto(const std::shared_ptr<ReloadOutcome>& outcome) {
    return [outcome](std::exception_ptr error) {
        ++outcome->calls;
        outcome->error = error;
    };
}

// Runs the event loop until `outcome` has ended, for at most 60 s; true when
// it has.
inline bool waitForEnd(const ReloadOutcome& outcome) {
    QElapsedTimer waited;
    waited.start();
    while (!outcome.ended() && QCoreApplication::instance() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return outcome.ended();
}

// Starts a reload (or joins the one running) and waits for its end; throws
// its error, or std::runtime_error when it never came.
inline void reloadAndWait(TDM1& dm) {
    const auto outcome = std::make_shared<ReloadOutcome>();
    dm.AtualizaProdutos(recordInto(outcome));
    if (!waitForEnd(*outcome)) throw std::runtime_error("the reload did not end within 60 s");
    if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace tivalo

#endif
