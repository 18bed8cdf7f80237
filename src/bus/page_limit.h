// How many page requests (Rows) one caller may make: at most kPerSecond in
// any second, so that a window paging in a loop cannot take the poll's
// time.
#ifndef TIVALO_BUS_PAGE_LIMIT_H
#define TIVALO_BUS_PAGE_LIMIT_H

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>

namespace tivalo {

class PageLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerSecond = 50;

    explicit PageLimit(int most = kPerSecond,
                       Clock::duration window = std::chrono::seconds(1))
        : most_(most), window_(window) {}

    // Whether `caller` may make one more request at `now`: true when fewer
    // than `most` of its requests were let through in the window before
    // `now` (this one then counts); a refused request does not count.
    bool take(const QString& caller, Clock::time_point now);
    // The caller left: its requests are forgotten.
    void forget(const QString& caller) { taken_.remove(caller); }
    void clear() { taken_.clear(); }

private:
    int most_;
    Clock::duration window_;
    QHash<QString, std::deque<Clock::time_point>> taken_;
};

}  // namespace tivalo

#endif
