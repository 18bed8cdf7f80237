#include "console/change_reloads.h"

#include <QTimer>
#include <algorithm>

#include "catalogue/change_listener.h"
#include "catalogue/settings.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"

namespace tivalo {

namespace {

ReloadPacer::Clock::time_point now() { return ReloadPacer::Clock::now(); }

}  // namespace

// The reload a pacer call starts may run event loops in which this object
// is destroyed: then nothing of it is touched afterwards.
template <class Step>
void ChangeReloads::paced(Step step) {
    const std::weak_ptr<int> alive = lifetime_;
    step();
    if (!alive.expired()) rearm();
}

ChangeReloads::ChangeReloads(const TDM1& dm, Reload reload, QObject* parent)
    : ChangeReloads(
          reloadSettings(dm), std::move(reload), [&dm] { return dm.reloading(); }, parent) {}

ChangeReloads::ChangeReloads(const ConnectParams& params, Reload reload, Busy busy, QObject* parent)
    : ChangeReloads(std::optional<ConnectParams>(params), std::move(reload), std::move(busy),
                    parent) {}

// The notices are taken from the event loop (queued), not from within the
// listener's handling of its socket, since the reload they start may wait
// in event loops of its own.
ChangeReloads::ChangeReloads(std::optional<ConnectParams> params, Reload reload, Busy busy,
                             QObject* parent)
    : QObject(parent),
      reload_(std::move(reload)),
      busy_(std::move(busy)),
      pacer_([this] { startReload(); }) {
    setObjectName(QStringLiteral("changeReloads"));
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    wake_->setTimerType(Qt::PreciseTimer);
    connect(wake_, &QTimer::timeout, this, [this] { paced([this] { pacer_.tick(now()); }); });
    if (!params) return;
    listener_ = new ChangeListener(std::move(*params), this);
    connect(listener_, &ChangeListener::changed, this, &ChangeReloads::notice,
            Qt::QueuedConnection);
    // Changes made while the listener was down sent notices to nobody.
    connect(
        listener_, &ChangeListener::listeningChanged, this,
        [this](bool listening) {
            if (!listening) return;
            const bool missed = listenedBefore_;
            listenedBefore_ = true;
            if (missed) notice();
        },
        Qt::QueuedConnection);
}

ChangeReloads::~ChangeReloads() = default;

std::optional<ConnectParams> ChangeReloads::reloadSettings(const TDM1& dm) {
    try {
        StoredInstantText unused;
        return connectParams(readSettings(dm.settingsPath(), unused));
    } catch (...) {
        writeLogLine(LogPriority::kWarning,
                     QStringLiteral("catalogue changes: not listening (%1); the products are "
                                    "reloaded every minute alone")
                         .arg(currentErrorMessage()));
        return std::nullopt;
    }
}

void ChangeReloads::notice() {
    paced([this] { pacer_.notice(now()); });
}

void ChangeReloads::startReload() {
    ++reloads_;
    const std::weak_ptr<int> alive = lifetime_;
    const bool joins = busy_ && busy_();
    reload_([this, alive, joins](std::exception_ptr) {
        if (alive.expired()) return;
        if (!joins) {
            ended();
            return;
        }
        // That one may predate the change: one of its own now.
        reload_([this, alive](std::exception_ptr) {
            if (!alive.expired()) ended();
        });
    });
}

void ChangeReloads::ended() {
    paced([this] { pacer_.reloadEnded(now()); });
}

void ChangeReloads::rearm() {
    const std::optional<ReloadPacer::Clock::time_point> at = pacer_.wakeAt();
    if (!at) {
        wake_->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now());
    wake_->start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
}

}  // namespace tivalo
