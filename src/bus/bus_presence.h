// The service's presence on the system bus: a connection made off the GUI
// thread, the console's object exported on it and its name asked for, and
// all of it again when the bus restarts or was not there yet.
#ifndef TIVALO_BUS_BUS_PRESENCE_H
#define TIVALO_BUS_BUS_PRESENCE_H

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tivalo {

// GUI thread only, but for the connection's own start, which waits for the
// bus's answer (Hello) on a short-lived thread of its own. No call on the
// bus ever waits for its answer here.
class BusPresence : public QObject {
    Q_OBJECT
public:
    // The pause before the next try grows from kFirstPause to kLongestPause.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{60000};
    // How often the connection is looked at: a bus that went away shows
    // within this.
    static constexpr std::chrono::milliseconds kWatchInterval{1000};

    // `connected` is called with each new connection, before the name is
    // asked for (export the objects there); `lost` when it went away.
    BusPresence(std::function<void(QDBusConnection)> connected, std::function<void()> lost,
                QObject* parent = nullptr);
    ~BusPresence() override;

    // Connects and asks for `name`, then keeps it.
    void start(const QString& name);
    // Gives the name back and closes the connection, waiting at most
    // `within` for the bus to confirm (the timers stopped first).
    void stop(std::chrono::milliseconds within);

    // The connection, when there is one.
    const std::optional<QDBusConnection>& connection() const { return connection_; }
    // The name is ours.
    bool owned() const { return owned_; }

signals:
    // The name became ours (each time, after a restart too).
    void nameOwned();

private:
    void connectNow();
    void connectionMade(const QDBusConnection& connection);
    void requestName();
    void failed(const QString& why);
    void watch();
    void drop();

    std::function<void(QDBusConnection)> connectedHook_;
    std::function<void()> lostHook_;
    QString name_;
    std::optional<QDBusConnection> connection_;
    QString connectionName_;
    int connections_ = 0;  // names the connections: one a try
    bool connecting_ = false;
    bool owned_ = false;
    bool stopped_ = false;
    bool toldAway_ = false;  // the bus's absence was logged
    std::chrono::milliseconds pause_ = kFirstPause;
    QTimer* retry_ = nullptr;
    QTimer* watch_ = nullptr;
    // Read by the connecting thread's answer on the GUI thread: false once
    // this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tivalo

#endif
