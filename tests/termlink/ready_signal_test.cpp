// The descriptor that is readable while the inbox holds anything: its level
// under every order of reports, and no wake-up lost between two threads.
#include "termlink/ready_signal.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>

#include "termlink/inbox.h"

namespace tivalo::termlink {
namespace {

// A timeout of 0 makes poll() report the present level without waiting. POLLIN is tested as well,
// since poll() also returns 1 for an error condition alone.
bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// `steps` and `levels` run side by side, one character each, so the two strings have the same
// length.
struct SignalCase {
    const char* name;
    // '+' an entry added, '-' one removed, 'd' descriptor(), 'r' reset().
    const char* steps;
    // After each step: '1' readable, '0' not, '.' no descriptor yet.
    const char* levels;
    // The count expected after the last step.
    std::int64_t pending;
};

TEST(ReadySignal, IsReadableExactlyWhileTheCountIsPositive) {
    // A removal may be reported before its addition, so the count can go below zero. In "d-++-" it
    // runs 0, -1, 0, 1, 0, and only the fourth step makes the descriptor readable.
    const SignalCase cases[] = {
        {"one entry in and out", "d+-", "010", 0},
        {"readable until the last is taken", "d++-+--", "0111110", 0},
        {"a pop reported before its push", "d-+", "000", 0},
        {"overtaken, then more", "d-++-", "00010", 0},
        {"made with entries held", "++d", "..1", 2},
        {"made with none held", "+-d", "..0", 0},
        {"made while a pop overtook", "-d+", ".00", 0},
        {"the same descriptor at every call", "d+d-d", "01100", 0},
        {"reset forgets what was held", "d++r+-", "011010", 0},
        {"reset before it is made", "++rd", "...0", 0},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadySignal signal;
        int fd = -1;
        std::string levels;
        for (const char* step = c.steps; *step != 0; ++step) {
            switch (*step) {
                case '+':
                    signal.added();
                    break;
                case '-':
                    signal.removed();
                    break;
                case 'r':
                    signal.reset();
                    break;
                case 'd': {
                    const int made = signal.descriptor();
                    ASSERT_GE(made, 0);
                    // Later calls must return the descriptor made first, because a caller may
                    // already be polling it.
                    if (fd >= 0) {
                        EXPECT_EQ(made, fd);
                    }
                    fd = made;
                    break;
                }
            }
            // Sampled after each step and not just at the end, so a level that is wrong only for a
            // moment shows up in the string.
            levels += fd < 0 ? '.' : readable(fd) ? '1' : '0';
        }
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(signal.pending(), c.pending);
    }
}

// The I/O thread fills small queues of every kind (drops included) while
// the caller takes everything and, whenever it finds nothing, waits on the
// descriptor. A lost wake-up leaves the caller waiting with entries queued.
TEST(ReadySignal, WakesTheCallerForEveryEntryAndEndsNotReadable) {
    // Declared before the inbox, which is given its address, so that it is destroyed after it.
    ReadySignal signal;
    const int fd = signal.descriptor();
    ASSERT_GE(fd, 0);
    // The limits are far below the 100000 entries pushed, so drops are expected. Seven terminals
    // of 4 barcodes could hold 28, so the total of 16 can be reached as well as the limit for one
    // terminal.
    Inbox inbox(
        InboxLimits{
            .barcodesPerTerminal = 4, .barcodes = 16, .cards = 8, .configs = 2, .responses = 8},
        &signal);
    constexpr int kCount = 100000;
    std::thread io([&] {
        for (int i = 0; i < kCount; ++i) {
            switch (i % 5) {
                case 0:
                case 1:
                    inbox.push(BarcodeEvent{i % 7 + 1, "7891000100103"});
                    break;
                case 2:
                    inbox.push(CardEvent{1, i, "card"});
                    break;
                case 3:
                    inbox.push(ConfigEvent{2, {}});
                    break;
                default:
                    inbox.push(ResponseEvent{3, i});
            }
        }
    });
    // Each entry pushed ends up either taken or dropped, so the two counts together tell when all
    // have been accounted for, without asking the I/O thread.
    auto dropped = [&] {
        return inbox.barcodes().dropped() + inbox.cards().dropped() + inbox.configs().dropped() +
               inbox.responses().dropped();
    };
    std::uint64_t taken = 0;
    int stalls = 0;
    while (taken + dropped() < kCount) {
        bool any = false;
        while (inbox.takeBarcode()) ++taken, any = true;
        while (inbox.takeCard()) ++taken, any = true;
        while (inbox.takeConfig()) ++taken, any = true;
        while (inbox.takeResponse()) ++taken, any = true;
        // Waits only after a pass that found nothing. The total is read again first: once it is
        // complete no further entry will come, and poll() would run into its timeout.
        if (any || taken + dropped() >= kCount) continue;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) {
            ++stalls;
            break;
        }
    }
    // Joined before the last drain, so that no push can follow it and the totals below are final.
    io.join();
    EXPECT_EQ(stalls, 0) << "waited 5 s with entries queued";
    while (inbox.takeBarcode()) ++taken;
    while (inbox.takeCard()) ++taken;
    while (inbox.takeConfig()) ++taken;
    while (inbox.takeResponse()) ++taken;
    // A smaller sum would mean an entry lost, a larger one an entry counted twice.
    EXPECT_EQ(taken + dropped(), static_cast<std::uint64_t>(kCount));
    EXPECT_GT(dropped(), 0u) << "the test meant to fill the queues";
    EXPECT_EQ(signal.pending(), 0) << "a drop made room: no entry more";
    EXPECT_FALSE(readable(fd));
}

}  // namespace
}  // namespace tivalo::termlink
