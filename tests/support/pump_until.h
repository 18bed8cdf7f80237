// Running the event loop, timers included, until a condition holds.
#ifndef TIVALO_TESTS_SUPPORT_PUMP_UNTIL_H
#define TIVALO_TESTS_SUPPORT_PUMP_UNTIL_H

#include <functional>

namespace tivalo::test {

// Runs the event loop until `done` is true or `timeoutMs` have passed;
// whether `done` held. The bound only stops a test that would wait for
// ever: each wait ends as soon as its condition holds.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs the event loop, timers included, for `ms` whatever happens.
void pumpFor(int ms);

}  // namespace tivalo::test

#endif
