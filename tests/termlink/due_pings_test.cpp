// The list of due keep-alives and its run, driven step by step from one
// thread: every order in which a push can meet the run that sends them.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <deque>
#include <memory>
#include <vector>

#include "termlink/session.h"

namespace tivalo::termlink {
namespace {

class DuePingsTest : public ::testing::Test {
protected:
    // A session that is never started: the list only links it.
    std::shared_ptr<Session> session() {
        auto s = std::make_shared<Session>(context_, asio::ip::tcp::socket(io_), 0);
        EXPECT_TRUE(s->markPingDue());
        sessions_.push_back(s);
        return s;
    }

    asio::io_context io_;
    ServerContext context_{io_, ServerLimits{}, std::make_shared<SteadyClock>(), nullptr};
    std::vector<std::shared_ptr<Session>> sessions_;
    std::deque<std::shared_ptr<Session>> taken_;
};

TEST_F(DuePingsTest, OnlyThePushThatFindsNoRunStartsOneAndTheRunTakesInOrder) {
    DuePings due;
    EXPECT_TRUE(due.push(session())) << "no run: this push starts one";
    EXPECT_FALSE(due.push(session())) << "the run is on its way and takes it";
    EXPECT_FALSE(due.push(session()));
    due.takeAll(taken_);
    EXPECT_EQ(std::vector(taken_.begin(), taken_.end()), sessions_) << "oldest first";
    EXPECT_TRUE(due.empty());
    EXPECT_FALSE(due.endRun()) << "nothing pushed since the take: the run ends";
    EXPECT_TRUE(due.push(session())) << "after the run ended a push starts the next";
}

TEST_F(DuePingsTest, APushBetweenTheLastTakeAndTheRunsEndKeepsTheRunGoing) {
    // The push finds the run still on (it starts none) after the run has
    // taken what it will send: the run's end must see it, or that
    // keep-alive is never sent.
    DuePings due;
    ASSERT_TRUE(due.push(session()));
    due.takeAll(taken_);
    EXPECT_FALSE(due.push(session())) << "the run is still on";
    EXPECT_TRUE(due.endRun()) << "a session waits: the run goes on";
    EXPECT_FALSE(due.push(session())) << "and is on its way still";
    taken_.clear();
    due.takeAll(taken_);
    EXPECT_EQ(std::vector(taken_.begin(), taken_.end()), (std::vector{sessions_[1], sessions_[2]}));
    EXPECT_FALSE(due.endRun());
}

}  // namespace
}  // namespace tivalo::termlink
