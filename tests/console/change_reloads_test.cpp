// Change notices turned into the console's reloads: a reload that would
// join one already running is followed by one of its own.
#include "console/change_reloads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <vector>

#include "held_port.h"
#include "pump_until.h"

namespace tivalo {
namespace {

using test::pumpFor;

bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(done, 30000); }

class ChangeReloadsTest : public ::testing::Test {
protected:
    // No server answers here: the notices are given by the test.
    ConnectParams nowhere() const {
        ConnectParams p;
        p.host = QStringLiteral("127.0.0.1");
        p.port = closed_.port();
        p.user = QStringLiteral("nobody");
        p.database = QStringLiteral("none");
        p.password = QStringLiteral("x");
        return p;
    }
    // A reload that ends when the test says, the data module busy or not
    // at each request as `busy` says.
    std::unique_ptr<ChangeReloads> make(std::function<bool()> busy) {
        return std::make_unique<ChangeReloads>(
            nowhere(), [this](ChangeReloads::ReloadDone done) { pending_.push_back(done); },
            std::move(busy));
    }
    void endReload() {
        ASSERT_FALSE(pending_.empty());
        auto done = pending_.front();
        pending_.erase(pending_.begin());
        done(nullptr);
    }

    test::HeldPort closed_;
    std::vector<ChangeReloads::ReloadDone> pending_;
};

TEST_F(ChangeReloadsTest, AReloadThatWouldJoinARunningOneIsFollowedByItsOwn) {
    const struct {
        const char* what;
        bool busy;
        int reloads;  // asked of the data module for one notice
    } cases[] = {
        {"the data module idle", false, 1},
        {"the data module running a reload", true, 2},
    };
    for (const auto& c : cases) {
        pending_.clear();
        const bool busy = c.busy;
        std::unique_ptr<ChangeReloads> changes = make([busy] { return busy; });
        changes->notice();
        ASSERT_TRUE(pumpUntil([&] { return pending_.size() == 1; })) << c.what;
        EXPECT_EQ(changes->reloads(), 1) << c.what;
        // The second is asked for only once the first has ended.
        pumpFor(100);
        EXPECT_EQ(pending_.size(), 1u) << c.what;
        int asked = 1;
        endReload();
        if (!pending_.empty()) {
            ++asked;
            endReload();
        }
        EXPECT_EQ(asked, c.reloads) << c.what;
        EXPECT_TRUE(pending_.empty()) << c.what;
    }
}

TEST_F(ChangeReloadsTest, AReloadEndingAfterItsOwnerWentTouchesNothing) {
    std::unique_ptr<ChangeReloads> changes = make([] { return true; });
    changes->notice();
    ASSERT_TRUE(pumpUntil([&] { return pending_.size() == 1; }));
    changes.reset();
    endReload();  // neither the second reload nor the pacer is reached
    EXPECT_TRUE(pending_.empty());
}

}  // namespace
}  // namespace tivalo
