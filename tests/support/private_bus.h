// A system bus of the test's own: a dbus-daemon in a temporary folder, with
// a configuration that refuses by default as the system's does and includes
// the package's policy file, so the tests reach the console through the
// same rules as on a shop PC. QDBusConnection::systemBus() follows
// DBUS_SYSTEM_BUS_ADDRESS, which useAsSystemBus() sets.
#ifndef TIVALO_TESTS_SUPPORT_PRIVATE_BUS_H
#define TIVALO_TESTS_SUPPORT_PRIVATE_BUS_H

#include <sys/types.h>

#include <QString>

namespace tivalo {

class PrivateBus {
public:
    // `extraPolicy`: XML put in the configuration after the package's file,
    // e.g. a <policy user="root"><allow own="..."/></policy> for a test
    // whose service runs as root. Starts nothing yet.
    explicit PrivateBus(QString extraPolicy = {});
    ~PrivateBus();  // stops the daemon, removes the folder
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon (the same socket again after stop()) and waits
    // until it listens; "" or why it could not.
    QString start();
    // Ends the daemon (SIGTERM, then waits for it): every connection is
    // dropped, as when the system's bus restarts.
    void stop();
    bool running() const { return pid_ > 0; }

    // unix:path=... of its socket.
    QString address() const;
    // Sets DBUS_SYSTEM_BUS_ADDRESS to address() for this process and the
    // programs it starts.
    void useAsSystemBus() const;
    // The package's policy file the configuration includes.
    static QString packagePolicy();

private:
    QString folder_;
    QString extraPolicy_;
    pid_t pid_ = -1;
};

}  // namespace tivalo

#endif
