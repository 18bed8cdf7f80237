// The fair barcode queue: turns across terminals, its two bounds, and the
// two threads that share it.
#include "termlink/fair_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tivalo::termlink {
namespace {

// A script of words: "a3" pushes entry 3 of terminal a (its key is the
// letter), "." pops one. Returns the entries popped, then those left, as
// words ("-" for a pop that found nothing).
std::string run(FairQueue<std::string, char>& queue, const std::string& script) {
    std::istringstream words(script);
    std::string word;
    std::string out;
    // Shared by the "." words and the final drain. The drain asks size() before each pop, so a "-"
    // in the result always comes from a "." in the script, never from the end of the queue.
    auto take = [&] {
        const std::optional<std::string> entry = queue.pop();
        out += (out.empty() ? "" : " ") + entry.value_or("-");
        return entry.has_value();
    };
    while (words >> word) {
        if (word == ".") {
            take();
        } else {
            // The whole word is the entry and its first letter the key, so "a10" belongs to
            // terminal a like "a3".
            queue.push(word[0], word);
        }
    }
    while (queue.size() > 0) take();
    return out;
}

// per_key and total are the two bounds given to the queue. out covers the entries popped by the
// script and those drained after it; dropped counts the ones that never came out.
struct FairCase {
    const char* name;
    std::size_t per_key;
    std::size_t total;
    const char* script;
    const char* out;
    std::uint64_t dropped;
};

TEST(FairQueue, TakesTerminalsInTurnWithinItsBounds) {
    // In "full: it keeps its turn", a1 a2 a3 b1 fill the four places. c1 pushes out a1 and c2
    // pushes out a2, because a is still next in turn; a3 then comes out first and two drops are
    // counted. In "full after a pop", taking a1 sends a behind b, so c2 costs b its only entry and
    // b leaves the ring.
    const FairCase cases[] = {
        {"one terminal: first in, first out", 16, 64, "a1 a2 a3 a4 a5", "a1 a2 a3 a4 a5", 0},
        {"uneven backlogs take turns", 16, 64, "a1 a2 a3 a4 b1 c1 c2", "a1 b1 c1 a2 c2 a3 a4", 0},
        {"a flood waits one entry a round", 16, 64, "a1 a2 a3 a4 a5 a6 b1 b2 c1",
         "a1 b1 c1 a2 b2 a3 a4 a5 a6", 0},
        {"a terminal taken goes to the back", 16, 64, "a1 a2 b1 . c1", "a1 b1 a2 c1", 0},
        {"a newcomer joins at the back of the ring", 16, 64, "a1 a2 a3 b1 . . c1", "a1 b1 a2 c1 a3",
         0},
        {"a terminal emptied rejoins at the back", 16, 64, "a1 b1 b2 . a2", "a1 b1 a2 b2", 0},
        {"an empty queue pops nothing", 16, 64, ". a1 . .", "- a1 -", 0},
        {"a 17th drops that terminal's oldest only", 16, 64,
         "b1 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 b2",
         "b1 a3 b2 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18", 2},
        {"the bound is per terminal", 2, 64, "a1 a2 a3 b1 b2 c1 c2 c3 c4", "a2 b1 c3 a3 b2 c4", 3},
        {"full: the terminal next in turn loses its oldest", 16, 4, "a1 a2 b1 c1 d1", "a2 b1 c1 d1",
         1},
        {"full: it keeps its turn", 16, 4, "a1 a2 a3 b1 c1 c2", "a3 b1 c1 c2", 2},
        {"full: a terminal left with nothing leaves the ring", 16, 3, "a1 b1 c1 a2", "b1 c1 a2", 1},
        {"full after a pop: the next in turn is the one after", 16, 3, "a1 a2 b1 . c1 c2",
         "a1 a2 c1 c2", 1},
        {"full: drops follow the turns", 16, 3, "a1 b1 c1 d1 e1 f1", "d1 e1 f1", 3},
    };
    for (const FairCase& c : cases) {
        SCOPED_TRACE(c.name);
        FairQueue<std::string, char> queue(c.per_key, c.total);
        EXPECT_EQ(run(queue, c.script), c.out);
        EXPECT_EQ(queue.dropped(), c.dropped);
        EXPECT_EQ(queue.size(), 0u);
    }
}

// A false result does not mean the entry was refused: it went in and another was dropped for it,
// so the size stayed the same. Here 12 replaces 10, and 30 pushes out 11 because terminal 1 is
// next in turn.
TEST(FairQueue, PushTellsWhetherTheQueueGrew) {
    FairQueue<int> queue(2, 3);
    EXPECT_TRUE(queue.push(1, 10));
    EXPECT_TRUE(queue.push(1, 11));
    EXPECT_FALSE(queue.push(1, 12)) << "over the terminal's bound";
    EXPECT_TRUE(queue.push(2, 20));
    EXPECT_FALSE(queue.push(3, 30)) << "over the total";
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
}

// Bounds of zero behave as one, so a push is never lost at once. 11 replaces 10 under the
// terminal's bound, 20 replaces 11 under the total, and 20 is what remains.
TEST(FairQueue, BoundsOfZeroHoldOne) {
    FairQueue<int> queue(0, 0);
    EXPECT_TRUE(queue.push(1, 10));
    EXPECT_FALSE(queue.push(1, 11));
    EXPECT_FALSE(queue.push(2, 20));
    EXPECT_EQ(queue.pop(), 20);
    EXPECT_EQ(queue.dropped(), 2u);
}

// An I/O thread pushing from many terminals while the caller pops: nothing is
// lost without being counted, and each terminal's entries keep their order.
TEST(FairQueue, LosesNothingUncountedBetweenTwoThreads) {
    // number is the producer's running count across all terminals. Within one terminal it only
    // rises, with gaps.
    struct Entry {
        int terminal;
        int number;
    };
    // Seven terminals with 16 entries each would make 112, more than the total of 64, so either
    // bound can come into play.
    FairQueue<Entry> queue(16, 64);
    constexpr int kTerminals = 7;
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            // The first seven values are 0, 4, 1, 6, 3, 1, 5: terminal 1 comes twice and 2 not at
            // all.
            const int terminal = (i * 31 / 7) % kTerminals;  // uneven runs
            queue.push(terminal, Entry{terminal, i});
        }
    });
    std::map<int, int> last;
    std::size_t seen = 0;
    bool ordered = true;
    auto take = [&] {
        const std::optional<Entry> entry = queue.pop();
        if (!entry) return false;
        // try_emplace inserts only for a terminal not seen before. Otherwise it returns the stored
        // number, which must be lower than the new one; a gap is allowed, since entries may have
        // been dropped.
        auto [at, fresh] = last.try_emplace(entry->terminal, entry->number);
        if (!fresh) {
            ordered = ordered && at->second < entry->number;
            at->second = entry->number;
        }
        ++seen;
        return true;
    };
    while (seen + queue.dropped() < static_cast<std::size_t>(kCount)) take();
    // The loop above ends once popped and dropped entries add up to all 200000 pushes. The thread
    // is joined before the last checks, and has to be before its object is destroyed.
    producer.join();
    while (take()) {
    }
    // The loop only ensured that the sum was not too small. Equality also rules out an entry
    // counted twice, as both popped and dropped.
    EXPECT_EQ(seen + queue.dropped(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(ordered) << "a terminal's entries come out in the order they went in";
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace tivalo::termlink
