// buscapreco: the operator console of Tivalo Busca Preço, and its terminal
// service without a window.
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>

#include "common/qt/log_output.h"
#include "common/qt/wording.h"
#include "common/text/settings_file.h"
#include "console/box_presenter.h"
#include "console/console_start.h"
#include "console/instance_lock.h"
#include "console/program.h"
#include "console/service_console.h"
#include "console/settings_check.h"
#include "console/translations.h"

namespace {

// What a write of the settings file that a crash or a power cut cut short
// left beside it.
void removeLeftTemporaries(const QString& settingsPath) {
    const std::size_t removed = tivalo::removeStaleTemporaries(
        std::filesystem::path(QFile::encodeName(settingsPath).toStdString()));
    if (removed > 0)
        tivalo::writeLogLine(
            tivalo::LogPriority::kNotice,
            QStringLiteral("removed %1 temporary files an interrupted write of %2 left")
                .arg(removed)
                .arg(settingsPath));
}

// Takes the settings file's instance lock for `mode`. When another console
// holds it: the refusal, its text as the log writes it and as the window's
// box shows it.
std::optional<tivalo::Wording> takeInstanceLock(const QString& settingsPath, const char* mode) {
    using tivalo::InstanceLock;
    const InstanceLock::Result lock =
        InstanceLock::acquire(settingsPath, QString::fromLatin1(mode));
    if (!lock.why.isEmpty())
        tivalo::writeLogLine(tivalo::LogPriority::kWarning, lock.why);
    if (lock.state != InstanceLock::Result::kTakenByOther) return std::nullopt;
    const QString refusal = InstanceLock::alreadyRunningText(lock);
    tivalo::writeLogLine(tivalo::LogPriority::kError, refusal);
    return tivalo::Wording(refusal, InstanceLock::alreadyRunningShown(lock));
}

// Whether the window has a display to open on: an X or Wayland display
// named in the environment, or a platform chosen through QT_QPA_PLATFORM
// (offscreen, say). Qt ends the process with an abort when its platform
// plugin finds no display, so this is asked before QApplication is made.
bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int run(const tivalo::CommandLine& commandLine, int argc, char* argv[]) {
    using Action = tivalo::CommandLine::Action;
    switch (commandLine.action) {
        case Action::kService: {
            // Before any thread starts, so that every thread leaves the stop
            // signals to the service's descriptor.
            tivalo::blockStopSignals();
            QCoreApplication app(argc, argv);
            const QString settingsPath = tivalo::settingsPathBesideExecutable();
            if (takeInstanceLock(settingsPath, tivalo::InstanceLock::kServiceMode)) return 1;
            removeLeftTemporaries(settingsPath);
            return tivalo::runService(settingsPath);
        }
        case Action::kCheck: {
            QCoreApplication app(argc, argv);
            tivalo::installTranslations();
            QTextStream out(stdout);
            const QString live = tivalo::settingsPathBesideExecutable();
            const bool named = commandLine.checkPath.has_value();
            return tivalo::runSettingsCheck({commandLine.checkPath.value_or(live), named, live},
                                            out);
        }
        case Action::kStart:
            break;
        case Action::kHelp: {
            // A core application alone, which needs no display, for the
            // translators.
            QCoreApplication app(argc, argv);
            tivalo::installTranslations();
            const QByteArray text = tivalo::usageText().toLocal8Bit();
            std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        default: {
            const QByteArray text = commandLine.text.toLocal8Bit();
            std::FILE* out = commandLine.status() == 0 ? stdout : stderr;
            std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
            return std::fflush(out) == 0 ? commandLine.status() : 1;
        }
    }
    if (!haveDisplay()) {
        std::fputs(
            "buscapreco: there is no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); buscapreco --service serves the terminals without one\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    tivalo::installTranslations();
    QGuiApplication::setDesktopFileName(QStringLiteral("tivalo-buscapreco"));
    // No application display name: Qt would append it to the caption that
    // FormShow sets. The boxes carry the title through their presenter.
    tivalo::MessageBoxPresenter presenter(tivalo::applicationTitle());
    const QString settingsPath = tivalo::settingsPathBesideExecutable();
    // The service serving on this PC owns the terminals and the settings
    // file: the window attaches to it. A system without a bus fails at once
    // and starts as ever.
    const tivalo::StartDecision start =
        tivalo::startConsole(QDBusConnection::systemBus(), settingsPath);
    switch (start.mode) {
        case tivalo::StartDecision::kRefuse:
            presenter.showError(nullptr, start.refusal.shown,
                                tivalo::InstanceLock::alreadyRunningAdvice());
            return 1;
        case tivalo::StartDecision::kAttach:
        case tivalo::StartDecision::kWaitForService:
            return tivalo::runAttached(presenter,
                                       start.mode == tivalo::StartDecision::kWaitForService);
        case tivalo::StartDecision::kStandalone:
            break;
    }
    removeLeftTemporaries(settingsPath);
    return tivalo::runProgram(settingsPath, presenter);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before QApplication, which needs a display and takes Qt's own options.
    const tivalo::CommandLine commandLine = tivalo::readCommandLine(argc, argv);
    try {
        return run(commandLine, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "buscapreco: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "buscapreco: unknown error\n");
    }
    return 2;
}
