// The service's message log: the last lines the poll and the console wrote,
// numbered, for the windows that attach to it.
#ifndef TIVALO_CONSOLE_LOG_RING_H
#define TIVALO_CONSOLE_LOG_RING_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

namespace tivalo {

// Holds the last `capacity` lines; each line gets the next number, from 0.
class LogRing {
public:
    static constexpr std::size_t kCapacity = 10000;

    explicit LogRing(std::size_t capacity = kCapacity) : capacity_(capacity) {}

    void append(const QStringList& lines);
    // The number the next line will get.
    std::uint64_t next() const { return next_; }
    // The number of the oldest line held (next() when none).
    std::uint64_t oldest() const { return next_ - lines_.size(); }

    struct Lines {
        std::uint64_t first = 0;  // the number of lines.front()
        QStringList lines;
    };
    // The lines numbered `from` on, at most `most`: from the oldest held
    // when older ones are gone; none (first: next()) when `from` is past
    // the last.
    Lines since(std::uint64_t from, std::size_t most = kCapacity) const;
    // The last `count` lines (fewer when fewer are held).
    Lines last(std::size_t count) const;

private:
    std::size_t capacity_;
    std::uint64_t next_ = 0;
    std::deque<QString> lines_;
};

}  // namespace tivalo

#endif
