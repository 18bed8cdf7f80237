/*
 * Line numbers aren't stored: a line's number is oldest() plus its index in the deque, so append
 * must raise next_ with each push and drop only from the front.
 */
#include "console/log_ring.h"

#include <algorithm>

namespace tivalo {

void LogRing::append(const QStringList& lines) {
    for (const QString& line : lines) {
        lines_.push_back(line);
        ++next_;
        if (lines_.size() > capacity_) lines_.pop_front();
    }
}

LogRing::Lines LogRing::since(std::uint64_t from, std::size_t most) const {
    Lines result;
    result.first = std::clamp(from, oldest(), next_);
    const std::size_t start = static_cast<std::size_t>(result.first - oldest());
    const std::size_t end = std::min(lines_.size(), start + most);
    result.lines.reserve(static_cast<qsizetype>(end - start));
    for (std::size_t i = start; i < end; ++i) result.lines << lines_[i];
    return result;
}

LogRing::Lines LogRing::last(std::size_t count) const {
    const std::uint64_t held = lines_.size();
    // Without the min, next_ 3 and count 5 would wrap to a huge number, which since clamps to
    // next_, returning nothing.
    return since(next_ - std::min<std::uint64_t>(held, count), count);
}

}  // namespace tivalo
