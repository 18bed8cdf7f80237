// The window's start: attach to the service, run standalone, wait for the
// service, or refuse.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>

#include "console/console_start.h"
#include "console/instance_lock.h"
#include "private_bus.h"
#include "stand_in_service.h"

namespace tivalo {
namespace {

using Mode = StartDecision::Mode;
using LockState = InstanceLock::Result::State;

// Fills in a lock result by hand, so the table below needs no lock file. Giving a mode also sets
// pid 4321; leaving it out gives pid 0 and an empty mode, which is how the table describes a
// holder that is not known.
InstanceLock::Result lockOf(LockState state, const QString& otherMode = {}) {
    InstanceLock::Result lock;
    lock.state = state;
    lock.settingsPath = QStringLiteral("/opt/x/arquivo.ini");
    lock.otherPid = otherMode.isEmpty() ? 0 : 4321;
    lock.otherMode = otherMode;
    return lock;
}

TEST(ConsoleStart, DecidesFromTheBusAndTheLock) {
    const QString service = QString::fromLatin1(InstanceLock::kServiceMode);
    const QString window = QString::fromLatin1(InstanceLock::kWindowMode);
    // The rows fix the precedence. An owner on the bus wins whatever the lock says, a lock taken
    // by the service means waiting only while there is a bus, and a name without a bus counts for
    // nothing.
    const struct {
        const char* what;
        bool bus;
        bool named;
        InstanceLock::Result lock;
        Mode mode;
    } cases[] = {
        {"the name has an owner", true, true, lockOf(LockState::kUnavailable), Mode::kAttach},
        {"the lock is free", true, false, lockOf(LockState::kHeld), Mode::kStandalone},
        {"no bus, lock free", false, false, lockOf(LockState::kHeld), Mode::kStandalone},
        {"the lock cannot be made", true, false, lockOf(LockState::kUnavailable),
         Mode::kStandalone},
        {"held by the service, not on the bus yet", true, false,
         lockOf(LockState::kTakenByOther, service), Mode::kWaitForService},
        {"held by another window", true, false, lockOf(LockState::kTakenByOther, window),
         Mode::kRefuse},
        {"held by a holder not known", true, false, lockOf(LockState::kTakenByOther),
         Mode::kRefuse},
        {"held by the service, no bus to reach it", false, false,
         lockOf(LockState::kTakenByOther, service), Mode::kRefuse},
        {"an owner on a bus that is not there", false, true, lockOf(LockState::kHeld),
         Mode::kStandalone},
    };
    for (const auto& c : cases) {
        // decideStart() works from these three values alone, so the cases can contradict each
        // other in ways a real start could not.
        const StartDecision decision = decideStart({c.bus, c.named, c.lock});
        EXPECT_EQ(decision.mode, c.mode) << c.what;
        // A refusal must carry the text built from the same lock result, and the other modes must
        // carry none.
        if (c.mode == Mode::kRefuse)
            EXPECT_EQ(decision.refusal.logged, InstanceLock::alreadyRunningText(c.lock)) << c.what;
        else
            EXPECT_TRUE(decision.refusal.isEmpty()) << c.what;
    }
}

class ConsoleStartOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        settings_ = QDir(folder_.path()).filePath(QStringLiteral("arquivo.ini"));
        ASSERT_EQ(bus_.start(), QString());
        // The address is read from the environment just below, so this has to come first.
        bus_.useAsSystemBus();
        // A named connection is used because Qt's shared system bus connection lasts for the whole
        // process, while this fixture starts a new bus for each test.
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("probe")));
        ASSERT_TRUE(connection_->isConnected());
    }
    void TearDown() override {
        // The handle goes before the name is released. A name left registered would make the next
        // connectToBus("probe") return the old connection, to a bus that has gone.
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    }

    QTemporaryDir folder_;
    QString settings_;
    PrivateBus bus_{test::standInPolicy()};
    std::unique_ptr<QDBusConnection> connection_;
};

TEST_F(ConsoleStartOnBus, AttachesWhileTheServiceIsOnTheBusAndLeavesTheLockAlone) {
    test::StandInService service;
    ASSERT_TRUE(service.serve());
    EXPECT_EQ(startConsole(*connection_, settings_).mode, Mode::kAttach);
    // Attaching must leave the lock free, since the window is then only a view of the service.
    EXPECT_EQ(InstanceLock::holder(settings_).state, LockState::kFree);
}

TEST_F(ConsoleStartOnBus, RunsStandaloneWithTheLockWhenNoServiceRuns) {
    EXPECT_EQ(startConsole(*connection_, settings_).mode, Mode::kStandalone);
    const InstanceLock::Result holder = InstanceLock::holder(settings_);
    // The holder is this same process, yet it is reported as another. The decision was a temporary
    // that is gone by now, so the lock must outlive it.
    EXPECT_EQ(holder.state, LockState::kTakenByOther);
    EXPECT_EQ(holder.otherMode, QString::fromLatin1(InstanceLock::kWindowMode));
}

TEST_F(ConsoleStartOnBus, WaitsForAServiceThatHoldsTheLock) {
    // The test takes the lock in the service's mode without putting the name on the bus, which is
    // the moment between a service's start and its registration.
    ASSERT_EQ(InstanceLock::acquire(settings_, QString::fromLatin1(InstanceLock::kServiceMode))
                  .state,
              LockState::kHeld);
    EXPECT_EQ(startConsole(*connection_, settings_).mode, Mode::kWaitForService);
}

TEST_F(ConsoleStartOnBus, RefusesBesideAnotherWindow) {
    ASSERT_EQ(InstanceLock::acquire(settings_, QString::fromLatin1(InstanceLock::kWindowMode))
                  .state,
              LockState::kHeld);
    const StartDecision decision = startConsole(*connection_, settings_);
    EXPECT_EQ(decision.mode, Mode::kRefuse);
    // The logged text has to name the settings file, so that the user can tell which file is in
    // use.
    EXPECT_TRUE(decision.refusal.logged.contains(settings_)) << decision.refusal.logged.toStdString();
}

TEST(ConsoleStartWithoutBus, FallsBackToTheLockAtOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder is new and empty, so nothing listens at this socket path and the connection
    // fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            QStringLiteral("unix:path=%1/no-bus").arg(folder.path()).toLocal8Bit());
    const QDBusConnection none =
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("none"));
    const StartDecision decision =
        startConsole(none, QDir(folder.path()).filePath(QStringLiteral("arquivo.ini")));
    EXPECT_FALSE(none.isConnected());
    EXPECT_EQ(decision.mode, Mode::kStandalone);
}

}  // namespace
}  // namespace tivalo
