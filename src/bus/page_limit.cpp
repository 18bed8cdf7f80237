/*
 * Keeps the times of each caller's accepted requests, oldest first, and drops the expired ones
 * before counting the rest.
 */
#include "bus/page_limit.h"

namespace tivalo {

bool PageLimit::take(const QString& caller, Clock::time_point now) {
    std::deque<Clock::time_point>& taken = taken_[caller];
    while (!taken.empty() && now - taken.front() >= window_) taken.pop_front();
    if (static_cast<int>(taken.size()) >= most_) return false;
    taken.push_back(now);
    return true;
}

}  // namespace tivalo
