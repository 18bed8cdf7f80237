/*
 * Reads the command line into an action, finds the settings file, and runs the program's window in
 * one of two ways. runProgram builds the data module and the main window in this process, while
 * runAttached opens a window that works through a ServiceLink. Both need the QApplication to
 * exist, put a splash and a box presenter wrapped around it in place before the window, and stay
 * in the event loop until the window's closed signal quits it. Reading the command line touches
 * none of this, so it can run first.
 */
#include "console/program.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <optional>

#include "catalogue/uDM1.h"
#include "common/qt/log_output.h"
#include "common/text/settings_location.h"
#include "console/attached_window.h"
#include "console/service_link.h"
#include "console/startup_splash.h"
#include "console/uPrincipal.h"

namespace tivalo {

QString applicationTitle() { return QStringLiteral("Tivalo Busca Preço"); }

namespace {

// Only marked for translation here; the lookup happens in usageText at each call, with the same
// context, "CommandLine". A different context there would leave the text untranslated.
const char* const kUsage = QT_TRANSLATE_NOOP(
    "CommandLine",
    "Usage: buscapreco [--service | --check [FILE] | --help | --version]\n"
    "\n"
    "Tivalo Busca Preço: the server of the shop's price-checker terminals and\n"
    "its operator console (one window). Without arguments the console starts.\n"
    "\n"
    "It reads arquivo.ini in the folder of its executable's real path and\n"
    "writes the instant text ([BP]) back there when its window closes (where\n"
    "arquivo.ini is a symbolic link, into the file it names), so that file's\n"
    "folder must be writable by the operator. Every message box and error box\n"
    "it shows is also written to standard error, one line with a time stamp,\n"
    "and to the system journal (journalctl -t buscapreco); a failed database\n"
    "connection or server start adds a line with the reason. One console runs\n"
    "for one arquivo.ini: a second start says which process holds it. While\n"
    "the service tivalo-buscapreco runs, the window attaches to it over the\n"
    "system bus instead (root and the group tivalo may), and the service\n"
    "writes the instant text an attached window sends.\n"
    "\n"
    "  --service  serve the terminals without a window and without a display,\n"
    "             as the system service tivalo-buscapreco does; what the window\n"
    "             would show in a box goes to the log; SIGTERM ends it\n"
    "  --check [FILE]\n"
    "             check FILE (by default arquivo.ini beside the program): each\n"
    "             unknown key or wrong value as FILE:LINE, then the running\n"
    "             console, the database and the terminal server's port, one\n"
    "             line each; status 0 when the console would start with it\n"
    "  --help     this text\n"
    "  --version  the program's name and the version of its build\n");

}  // namespace

QString usageText() { return QCoreApplication::translate("CommandLine", kUsage); }

// Options match whole and only as the first argument. No argument keeps the default action,
// kStart; an option with more arguments than it takes is refused like an unknown one.
CommandLine readCommandLine(int argc, const char* const* argv) {
    using Action = CommandLine::Action;
    static const struct {
        const char* option;
        Action action;
    } kOptions[] = {{"--service", Action::kService},
                    {"--check", Action::kCheck},
                    {"--help", Action::kHelp},
                    {"--version", Action::kVersion}};
    CommandLine line;
    if (argc <= 1) return line;
    const QString first = QString::fromLocal8Bit(argv[1]);
    std::optional<Action> known;
    for (const auto& option : kOptions)
        if (first == QLatin1String(option.option)) known = option.action;
    // --check takes one file to check.
    if (known == Action::kCheck && argc == 3) {
        line.action = Action::kCheck;
        // Decoded as a file name, not as locale text like the option, so that the path converts
        // back to the same file when it is opened.
        line.checkPath = QFile::decodeName(argv[2]);
        return line;
    }
    if (known && argc == 2) {
        line.action = *known;
        if (*known == Action::kHelp) line.text = usageText();
        if (*known == Action::kVersion)
            line.text = QStringLiteral("buscapreco (%1) %2\n")
                            .arg(applicationTitle(), QStringLiteral(TIVALO_VERSION));
        return line;
    }
    // Names the first argument that does not fit: for "--check a b" that is argv[3], "b"; for
    // "--help x" it is argv[2], "x"; for an unknown option it is the option itself. The index
    // exists, because the shorter forms of a known option have returned above.
    const QString wrong =
        known ? QString::fromLocal8Bit(argv[known == Action::kCheck ? 3 : 2]) : first;
    line.action = Action::kRefuse;
    line.text =
        QStringLiteral("buscapreco: %1 '%2'\nTry 'buscapreco --help'.\n")
            .arg(known ? QStringLiteral("unexpected argument") : QStringLiteral("unknown argument"),
                 wrong);
    return line;
}

QString settingsPathBesideExecutable() {
    std::filesystem::path file = settingsFileBesideExecutable();
    // Where the system does not name the executable, the one Qt finds from
    // the command line.
    if (file.empty())
        file = settingsFileBeside(
            QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    return QFile::decodeName(file.c_str());
}

int runProgram(const QString& settingsPath, BoxPresenter& presenter) {
    // Declared first, so destroyed last: the globals are nulled only after the window and the data
    // module are gone, and their destructors can still use them. It works on each way out, the
    // early return and an exception included.
    struct Globals {
        ~Globals() {
            DM1 = nullptr;
            FPrincipal = nullptr;
        }
    } clearGlobals;

    // The window ends the program itself, when its close handler completes:
    // neither a box closed while the window is hidden (in the tray, or
    // before a failed start-up ends) nor the hidden window must end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Shown at once: the connection and the first load that follow hold
    // the thread, the connection for up to its timeout. Each box of the
    // start-up puts it aside; the window's showing ends it.
    StartupSplash splash(applicationTitle());
    splash.showStep(QString());
    SplashClearingPresenter boxes(presenter, splash);

    // The order of these locals matters: the window refers to the data module, the presenter and
    // the splash, so it is created after them and destroyed before them. DM1 is set before the
    // window's constructor runs the start-up.
    TDM1 dataModule(settingsPath);
    DM1 = &dataModule;
    TFPrincipal window(dataModule, boxes, {}, nullptr, {}, &splash);
    // The event loop is never entered here. The splash ends first, then the boxes held back during
    // the start-up are shown, and the status is 1.
    if (window.connectionFailed()) {
        splash.finishStart();
        window.showPendingBoxes();
        return 1;
    }
    // Queued, so that quit runs from the event loop after the code that emitted closed has
    // returned, not in the middle of it.
    QObject::connect(&window, &TFPrincipal::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    splash.finishStart();
    return QApplication::exec();
}

QString serviceStartingText() {
    return QCoreApplication::translate("StartupSplash", "The service on this PC is starting");
}

// No data module is created and DM1 and FPrincipal stay untouched; the window gets its own
// ServiceLink, whose ownership passes to it.
int runAttached(BoxPresenter& presenter, bool serviceStarting) {
    QApplication::setQuitOnLastWindowClosed(false);
    StartupSplash splash(applicationTitle());
    SplashClearingPresenter boxes(presenter, splash);
    AttachedWindow window(boxes, std::make_unique<ServiceLink>());
    QObject::connect(&window, &AttachedWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Either signal below may come first, and both may come again later. The finished check lets
    // only the first one show the window. The captured references hold because the event loop runs
    // inside this function.
    auto showWindow = [&window, &splash] {
        if (splash.finished()) return;
        window.show();
        splash.finishStart();
    };
    // While the service starts, the window stays hidden until it has attached or was refused; a
    // refusal shows it too, or the program would run on with nothing but a splash.
    if (serviceStarting) {
        splash.showStep(serviceStartingText());
        QObject::connect(&window, &AttachedWindow::attachedShown, &splash, showWindow);
        QObject::connect(&window, &AttachedWindow::attachRefused, &splash, showWindow);
    } else {
        showWindow();
    }
    return QApplication::exec();
}

}  // namespace tivalo
