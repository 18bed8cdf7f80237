// A change in the shop's catalogue reloads the product list within
// seconds: the database's change notices (ChangeListener) paced into
// reloads (ReloadPacer), besides the one-minute reload.
#ifndef TIVALO_CONSOLE_CHANGE_RELOADS_H
#define TIVALO_CONSOLE_CHANGE_RELOADS_H

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/pg_connection.h"
#include "catalogue/reload_pacer.h"

class QTimer;

namespace tivalo {

class ChangeListener;
class TDM1;

// Made once the database is connected, by the window and by the service;
// GUI thread only. `reload` starts the same reload as the one-minute timer
// and calls its argument once that reload has ended (with its error, or
// null), from within or later; until then no other is asked for.
//
// A reload asked for while the data module already runs one (the
// minute's, or "Atualizar") would join it, and that one may have read the
// tables before the change was committed: then, once it has ended, the
// reload is asked for once more, so that the rows come from after the
// notice.
class ChangeReloads : public QObject {
    Q_OBJECT
public:
    using ReloadDone = std::function<void(std::exception_ptr)>;
    using Reload = std::function<void(ReloadDone done)>;
    // Whether the data module runs a reload now (which a reload asked for
    // would join).
    using Busy = std::function<bool()>;

    // Listens with the connection settings of the data module's reloads:
    // those of its settings file, read again. Settings that give no
    // connection (changed since the data module connected) leave it
    // without a listener, which the log says; it never throws for them.
    ChangeReloads(const TDM1& dm, Reload reload, QObject* parent = nullptr);
    // Listens with `params`.
    ChangeReloads(const ConnectParams& params, Reload reload, Busy busy, QObject* parent = nullptr);
    ~ChangeReloads() override;

    // A change notice (the listener's; also for a test).
    void notice();

    // The reloads that change notices have asked for so far.
    int reloads() const { return reloads_; }
    // Null when the settings gave no connection.
    const ChangeListener* listener() const { return listener_; }

private:
    ChangeReloads(std::optional<ConnectParams> params, Reload reload, Busy busy, QObject* parent);
    static std::optional<ConnectParams> reloadSettings(const TDM1& dm);
    void startReload();
    void ended();
    template <class Step>
    void paced(Step step);
    void rearm();

    Reload reload_;
    Busy busy_;
    ReloadPacer pacer_;
    ChangeListener* listener_ = nullptr;
    QTimer* wake_ = nullptr;
    bool listenedBefore_ = false;
    int reloads_ = 0;
    // Expires with this object, for a reload that ends after it.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace tivalo

#endif
