// A reply to a terminal allocates nothing on the caller's thread: the frame
// is written in place from the caller's text and handed to the kernel. The
// program's operator new counts what the calling thread allocates while a
// test asks it to (its own executable: no other test runs under it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "c_api_fixture.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tivalo::termlink {
namespace {

// Counts the allocations of the calling thread while it lives.
class AllocationCount {
public:
    AllocationCount() {
        allocations = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    std::size_t value() const { return allocations; }
};

class ReplyAllocationTest : public CApiTest {};

TEST_F(ReplyAllocationTest, RepliesToATerminalAllocateNothing) {
    startServer();
    auto client = terminal();
    ASSERT_TRUE(testing::waitUntil([&] { return table().NumSockConec == 1; }));
    const int32_t sock = table().TabSock[0];
    ASSERT_GT(sock, 0);

    // Longer than a std::string keeps in place, and the longest a line takes.
    const std::string longest(wire::kMaxLine, 'L');
    char line1[TERMLINK_LINE_BUFFER] = "LEITE INTEGRAL LONGA VIDA 1L";
    char line2[TERMLINK_LINE_BUFFER] = {};
    longest.copy(line2, longest.size());

    struct Case {
        const char* name;
        std::function<int32_t()> send;
    };
    const Case cases[] = {
        {"price", [&] { return bSendProdPrice(sock, line1, line2); }},
        {"display message", [&] { return bSendDisplayMsg(sock, line1, line2, 5, 1); }},
    };
    // A reply that finds a write of the I/O thread's still on its way (a
    // keep-alive, say, on a busy machine) queues behind it, and queueing
    // may allocate: that is the slow path. So a case counts its fewest
    // allocations over a few rounds of replies: a reply that allocates on
    // its way in place does so in every round.
    constexpr int kReplies = 50;
    constexpr int kRounds = 5;
    int sent[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isTrue(c.send()));  // anything made once, made before the count
        ++sent[k];
        std::size_t fewest = static_cast<std::size_t>(-1);
        bool allSent = true;
        for (int round = 0; round < kRounds && fewest > 0; ++round) {
            AllocationCount count;
            for (int i = 0; i < kReplies; ++i) allSent = isTrue(c.send()) && allSent;
            fewest = std::min(fewest, count.value());
            sent[k] += kReplies;
        }
        EXPECT_TRUE(allSent);
        EXPECT_EQ(fewest, 0u) << "allocations in each of up to " << kRounds << " rounds of "
                              << kReplies << " replies";
    }

    // What was sent is what the terminal reads.
    for (int i = 0; i < sent[0]; ++i) {
        const auto price = expectMessage<wire::Price>(*client);
        ASSERT_EQ(price.line1, "LEITE INTEGRAL LONGA VIDA 1L");
        ASSERT_EQ(price.line2, longest);
    }
    for (int i = 0; i < sent[1]; ++i) {
        const auto display = expectMessage<wire::Display>(*client);
        ASSERT_EQ(display.line1, "LEITE INTEGRAL LONGA VIDA 1L");
        ASSERT_EQ(display.line2, longest);
        ASSERT_EQ(display.time, 5);
        ASSERT_EQ(display.mode, 1);
    }
}

}  // namespace
}  // namespace tivalo::termlink
